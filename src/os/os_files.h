// The operating system's file and clock calls that differ between systems: flushing a file and a
// directory entry to the disk, a bounded read that refuses anything but a regular file without ever
// blocking on it (a FIFO put where a save file belongs), and the local time. Any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace os {

/// Pushes the file's written data from the system's cache to the disk; false when that failed.
bool flushFileToDisk(std::FILE* file);

/// Makes a rename inside `directory` durable. Best effort: some systems and file systems cannot.
void flushDirectoryEntries(const std::filesystem::path& directory);

/// What readRegularFile found.
struct RegularFileRead {
    bool read = false;     ///< false: refused, `reason` says why (the file exists)
    std::string reason;    ///< the system's message, or "not a regular file"
    uint64_t fileSize = 0; ///< the size the file had when it was opened
};

/// Reads at most `limit` bytes of an existing file into `bytes`. Opens without blocking and never
/// through a link, and refuses anything that is not a regular file (a link included).
RegularFileRead readRegularFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes);

/// `seconds` as local time.
std::tm localTime(std::time_t seconds);

} // namespace os
