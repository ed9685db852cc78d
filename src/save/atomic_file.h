// Atomic file replacement: the bytes go to a temporary file beside the target, are flushed to disk,
// then renamed over the target, so a crash at any moment leaves either the old or the new file whole.
// Main thread (saves and autosaves); writes the temporary file and the target, nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

/// Replaces the file at `path` with `bytes`, creating its missing parent directories first. Never
/// throws: a failure is logged with the path, the temporary file is removed, the old file stays as it
/// was and the result is false.
bool atomicWriteFile(const std::string& path, std::span<const uint8_t> bytes);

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
