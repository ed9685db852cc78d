#include "os/os_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace os {

namespace {
constexpr const char* LINK_REFUSED = "a symbolic link, which is not followed";
} // namespace

bool flushFileToDisk(std::FILE* file) {
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return ::fsync(::fileno(file)) == 0;
#endif
}

void flushDirectoryEntries(const fs::path& directory) {
#ifdef _WIN32
    (void)directory; // a rename is recorded by the file system itself
#else
    std::string name = directory.empty() ? std::string(".") : directory.string();
    int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
#endif
}

RegularFileRead readRegularFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes) {
    RegularFileRead result;
    bytes.clear();
    auto refuse = [&](std::string reason) {
        bytes.clear();
        result.read = false;
        result.reason = std::move(reason);
        return result;
    };
#ifdef _WIN32
    // Windows has no FIFOs in the file system; the status check keeps directories and devices out.
    std::error_code ec;
    // A link is never followed: a save file linked to a file elsewhere is not read.
    if (fs::is_symlink(fs::symlink_status(path, ec))) return refuse(LINK_REFUSED);
    auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) return refuse(ec ? ec.message() : "not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) return refuse(std::strerror(errno));
    uint64_t size = uint64_t(fs::file_size(path, ec));
    result.fileSize = ec ? 0 : size;
    bytes.resize(limit);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (in.bad()) return refuse("read error");
    bytes.resize(size_t(in.gcount()));
#else
    // Opened without blocking and checked on the open descriptor: a FIFO put in place of a save file
    // would otherwise hold start-up until someone writes into it.
    // Nor through a link: a save file linked to a file elsewhere is not read (ELOOP).
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return refuse(errno == ELOOP ? LINK_REFUSED : std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse("not a regular file");
    }
    result.fileSize = uint64_t(info.st_size);
    bytes.resize(std::min<uint64_t>(limit, uint64_t(info.st_size)));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            return refuse(std::strerror(error));
        }
        if (n == 0) break; // shrank while being read: what was there is what it holds
        got += size_t(n);
    }
    ::close(fd);
    bytes.resize(got);
#endif
    result.read = true;
    return result;
}

std::tm localTime(std::time_t seconds) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return local;
}

} // namespace os
