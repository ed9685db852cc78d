// Save file access: atomic replacement (the bytes go to a temporary file beside the target, are
// flushed to disk, then renamed over the target, so a crash at any moment leaves either the old or the
// new file whole) and the bounded read of the loaders. Any thread; each call touches only its paths.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace save {

/// What a bounded read found at a path.
enum class FileRead {
    Read,    ///< a regular file, read up to the limit
    Missing, ///< nothing there
    Refused, ///< something is there that cannot be read: no permission, a directory, a FIFO, a device...
};

/// Reads at most `limit` bytes of the regular file at `path` into `bytes` and, when `fileSize` is
/// given, stores the file's full size there. Never blocks: a FIFO or any other non-regular file is
/// refused without waiting for a writer. A refusal is logged once as an error naming the path and the
/// reason. A failed existence query other than "not found" throws std::filesystem::filesystem_error
/// naming the operation "exists" and the path (an unreadable save directory stops start-up).
FileRead readFileBounded(const std::string& path, size_t limit, std::vector<uint8_t>& bytes,
                         uint64_t* fileSize = nullptr);

/// Replaces the file at `path` with `bytes`, creating its missing parent directories first. Never
/// throws: a failure is logged with the path, the temporary file is removed, the old file stays as it
/// was and the result is false. Any thread; two writes of the same path must not overlap.
bool atomicWriteFile(const std::string& path, std::span<const uint8_t> bytes);

/// Why the calling thread's last failed atomicWriteFile failed: the system's message ("Read-only file
/// system", "No space left on device", ...) or what kept the file from being written.
std::string lastWriteFailure();

/// Paths a read found unreadable (readFileBounded marks them): this run never writes over them, and
/// atomicWriteFile refuses with an error. Any thread.
bool isMarkedUnreadable(const std::string& path);
/// Marks a file whose contents are damaged: before the first write replaces it, atomicWriteFile keeps
/// the original beside it as "<path>.damaged" (or "<path>.damaged.<n>" when that name is taken) and
/// logs it; a write whose backup fails leaves the file alone and returns false. Any thread.
void keepOriginalBeforeReplacing(const std::string& path);
/// Forgets every mark above (tests that reuse a path).
void clearFileMarks();

/// True when something exists at `path`. A query that fails for another reason than "not found"
/// throws std::filesystem::filesystem_error naming the operation "exists" and the path.
bool fileExistsOrThrow(const std::string& path);

/// The temporary file used while `path` is written: "<path>.tmp" in the same directory. Loaders
/// never read it; a leftover from a crash is simply overwritten by the next save.
std::string atomicTempPath(const std::string& path);

/// Test seam: called once the temporary file is complete and flushed, right before the rename.
/// Returning false stops the write there as a crash would: the temporary file stays, the target is
/// untouched and atomicWriteFile returns false. An empty hook (the default) never interrupts.
using AtomicWriteInterrupt = std::function<bool(const std::string& tempPath)>;
void setAtomicWriteInterrupt(AtomicWriteInterrupt hook);

/// The steps of an atomic write that can fail once the temporary file is open.
enum class AtomicWriteStep {
    Write,  ///< the bytes into the temporary file
    Flush,  ///< the temporary file to the disk
    Rename, ///< the temporary file over the target
};
/// Test seam for failures the system gives at those steps (a full disk, an I/O error, a target that
/// cannot be replaced); no setting, option or file of the game sets it. Asked before each step with the
/// step and the target path: a non-zero error number makes the step fail with that error as the system
/// would, and the write takes its failure path (the temporary file removed, the old file whole, the
/// error logged and kept for lastWriteFailure). An empty fault (the default) fails nothing. Any thread;
/// the fault may be set while other threads write.
using AtomicWriteFault = std::function<int(AtomicWriteStep step, const std::string& path)>;
void setAtomicWriteFault(AtomicWriteFault fault);

} // namespace save
