// The designed chunk storage: one contiguous array of CHUNK_VOLUME cells in index order, cell access
// a range check and an index. What world::Chunk's sections must read as, cell for cell, after any
// sequence of writes. Single-threaded.
#pragma once

#include <vector>

#include "world/chunk.h"

namespace reference {

struct FlatChunk {
    std::vector<world::Block> blocks = std::vector<world::Block>(world::CHUNK_VOLUME);

    world::Block getBlock(int x, int y, int z) const {
        return world::Chunk::inRange(x, y, z) ? blocks[size_t(world::chunkIndex(x, y, z))] : world::Block{};
    }
    void setBlock(int x, int y, int z, world::Block block) {
        if (world::Chunk::inRange(x, y, z)) blocks[size_t(world::chunkIndex(x, y, z))] = block;
    }
    void fillLayers(int y0, int y1, world::Block block) {
        for (int y = y0; y <= y1; ++y)
            for (int i = 0; i < world::CHUNK_LAYER; ++i)
                if (world::Chunk::inRange(0, y, 0)) blocks[size_t(world::CHUNK_LAYER * y + i)] = block;
    }
    /// True when every cell of section s holds one value.
    bool oneValue(int s) const {
        const size_t first = size_t(world::SECTION_CELLS) * size_t(s);
        for (size_t i = first; i < first + size_t(world::SECTION_CELLS); ++i)
            if (blocks[i] != blocks[first]) return false;
        return true;
    }
};

} // namespace reference
