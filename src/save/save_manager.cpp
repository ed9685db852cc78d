// Chunk files and the world name: path rules, the little-endian cell codec and atomic chunk writes.
// Main thread (chunk creation), the save writer's thread (chunk writes). Reads saves/<world>/chunks/*.chunk,
// writes them through atomicWriteFile.
#include "save/save_manager.h"

#include <algorithm>
#include <atomic>

#include <spdlog/spdlog.h>

#include "save/atomic_file.h"
#include "world/cell_check.h"
#include "world/world_limits.h"

namespace save {

namespace {

std::string& worldNameStorage() {
    // A function-local static: the name is valid before main() and for every static initialiser.
    static std::string name = "default";
    return name;
}

// Cells are serialised byte by byte so the file is little-endian whatever the host's byte order.
void putCell(uint8_t* out, world::Block cell) {
    out[0] = uint8_t(cell.id & 0xFF);
    out[1] = uint8_t(cell.id >> 8);
    out[2] = cell.light;
    out[3] = cell.state;
}

world::Block getCell(const uint8_t* in) {
    return world::Block{uint16_t(in[0] | (in[1] << 8)), in[2], in[3]};
}

// The load check of the cells just read, and its one line for the file when it found anything.
void checkCellsOf(const std::string& path, world::Chunk& chunk) {
    const world::CellCheckReport report = world::checkLoadedCells(chunk);
    if (!report.anything()) return;
    const auto level = report.repaired() ? spdlog::level::warn : spdlog::level::info;
    spdlog::log(level,
                "[save] Chunk file {}: {} cells of {} unknown block ids kept as they are; {} light values "
                "and {} states its blocks cannot hold repaired{}; {} dust powers to recompute",
                path, report.unknownCells, report.unknownIds, report.lightRepaired, report.stateRepaired,
                report.lightRepaired != 0 ? " (the chunk's light worked out again)" : "",
                report.signalsToSettle);
}

std::atomic<ChunkFileFormat>& chunkFormatStorage() {
    static std::atomic<ChunkFileFormat> format{ChunkFileFormat::Raw};
    return format;
}

} // namespace

void SaveManager::setChunkFileFormat(ChunkFileFormat format) {
    chunkFormatStorage() = format;
}

ChunkFileFormat SaveManager::chunkFileFormat() {
    return chunkFormatStorage();
}

void SaveManager::setWorldName(const std::string& name) {
    worldNameStorage() = name;
}

const std::string& SaveManager::worldName() {
    return worldNameStorage();
}

std::string SaveManager::worldDirectory() {
    return "saves/" + worldName();
}

std::string SaveManager::chunkFilePath(int32_t cx, int32_t cz) {
    return worldDirectory() + "/chunks/" + std::to_string(cx) + "." + std::to_string(cz) + ".chunk";
}

std::vector<uint8_t> SaveManager::encodeChunk(const world::Chunk& chunk) {
    std::vector<uint8_t> bytes(world::CHUNK_BYTES);
    for (size_t i = 0; i < size_t(world::CHUNK_VOLUME); ++i) putCell(bytes.data() + i * 4, chunk.blocks[i]);
    return bytes;
}

void SaveManager::decodeChunk(std::span<const uint8_t> bytes, world::Chunk& chunk) {
    const size_t used = std::min(bytes.size(), world::CHUNK_BYTES);
    const size_t wholeCells = used / 4;
    // Into a flat copy of the cells, which then go back into the sections whole: cells the file does
    // not reach keep what they held.
    world::FlatCells flat;
    world::Block* cells = flat.get();
    chunk.blocks.copyTo(cells);
    for (size_t i = 0; i < wholeCells; ++i) cells[i] = getCell(bytes.data() + i * 4);
    if (size_t rest = used % 4; rest != 0) {
        // A cell cut by the end of the file keeps the bytes the file did not supply.
        uint8_t cell[4];
        putCell(cell, cells[wholeCells]);
        std::copy_n(bytes.data() + wholeCells * 4, rest, cell);
        cells[wholeCells] = getCell(cell);
    }
    chunk.blocks.copyFrom(cells);
    chunk.recount();
}

FileRead SaveManager::readChunkFile(const std::string& path, world::Chunk& chunk) {
    std::vector<uint8_t> bytes;
    uint64_t fileSize = 0;
    FileRead read =
        readFileBounded(path, std::max(world::CHUNK_BYTES, maxCompressedChunkBytes()), bytes, &fileSize);
    if (read != FileRead::Read) return read;
    if (looksCompressed(bytes)) {
        if (fileSize != bytes.size() || !decodeCompressedChunk(bytes, chunk)) {
            spdlog::warn("[save] Compressed chunk file {} ({} bytes) is cut or damaged: loaded as far as it "
                         "can be read",
                         path, fileSize);
            keepOriginalBeforeReplacing(path);
        }
        checkCellsOf(path, chunk);
        chunk.dirty = true;
        return FileRead::Read;
    }
    if (bytes.size() > world::CHUNK_BYTES) bytes.resize(world::CHUNK_BYTES);
    if (fileSize != world::CHUNK_BYTES) {
        // Loaded as far as it reaches, but the first save must not destroy what a person may still want.
        spdlog::warn("[save] Chunk file {} has {} bytes instead of {}: loaded as far as it reaches", path,
                     fileSize, world::CHUNK_BYTES);
        keepOriginalBeforeReplacing(path);
    }
    decodeChunk(bytes, chunk);
    checkCellsOf(path, chunk);
    chunk.dirty = true;
    return FileRead::Read;
}

bool SaveManager::loadChunkFile(const std::string& path, world::Chunk& chunk) {
    return readChunkFile(path, chunk) == FileRead::Read;
}

std::vector<uint8_t> SaveManager::encodeChunkFile(const world::Chunk& chunk, ChunkFileFormat format) {
    return format == ChunkFileFormat::Compressed ? compressLayerStream(layerStreamOf(chunk))
                                                 : encodeChunk(chunk);
}

bool SaveManager::saveChunkFile(const std::string& path, const world::Chunk& chunk) {
    return saveChunkFile(path, chunk, chunkFileFormat());
}

bool SaveManager::saveChunkFile(const std::string& path, const world::Chunk& chunk, ChunkFileFormat format) {
    std::vector<uint8_t> bytes;
    try {
        bytes = encodeChunkFile(chunk, format);
    } catch (const std::exception& e) {
        spdlog::error("[save] {} could not be encoded: {}", path, e.what());
        return false;
    }
    return atomicWriteFile(path, bytes);
}

bool SaveManager::loadChunk(int32_t cx, int32_t cz, world::Chunk& chunk) {
    if (!world::chunkInsideLimits({cx, cz})) return false; // no file beyond the border
    return loadChunkFile(chunkFilePath(cx, cz), chunk);
}

bool SaveManager::saveChunk(int32_t cx, int32_t cz, const world::Chunk& chunk) {
    // Ground beyond the border (light that spilled over it) is not part of the world: nothing to keep.
    if (!world::chunkInsideLimits({cx, cz})) return true;
    return saveChunkFile(chunkFilePath(cx, cz), chunk);
}

} // namespace save
