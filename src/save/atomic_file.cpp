// Save file access: atomic replacement (temporary file, flush + fsync, rename over the target) and the
// bounded, never-blocking read of the loaders. Any thread. Uses C stdio for the written data, the
// platform's flush-to-disk call and std::filesystem::rename (which replaces an existing target on every
// platform we build for).
#include "save/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <spdlog/spdlog.h>

#include "os/os_files.h"

namespace save {

namespace fs = std::filesystem;

namespace {

AtomicWriteInterrupt& interruptHook() {
    static AtomicWriteInterrupt hook;
    return hook;
}

void removeQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

struct FileMarks {
    std::mutex mutex;
    std::set<std::string> unreadable;
    std::set<std::string> keepOriginal;
};

FileMarks& fileMarks() {
    static FileMarks marks;
    return marks;
}

void markUnreadable(const std::string& path) {
    FileMarks& marks = fileMarks();
    std::lock_guard<std::mutex> lock(marks.mutex);
    marks.unreadable.insert(path);
}

// Keeps the damaged original under a free ".damaged" name: a hard link where the file system has them
// (no copy, and the atomic rename that follows leaves the linked original untouched), else a copy.
bool keepOriginal(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return true; // gone already: nothing to keep
    std::string backup = path + ".damaged";
    for (int n = 2; fs::exists(backup, ec) && n < 1000; ++n) backup = path + ".damaged." + std::to_string(n);
    fs::create_hard_link(path, backup, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(path, backup, fs::copy_options::none, ec);
    }
    if (ec) {
        spdlog::error("[save] Could not keep the damaged file {} as {} ({}); it is not replaced", path,
                      backup, ec.message());
        return false;
    }
    spdlog::warn("[save] Damaged file {} kept as {} before it is replaced", path, backup);
    return true;
}

} // namespace

FileRead readFileBounded(const std::string& path, size_t limit, std::vector<uint8_t>& bytes,
                         uint64_t* fileSize) {
    bytes.clear();
    if (!fileExistsOrThrow(path)) return FileRead::Missing;
    auto refuse = [&path](const std::string& reason) {
        spdlog::error("[save] {} exists but cannot be read ({}); it is left as it is and never overwritten",
                      path, reason);
        markUnreadable(path);
        return FileRead::Refused;
    };
    os::RegularFileRead read = os::readRegularFile(path, limit, bytes);
    if (!read.read) return refuse(read.reason);
    if (fileSize) *fileSize = read.fileSize;
    return FileRead::Read;
}

bool isMarkedUnreadable(const std::string& path) {
    FileMarks& marks = fileMarks();
    std::lock_guard<std::mutex> lock(marks.mutex);
    return marks.unreadable.count(path) != 0;
}

void keepOriginalBeforeReplacing(const std::string& path) {
    FileMarks& marks = fileMarks();
    std::lock_guard<std::mutex> lock(marks.mutex);
    marks.keepOriginal.insert(path);
}

void clearFileMarks() {
    FileMarks& marks = fileMarks();
    std::lock_guard<std::mutex> lock(marks.mutex);
    marks.unreadable.clear();
    marks.keepOriginal.clear();
}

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
    if (isMarkedUnreadable(path)) {
        spdlog::error("[save] {} could not be read when it was loaded; it is not overwritten", path);
        return false;
    }
    {
        FileMarks& marks = fileMarks();
        std::lock_guard<std::mutex> lock(marks.mutex);
        if (marks.keepOriginal.count(path) != 0) {
            if (!keepOriginal(path)) return false;
            marks.keepOriginal.erase(path);
        }
    }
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
    ok = ok && std::fflush(file) == 0 && os::flushFileToDisk(file);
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
    os::flushDirectoryEntries(directory);
    return true;
}

} // namespace save
