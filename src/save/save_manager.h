// Save files: the process-wide world name, the paths under saves/<world>/ and the chunk files
// (393,216 bytes of raw little-endian cells each, no header). Main thread, and the save writer's thread
// for chunk writes. Reads chunk files on chunk creation; writes them atomically (temporary file, flush,
// rename).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "save/atomic_file.h"
#include "save/chunk_codec.h"
#include "world/chunk.h"

namespace save {

class SaveManager {
  public:
    /// Replaces the world name that every later save path uses. Starts as "default".
    static void setWorldName(const std::string& name);
    static const std::string& worldName();

    /// The kind of chunk file saves write (both kinds are always read): compressed for worlds of
    /// world.dat format 2 and later, raw for older ones. Raw until set. Any thread may read it.
    static void setChunkFileFormat(ChunkFileFormat format);
    static ChunkFileFormat chunkFileFormat();

    /// "saves/<world>/chunks/<cx>.<cz>.chunk", decimal with a leading "-" for negatives.
    static std::string chunkFilePath(int32_t cx, int32_t cz);
    /// "saves/<world>"
    static std::string worldDirectory();

    /// Fills a freshly constructed chunk from its file, raw or compressed (told by its first bytes), and
    /// marks it dirty. False when there is no file or it cannot be read (then it is logged and never
    /// overwritten in this run, see readFileBounded). A short raw file fills the cells it reaches, a
    /// longer one is read up to 393,216 bytes; a cut or damaged compressed file fills the layers before
    /// the damage; all of these count as loaded, and the original is kept as "<file>.damaged" before
    /// the first save replaces it. The cells read are checked (world/cell_check.h): what their blocks
    /// cannot hold is repaired, unknown ids are kept, and one line reports the counts for the file
    /// when there was anything to report. A failed existence query other than "not found" throws the
    /// filesystem error of "exists". A chunk beyond the world's border (world_limits.h) has no file:
    /// loadChunk gives false, saveChunk writes nothing and gives true.
    static bool loadChunk(int32_t cx, int32_t cz, world::Chunk& chunk);
    /// Writes every cell of the chunk to its file in the world's chunk file format, atomically. Never
    /// throws: a failed directory creation or write is logged and gives false, leaving any previous
    /// file whole.
    static bool saveChunk(int32_t cx, int32_t cz, const world::Chunk& chunk);

    /// loadChunk for an explicit file path (tools, tests).
    static bool loadChunkFile(const std::string& path, world::Chunk& chunk);
    /// The same, telling a missing file from one that is there but cannot be read.
    static FileRead readChunkFile(const std::string& path, world::Chunk& chunk);
    /// saveChunk for an explicit file path (tools, tests).
    static bool saveChunkFile(const std::string& path, const world::Chunk& chunk);
    static bool saveChunkFile(const std::string& path, const world::Chunk& chunk, ChunkFileFormat format);
    /// The chunk's file bytes in `format`.
    static std::vector<uint8_t> encodeChunkFile(const world::Chunk& chunk, ChunkFileFormat format);

    /// The chunk's cells as file bytes: per cell id (2 bytes LE), light, state, in index order.
    static std::vector<uint8_t> encodeChunk(const world::Chunk& chunk);
    /// Applies file bytes to the chunk's cells: byte k goes to byte k % 4 of cell k / 4; bytes past
    /// the last cell are ignored, cells (and bytes of a cut cell) past the end are left as they were.
    /// Recounts the chunk's bookkeeping; does not touch its flags.
    static void decodeChunk(std::span<const uint8_t> bytes, world::Chunk& chunk);
};

} // namespace save
