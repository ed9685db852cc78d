// Chunk storage: construction from a pool of released cell arrays, and the bookkeeping.
// Construction and release on any thread (the pool is locked); cells are written on the main thread.
#include "world/chunk.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace world {

namespace {

// Cell arrays of released chunks, kept for the next ones: an array that is mapped already costs one
// zeroing pass, a fresh one from the system a page fault per 4 KiB (about ten times as long) on
// first write. Streaming releases and creates chunks all the time; the bound keeps what an idle
// world holds on to at 64 arrays (24 MiB). Chunks are created and released on any thread.
// Under AddressSanitizer every released array goes back to the system, so a use after release is
// still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t POOL_LIMIT = 0;
#else
constexpr size_t POOL_LIMIT = 64;
#endif

struct CellPool {
    std::mutex mutex;
    std::vector<Block*> arrays;
};

CellPool& cellPool() {
    static CellPool* pool = new CellPool; // never destroyed: chunks may be released during exit
    return *pool;
}

Block* takeCells(bool zeroed) {
    {
        CellPool& pool = cellPool();
        std::lock_guard lock(pool.mutex);
        if (!pool.arrays.empty()) {
            Block* cells = pool.arrays.back();
            pool.arrays.pop_back();
            if (zeroed) std::memset(static_cast<void*>(cells), 0, CHUNK_BYTES);
            return cells;
        }
    }
    // Fresh memory from the system is zero already.
    return static_cast<Block*>(std::calloc(CHUNK_VOLUME, sizeof(Block)));
}

// Writes `value` into `count` cells: the first layer's worth cell by cell, then copies of what is
// written already, doubling each time. A cell is not a byte pattern, so memset cannot do it, but
// memcpy runs at the speed memset would; a plain loop of 16-byte stores reaches a fraction of it.
void fillCells(Block* to, size_t count, Block value) {
    const size_t first = std::min(count, size_t(CHUNK_LAYER));
    std::fill(to, to + first, value);
    for (size_t done = first; done < count;) {
        const size_t step = std::min(done, count - done);
        std::memcpy(static_cast<void*>(to + done), to, step * sizeof(Block));
        done += step;
    }
}

} // namespace

void ChunkCells::Free::operator()(Block* array) const {
    if (!array) return;
    {
        CellPool& pool = cellPool();
        std::lock_guard lock(pool.mutex);
        if (pool.arrays.size() < POOL_LIMIT) {
            pool.arrays.push_back(array);
            return;
        }
    }
    std::free(array);
}

// An all-zero byte pattern is an all-zero Block (air, no light, state 0).
Chunk::Chunk(ChunkPosition pos) : position{pos.x, 0, pos.z}, blocks(takeCells(true)) {
    if (!blocks) throw std::bad_alloc();
}

Chunk::Chunk(int32_t cx, int32_t cz, Unset) : position{cx, 0, cz}, blocks(takeCells(false)) {
    if (!blocks) throw std::bad_alloc();
}

Chunk::Chunk(int32_t cx, int32_t cz, const Chunk& source, int uniformFrom)
    : position{cx, 0, cz}, blocks(takeCells(false)) {
    if (!blocks) throw std::bad_alloc();
    uniformFrom = std::clamp(uniformFrom, 0, CHUNK_HEIGHT);
    const Block* from = source.blocks.get();
    Block* to = blocks.raw();
    std::copy(from, from + CHUNK_LAYER * uniformFrom, to);
    if (uniformFrom < CHUNK_HEIGHT)
        fillCells(to + CHUNK_LAYER * uniformFrom, size_t(CHUNK_LAYER * (CHUNK_HEIGHT - uniformFrom)),
                  from[CHUNK_LAYER * uniformFrom]);
    tickedCells = source.tickedCells;
    topLayer = source.topLayer;
}

void Chunk::recount() {
    tickedCells = 0;
    topLayer = -1;
    const Block* cells = std::as_const(blocks).get();
    for (int i = 0; i < CHUNK_VOLUME; ++i) {
        uint16_t id = cells[i].id;
        if (id == 0) continue;
        tickedCells += int(isTickedId(id));
        topLayer = i >> 8;
    }
    joinTickList();
}

void Chunk::copyCellsFrom(const Chunk& source) {
    std::copy(source.blocks.get(), source.blocks.get() + CHUNK_VOLUME, blocks.raw());
    blocks.forget();
    tickedCells = source.tickedCells;
    topLayer = source.topLayer;
    joinTickList();
    dirty = true;
    unsaved = true;
}

void Chunk::fillLayers(int y0, int y1, Block block) {
    if (y0 < 0) y0 = 0;
    if (y1 >= CHUNK_HEIGHT) y1 = CHUNK_HEIGHT - 1;
    if (y0 > y1) return;
    Block* first = blocks.raw() + chunkIndex(0, y0, 0);
    Block* last = blocks.raw() + chunkIndex(0, y1 + 1, 0);
    // Only the ticked count depends on what is overwritten; skip the scan when there is nothing to find.
    if (tickedCells > 0)
        for (Block* cell = first; cell != last; ++cell) tickedCells -= int(isTickedId(cell->id));
    tickedCells += int(isTickedId(block.id)) * int(last - first);
    joinTickList();
    if (block.id != 0 && y1 > topLayer) topLayer = y1;
    fillCells(first, size_t(last - first), block);
    blocks.noteFill(y0, y1, block);
    dirty = true;
    unsaved = true;
}

void ChunkCells::summarizeUpTo(int y) const {
    while (summarized <= y) {
        // Every cell against the first, four cells per 16 bytes, the differences ORed together.
        const Block* layer = cells.get() + CHUNK_LAYER * summarized;
        uint32_t first, words[4], diff[4] = {};
        std::memcpy(&first, layer, sizeof(first));
        for (int i = 0; i < CHUNK_LAYER; i += 4) {
            std::memcpy(words, layer + i, sizeof(words));
            for (int k = 0; k < 4; ++k) diff[k] |= words[k] ^ first;
        }
        uniform[size_t(summarized)] = uint8_t((diff[0] | diff[1] | diff[2] | diff[3]) == 0);
        layerCell[size_t(summarized)] = layer[0];
        ++summarized;
    }
}

void ChunkCells::noteFill(int y0, int y1, Block block) {
    for (int y = y0; y <= y1 && y < summarized; ++y) {
        uniform[size_t(y)] = 1;
        layerCell[size_t(y)] = block;
    }
}

} // namespace world
