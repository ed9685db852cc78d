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

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "os/os_files.h"
#include "utils/utf8_text.h"

namespace save {

namespace fs = std::filesystem;

namespace {

// Why the calling thread's last write failed, for the reports that show it to the player.
thread_local std::string lastFailure;

// Logs a failed write and keeps its reason for lastWriteFailure.
bool failWrite(const std::string& what, const std::string& reason) {
    spdlog::error("[save] {}: {}", what, reason);
    lastFailure = reason;
    return false;
}

// One exclusive create of the temporary file by its UTF-8 name (never through the ANSI code page on
// Windows): fails with EEXIST when anything is at the name, and never follows a link there.
std::FILE* createNew(const std::string& path) {
#ifdef _WIN32
    int fd = -1;
    if (::_wsopen_s(&fd, utils::utf8Path(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                    _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0)
        return nullptr;
    std::FILE* file = ::_fdopen(fd, "wb");
    if (!file) ::_close(fd);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) ::close(fd);
#endif
    return file;
}

// The temporary file is created new, so a link at its name (a shared or copied save folder can carry
// one) is never written through. What is there already, a leftover of a crash or such a link, is
// removed first: the name itself, never what a link points to. A directory there is an error.
std::FILE* openForWriting(const std::string& path) {
    if (std::FILE* file = createNew(path)) return file;
    if (errno != EEXIST) return nullptr;
    std::error_code ec;
    const fs::file_status there = fs::symlink_status(utils::utf8Path(path), ec);
    if (fs::is_directory(there)) {
        errno = EISDIR;
        return nullptr;
    }
    if (fs::is_symlink(there)) spdlog::warn("[save] A link at {} was removed (never written through)", path);
    fs::remove(utils::utf8Path(path), ec);
    if (ec) {
        errno = ec.value();
        return nullptr;
    }
    return createNew(path);
}

// The test seams, behind one lock: tests set them on their thread while the save writer's thread
// writes. Each write takes a copy, so a seam replaced meanwhile is never called after it was freed.
struct Seams {
    std::mutex mutex;
    AtomicWriteInterrupt interrupt;
    AtomicWriteFault fault;
};

Seams& seams() {
    static Seams instance;
    return instance;
}

// errno after a failed call, never 0 (a C library may fail a stream call without setting it).
int failedCallError() {
    return errno != 0 ? errno : EIO;
}

// The error_code overload keeps a failed removal from throwing out of atomicWriteFile, which has
// already logged the failure that matters.
void removeQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Both sets are keyed by the exact path string, so "a/b" and "./a/b" count as different files. An
// unreadable mark lasts until clearFileMarks, while a keepOriginal mark is used up by the first
// successful backup.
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
    // With ".damaged" taken, n = 2 tries ".damaged.2", and so on up to ".damaged.999". If that is
    // taken too, the link fails, and so does the copy, because copy_options::none treats an
    // existing target as an error; no earlier backup is overwritten.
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
    // Without the throw, a failed query would return false and readFileBounded would report an
    // existing file as Missing.
    if (ec) throw fs::filesystem_error("exists", path, ec);
    return exists;
}

std::string atomicTempPath(const std::string& path) {
    return path + ".tmp";
}

std::string lastWriteFailure() {
    return lastFailure;
}

void setAtomicWriteInterrupt(AtomicWriteInterrupt hook) {
    std::lock_guard<std::mutex> lock(seams().mutex);
    seams().interrupt = std::move(hook);
}

void setAtomicWriteFault(AtomicWriteFault fault) {
    std::lock_guard<std::mutex> lock(seams().mutex);
    seams().fault = std::move(fault);
}

bool atomicWriteFile(const std::string& path, std::span<const uint8_t> bytes) {
    if (isMarkedUnreadable(path)) {
        spdlog::error("[save] {} could not be read when it was loaded; it is not overwritten", path);
        lastFailure = "the file could not be read when it was loaded";
        return false;
    }
    {
        FileMarks& marks = fileMarks();
        std::lock_guard<std::mutex> lock(marks.mutex);
        if (marks.keepOriginal.count(path) != 0) {
            if (!keepOriginal(path)) {
                lastFailure = "the damaged file could not be kept";
                return false;
            }
            marks.keepOriginal.erase(path);
        }
    }
    const fs::path target = utils::utf8Path(path);
    const fs::path directory = target.parent_path();
    if (!directory.empty()) {
        std::error_code ec;
        fs::create_directories(directory, ec);
        if (ec) return failWrite("Could not create directory " + directory.generic_string(), ec.message());
    }

    AtomicWriteInterrupt interrupt;
    AtomicWriteFault fault;
    {
        std::lock_guard<std::mutex> lock(seams().mutex);
        interrupt = seams().interrupt;
        fault = seams().fault;
    }
    // The error a test makes the step fail with, 0 for none.
    const auto injected = [&](AtomicWriteStep step) { return fault ? fault(step, path) : 0; };

    const std::string tempPath = atomicTempPath(path);
    std::FILE* file = openForWriting(tempPath);
    if (!file) return failWrite("Could not open " + tempPath + " for writing", std::strerror(errno));
    int writeError = injected(AtomicWriteStep::Write);
    if (writeError == 0 && !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        writeError = failedCallError();
    if (writeError == 0) writeError = injected(AtomicWriteStep::Flush);
    if (writeError == 0 && (std::fflush(file) != 0 || !os::flushFileToDisk(file)))
        writeError = failedCallError();
    if (std::fclose(file) != 0 && writeError == 0) writeError = failedCallError();
    if (writeError != 0) {
        removeQuietly(tempPath);
        return failWrite("Could not write " + tempPath, std::strerror(writeError));
    }

    if (interrupt && !interrupt(tempPath)) {
        lastFailure = "interrupted before the rename";
        return false;
    }

    std::error_code ec;
    if (const int renameError = injected(AtomicWriteStep::Rename); renameError != 0)
        ec = std::error_code(renameError, std::generic_category());
    else
        fs::rename(utils::utf8Path(tempPath), target, ec);
    if (ec) {
        removeQuietly(tempPath);
        return failWrite("Could not replace " + path, ec.message());
    }
    os::flushDirectoryEntries(directory);
    return true;
}

} // namespace save
