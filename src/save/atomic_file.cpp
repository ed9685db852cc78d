// Atomic file replacement: temporary file, flush + fsync, rename over the target.
// Main thread. Uses C stdio for the data, the platform's flush-to-disk call and std::filesystem::rename
// (which replaces an existing target on every platform we build for).
#include "save/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <spdlog/spdlog.h>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

AtomicWriteInterrupt& interruptHook() {
    static AtomicWriteInterrupt hook;
    return hook;
}

// Pushes the file's data from the OS cache to the disk, so the rename can never expose a file whose
// blocks were not yet written (the classic zero-length file after a power cut).
bool flushToDisk(std::FILE* file) {
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return ::fsync(::fileno(file)) == 0;
#endif
}

// Makes the rename itself durable. Best effort: some file systems refuse fsync on directories.
void flushDirectory(const fs::path& directory) {
#ifndef _WIN32
    std::string name = directory.empty() ? std::string(".") : directory.string();
    int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
#else
    (void)directory;
#endif
}

void removeQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

} // namespace

bool fileExistsOrThrow(const std::string& path) {
    std::error_code ec;
    bool exists = fs::exists(path, ec);
    if (ec) throw fs::filesystem_error("exists", path, ec);
    return exists;
}

std::string atomicTempPath(const std::string& path) {
    return path + ".tmp";
}

void setAtomicWriteInterrupt(AtomicWriteInterrupt hook) {
    interruptHook() = std::move(hook);
}

bool atomicWriteFile(const std::string& path, std::span<const uint8_t> bytes) {
    const fs::path target(path);
    const fs::path directory = target.parent_path();
    if (!directory.empty()) {
        std::error_code ec;
        fs::create_directories(directory, ec);
        if (ec) {
            spdlog::error("[save] Could not create directory {}: {}", directory.generic_string(),
                          ec.message());
            return false;
        }
    }

    const std::string tempPath = atomicTempPath(path);
    std::FILE* file = std::fopen(tempPath.c_str(), "wb");
    if (!file) {
        spdlog::error("[save] Could not open {} for writing: {}", tempPath, std::strerror(errno));
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = ok && std::fflush(file) == 0 && flushToDisk(file);
    int writeError = ok ? 0 : errno;
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        writeError = errno;
    }
    if (!ok) {
        spdlog::error("[save] Could not write {}: {}", tempPath, std::strerror(writeError));
        removeQuietly(tempPath);
        return false;
    }

    if (const AtomicWriteInterrupt& hook = interruptHook(); hook && !hook(tempPath)) return false;

    std::error_code ec;
    fs::rename(tempPath, target, ec);
    if (ec) {
        spdlog::error("[save] Could not replace {}: {}", path, ec.message());
        removeQuietly(tempPath);
        return false;
    }
    flushDirectory(directory);
    return true;
}
