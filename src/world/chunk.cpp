// Chunk storage: construction and the bookkeeping recount.
// Main thread.
#include "world/chunk.h"

#include <algorithm>
#include <new>

namespace world {

// An all-zero byte pattern is an all-zero Block (air, no light, state 0).
Chunk::Chunk(ChunkPosition pos)
    : position{pos.x, 0, pos.z}, blocks(static_cast<Block*>(std::calloc(CHUNK_VOLUME, sizeof(Block)))) {
    if (!blocks) throw std::bad_alloc();
}

void Chunk::recount() {
    tickedCells = 0;
    topLayer = -1;
    for (int i = 0; i < CHUNK_VOLUME; ++i) {
        uint16_t id = blocks[i].id;
        if (id == 0) continue;
        tickedCells += int(isTickedId(id));
        topLayer = i >> 8;
    }
}

void Chunk::fillLayers(int y0, int y1, Block block) {
    if (y0 < 0) y0 = 0;
    if (y1 >= CHUNK_HEIGHT) y1 = CHUNK_HEIGHT - 1;
    if (y0 > y1) return;
    Block* first = &blocks[chunkIndex(0, y0, 0)];
    Block* last = &blocks[chunkIndex(0, y1 + 1, 0)];
    // Only the ticked count depends on what is overwritten; skip the scan when there is nothing to find.
    if (tickedCells > 0)
        for (Block* cell = first; cell != last; ++cell) tickedCells -= int(isTickedId(cell->id));
    tickedCells += int(isTickedId(block.id)) * int(last - first);
    if (block.id != 0 && y1 > topLayer) topLayer = y1;
    std::fill(first, last, block);
    dirty = true;
    unsaved = true;
}

} // namespace world
