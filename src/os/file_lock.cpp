// The held file lock: flock on Linux, LockFileEx on Windows. Main thread.
#include "os/file_lock.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace os {

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far goes first: overwriting the handle would leave its file open and
        // locked with nothing left to close it. The self-check above matters for the same reason,
        // since an object moved onto itself would otherwise drop its own lock.
        release();
        handle = std::exchange(other.handle, INVALID);
    }
    return *this;
}

#ifdef _WIN32

bool FileLock::acquire(const std::string& path, std::string& reason, bool& inUse) {
    release();
    inUse = false;
    const std::wstring wide(path.begin(), path.end()); // save paths are ASCII
    // Shared for reading and writing: the lock, not the open, keeps a second game out.
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = "cannot open it (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    // The zeroed structure carries the start offset, so the lock covers one byte at offset 0,
    // which may be locked even in an empty file. release() must name the same range to undo it.
    OVERLAPPED whole{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        // Read before CloseHandle, which may replace the thread's last error.
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        inUse = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
        reason = inUse ? "in use" : "cannot lock it (error " + std::to_string(error) + ")";
        return false;
    }
    handle = file;
    return true;
}

void FileLock::release() {
    if (handle == INVALID) return;
    OVERLAPPED whole{};
    ::UnlockFileEx(static_cast<HANDLE>(handle), 0, 1, 0, &whole);
    ::CloseHandle(static_cast<HANDLE>(handle));
    handle = INVALID;
}

#else

bool FileLock::acquire(const std::string& path, std::string& reason, bool& inUse) {
    release();
    inUse = false;
    // Without O_CLOEXEC a child program would inherit the descriptor and, as flock belongs to the
    // open file, could keep the lock alive after this process has ended. O_TRUNC is left out
    // because the file may be another holder's at this point.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        inUse = error == EWOULDBLOCK;
        reason = inUse ? "in use" : std::strerror(error);
        return false;
    }
    // Who holds it, for a person looking at the folder; the lock itself is what counts.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied only once the lock is held, so a failed attempt leaves the holder's number readable.
    // A failure here does not affect the result.
    if (::ftruncate(fd, 0) == 0) (void)!::write(fd, pid.data(), pid.size());
    handle = fd;
    return true;
}

void FileLock::release() {
    if (handle == INVALID) return;
    ::flock(handle, LOCK_UN);
    ::close(handle);
    handle = INVALID;
}

#endif

} // namespace os
