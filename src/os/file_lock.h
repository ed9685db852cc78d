// An exclusive lock held on a file for as long as its holder lives: the system's advisory file lock
// (flock on Linux, LockFileEx on Windows), which the system drops when the process ends however it
// ends, so a lock file left behind by a crash never blocks anyone. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace os {

class FileLock {
  public:
    FileLock() = default;
    ~FileLock() { release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept { *this = std::move(other); }
    FileLock& operator=(FileLock&& other) noexcept;

    /// Opens (creating it if needed, never through a link) the file at `path` and takes its lock
    /// without waiting. False when another holder has it (`reason` then says "in use") or the file
    /// cannot be opened (`reason` is the system's message); `inUse` tells the two apart.
    bool acquire(const std::string& path, std::string& reason, bool& inUse);
    /// Lets the lock go and closes the file (the file stays).
    void release();
    bool held() const { return handle != INVALID; }

  private:
#ifdef _WIN32
    using Handle = void*;
    inline static const Handle INVALID = reinterpret_cast<Handle>(~uintptr_t(0)); // INVALID_HANDLE_VALUE
#else
    using Handle = int;
    static constexpr Handle INVALID = -1;
#endif
    Handle handle = INVALID;
};

} // namespace os
