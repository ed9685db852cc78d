// Fuzz target: the chunk-file loader fed arbitrary file contents, raw and compressed.
// Single-threaded; writes each input as saves/default/chunks/0.0.chunk under a private temp directory.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "save/chunk_codec.h"
#include "save/save_manager.h"
#include "world/chunk.h"

namespace {

std::filesystem::path scratch;

void removeScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quaderra-chunk-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    scratch = pattern;
    std::atexit(removeScratch);
    std::filesystem::current_path(scratch);
    std::filesystem::create_directories("saves/default/chunks");
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(save::SaveManager::chunkFilePath(0, 0), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    world::Chunk chunk(0, 0);
    chunk.dirty = false;
    if (!save::SaveManager::loadChunk(0, 0, chunk) || !chunk.dirty) std::abort();
    if (save::looksCompressed(std::span<const uint8_t>(data, size))) {
        // Whatever the damage, the cells loaded make a file that reads back as exactly those cells,
        // and the bookkeeping was recounted from them.
        const std::vector<uint8_t> again =
            save::SaveManager::encodeChunkFile(chunk, save::ChunkFileFormat::Compressed);
        world::Chunk back(0, 0);
        if (!save::decodeCompressedChunk(again, back)) std::abort();
        if (std::memcmp(back.blocks.get(), chunk.blocks.get(), world::CHUNK_BYTES) != 0) std::abort();
        if (back.topNonAirLayer() != chunk.topNonAirLayer() || back.tickedCount() != chunk.tickedCount())
            std::abort();
        return 0;
    }

    // Every byte the file supplies lands in its cell and a cut cell keeps zero in the bytes it lacks.
    const size_t used = std::min(size, world::CHUNK_BYTES);
    const size_t reached = (used + 3) / 4;
    int top = -1, ticked = 0;
    for (size_t i = 0; i < reached; ++i) {
        uint8_t expected[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < 4 && i * 4 + k < used; ++k) expected[k] = data[i * 4 + k];
        const world::Block& cell = chunk.blocks[i];
        if (cell.id != uint16_t(expected[0] | expected[1] << 8) || cell.light != expected[2] ||
            cell.state != expected[3])
            std::abort();
        if (cell.id != 0) top = int(i >> 8);
        ticked += world::isTickedId(cell.id);
    }
    // Everything past the end stays air (one comparison: the check must not dwarf the load).
    static const std::vector<world::Block> air(world::CHUNK_VOLUME);
    const size_t rest = size_t(world::CHUNK_VOLUME) - reached;
    if (rest != 0 && std::memcmp(chunk.blocks.get() + reached, air.data(), rest * sizeof(world::Block)) != 0)
        std::abort();
    // The bookkeeping was recounted from the loaded cells.
    if (chunk.topNonAirLayer() != top || chunk.tickedCount() != ticked) std::abort();
    return 0;
}
