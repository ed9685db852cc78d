// Fuzz target: the chunk-file loader fed arbitrary file contents, raw and compressed, with the load
// check of the cells (the built-in block tables loaded).
// Single-threaded; writes each input as saves/default/chunks/0.0.chunk under a private temp directory.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "save/chunk_codec.h"
#include "save/save_manager.h"
#include "world/block_registry.h"
#include "world/cell_check.h"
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
    world::loadBuiltinBlockTables(world::BlockRegistry::instance());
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
        if (!back.blocks.sameCells(chunk.blocks)) std::abort();
        if (back.topNonAirLayer() != chunk.topNonAirLayer() || back.tickedCount() != chunk.tickedCount())
            std::abort();
        if (world::checkLoadedCells(back).repaired()) std::abort(); // the loader left nothing to repair
        return 0;
    }

    // Every id the file supplies lands in its cell, and a cut cell keeps zero in the bytes it lacks;
    // the cells of unknown ids keep their light and state as the file has them, the others hold
    // a state their block can hold.
    const world::BlockRegistry& registry = world::BlockRegistry::instance();
    const size_t used = std::min(size, world::CHUNK_BYTES);
    const size_t reached = (used + 3) / 4;
    int top = -1, ticked = 0;
    for (size_t i = 0; i < reached; ++i) {
        uint8_t expected[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < 4 && i * 4 + k < used; ++k) expected[k] = data[i * 4 + k];
        const world::Block& cell = std::as_const(chunk.blocks)[i];
        if (cell.id != uint16_t(expected[0] | expected[1] << 8)) std::abort();
        if (!registry.isKnown(cell.id) && (cell.light != expected[2] || cell.state != expected[3]))
            std::abort();
        if (registry.isKnown(cell.id) && !world::stateAllowed(cell.id, cell.state)) std::abort();
        if (cell.id != 0) top = int(i >> 8);
        ticked += world::isTickedId(cell.id);
    }
    // Everything past the end stays air (ids and states; its light may have been worked out again).
    for (size_t i = reached; i < size_t(world::CHUNK_VOLUME); ++i) {
        const world::Block& cell = std::as_const(chunk.blocks)[i];
        if (cell.id != 0 || cell.state != 0) std::abort();
    }
    // What the loader leaves is sound: checked again, nothing is left to repair.
    world::Chunk again(0, 0, chunk);
    if (world::checkLoadedCells(again).repaired()) std::abort();
    // The bookkeeping was recounted from the loaded cells.
    if (chunk.topNonAirLayer() != top || chunk.tickedCount() != ticked) std::abort();
    return 0;
}
