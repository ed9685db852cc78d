// Save files: the process-wide world name, the paths under saves/<world>/ and the chunk files
// (393,216 bytes of raw little-endian cells each, no header). Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "world/chunk.h"

class SaveManager {
public:
    static void setWorldName(const std::string& name);
    static const std::string& worldName();

    /// "saves/<world>/chunks/<cx>.<cz>.chunk"
    static std::string chunkFilePath(int32_t cx, int32_t cz);
    /// "saves/<world>"
    static std::string worldDirectory();

    /// Fills a freshly constructed chunk from its file. False when there is no file or it cannot be opened.
    static bool loadChunk(int32_t cx, int32_t cz, world::Chunk& chunk);
    /// Writes the chunk's cells to its file, atomically (temporary file, flush, rename).
    static bool saveChunk(int32_t cx, int32_t cz, const world::Chunk& chunk);
};
