// Straightforward lighting and start area, transcribed step by step.
// Main thread. Reads through World::getBlockOrLoad (a chunk with a saved file is loaded before it is
// read), writes through World::setBlockRaw, queues are deques.
#include "reference/lighting.h"

#include <deque>

#include "world/block_registry.h"

namespace reference {

using world::Block;
using world::BlockFace;
using world::BlockRegistry;
using world::FACE_DIRECTIONS;
using world::World;

namespace {
// The read may load a saved chunk first, so even this query can change which chunks the world
// holds.
bool opaqueAt(World& w, glm::ivec3 p) {
    return BlockRegistry::instance().get(w.getBlockOrLoad(p).id).isOpaque;
}
glm::ivec3 neighbour(glm::ivec3 p, int dir) {
    return {p.x + FACE_DIRECTIONS[dir][0], p.y + FACE_DIRECTIONS[dir][1], p.z + FACE_DIRECTIONS[dir][2]};
}
// Callers test the height before they read or queue a neighbour, so light never steps above or
// below the world.
bool validY(int y) {
    return y >= 0 && y < world::CHUNK_HEIGHT;
}
// A cell whose light was taken away, with the level it had before. The level must travel along
// because the cell itself already reads 0 when its entry is processed.
struct Removal {
    glm::ivec3 pos;
    uint8_t level;
};
} // namespace

// Scans each column from the top, then spreads sideways from the lit cells. In a flat chunk with
// its top layer at y 60, cells 383 down to 61 get level 15 and everything from 60 down gets 0.
void initChunkSkyLight(World& w, int32_t cx, int32_t cz) {
    world::PositionQueue queue;
    for (int32_t x = 16 * cx; x < 16 * cx + 16; ++x) {
        for (int32_t z = 16 * cz; z < 16 * cz + 16; ++z) {
            bool open = true;
            for (int32_t y = world::CHUNK_HEIGHT - 1; y >= 0; --y) {
                Block b = w.getBlockOrLoad(x, y, z);
                if (open && !BlockRegistry::instance().get(b.id).isOpaque) {
                    b.setSkyLight(15);
                    w.setBlockRaw(x, y, z, b);
                    queue.push_back({x, y, z});
                } else {
                    // The first opaque cell closes the column for good: cells below it lose any
                    // old sky light, even if they are transparent, and can only be lit again by
                    // the spreading step.
                    open = false;
                    if (b.skyLight() != 0) {
                        b.setSkyLight(0);
                        w.setBlockRaw(x, y, z, b);
                    }
                }
            }
        }
    }
    // Spreading waits until all 256 columns are scanned. Done earlier, its light under an overhang
    // would be wiped when the scan reached that column.
    propagateSkyLight(w, queue);
}

// Breadth-first spreading that consumes the queue. A cell is written and queued only when its
// level rises, and levels end at 15, so the loop terminates.
void propagateSkyLight(World& w, world::PositionQueue& queue) {
    while (!queue.empty()) {
        glm::ivec3 q = queue.front();
        queue.pop_front();
        // The level is read when the entry is taken out, so a cell raised after it was queued
        // spreads its newer value.
        int s = w.getBlockOrLoad(q).skyLight();
        // Level 1 could only offer 0 to a neighbour.
        if (s < 2) continue;
        for (int dir = 0; dir < 6; ++dir) {
            glm::ivec3 n = neighbour(q, dir);
            if (!validY(n.y) || opaqueAt(w, n)) continue;
            // Full sky light falls without loss: 15 gives 15 downwards but 14 sideways or upwards,
            // and 14 gives 13 in every direction, down included.
            int candidate = (dir == int(BlockFace::NegY) && s == 15) ? 15 : s - 1;
            Block nb = w.getBlockOrLoad(n);
            if (nb.skyLight() < candidate) {
                nb.setSkyLight(uint8_t(candidate));
                w.setBlockRaw(n, nb);
                queue.push_back(n);
            }
        }
    }
}

void addBlockLight(World& w, glm::ivec3 p, uint8_t level) {
    Block b = w.getBlockOrLoad(p);
    b.setBlockLight(level);
    w.setBlockRaw(p, b);
    world::PositionQueue queue{p};
    propagateBlockLight(w, queue);
}

// Works like the sky version, but each step costs one level in all six directions: a source of 14
// leaves 13 beside it and fades to 1 after 13 steps.
void propagateBlockLight(World& w, world::PositionQueue& queue) {
    while (!queue.empty()) {
        glm::ivec3 q = queue.front();
        queue.pop_front();
        int b = w.getBlockOrLoad(q).blockLight();
        if (b < 2) continue;
        for (int dir = 0; dir < 6; ++dir) {
            glm::ivec3 n = neighbour(q, dir);
            if (!validY(n.y) || opaqueAt(w, n)) continue;
            Block nb = w.getBlockOrLoad(n);
            if (nb.blockLight() < b - 1) {
                nb.setBlockLight(uint8_t(b - 1));
                w.setBlockRaw(n, nb);
                queue.push_back(n);
            }
        }
    }
}

// Works in two phases. Light that may have come from p is cleared outwards, while cells lit from
// elsewhere are collected; those then refill the cleared region. The starting level is read from
// the cell, so it must still hold the old value on entry.
void removeBlockLight(World& w, glm::ivec3 p) {
    std::deque<Removal> removal;
    world::PositionQueue refill;
    Block b = w.getBlockOrLoad(p);
    uint8_t level = b.blockLight();
    b.setBlockLight(0);
    w.setBlockRaw(p, b);
    removal.push_back({p, level});
    while (!removal.empty()) {
        Removal r = removal.front();
        removal.pop_front();
        for (int dir = 0; dir < 6; ++dir) {
            glm::ivec3 n = neighbour(r.pos, dir);
            if (!validY(n.y)) continue;
            Block nb = w.getBlockOrLoad(n);
            uint8_t m = nb.blockLight();
            // A dimmer neighbour may have been lit through this cell and is cleared; one as bright
            // or brighter has another source and becomes a refill seed. Beside a removed 12, an 11
            // is cleared and a 13 is kept.
            if (m != 0 && m < r.level) {
                nb.setBlockLight(0);
                w.setBlockRaw(n, nb);
                removal.push_back({n, m});
            } else if (m != 0) {
                refill.push_back(n);
            } else if (r.level == 0) {
                refill.push_back(n);
            }
        }
    }
    propagateBlockLight(w, refill);
}

// Same two phases as removeBlockLight, but the old level comes in as a parameter because the
// caller has already overwritten the cell.
void removeSkyLight(World& w, glm::ivec3 p, uint8_t level) {
    std::deque<Removal> removal;
    world::PositionQueue refill;
    Block b = w.getBlockOrLoad(p);
    b.setSkyLight(0);
    w.setBlockRaw(p, b);
    removal.push_back({p, uint8_t(level & 0x0F)});
    while (!removal.empty()) {
        Removal r = removal.front();
        removal.pop_front();
        for (int dir = 0; dir < 6; ++dir) {
            glm::ivec3 n = neighbour(r.pos, dir);
            if (!validY(n.y)) continue;
            Block nb = w.getBlockOrLoad(n);
            uint8_t m = nb.skyLight();
            // Full light falls undiminished, so a 15 below a removed 15 is not dimmer and would
            // pass for an independent source. This case clears the whole shaft under a newly
            // placed roof, while a 15 to the side still serves as a refill seed.
            bool straightDown = dir == int(BlockFace::NegY) && r.level == 15;
            if (m != 0 && (m < r.level || straightDown)) {
                nb.setSkyLight(0);
                w.setBlockRaw(n, nb);
                removal.push_back({n, m});
            } else if (m != 0) {
                refill.push_back(n);
            } else if (r.level == 0) {
                refill.push_back(n);
            }
        }
    }
    propagateSkyLight(w, refill);
}

// Queues the neighbours, not p: each spreads again, and p gets the best level any of them can
// offer. If p is opaque it is skipped and stays as it is.
void spreadSkyInto(World& w, glm::ivec3 p) {
    world::PositionQueue queue;
    for (int dir = 0; dir < 6; ++dir) {
        glm::ivec3 n = neighbour(p, dir);
        if (validY(n.y)) queue.push_back(n);
    }
    propagateSkyLight(w, queue);
}

void spreadBlockInto(World& w, glm::ivec3 p) {
    world::PositionQueue queue;
    for (int dir = 0; dir < 6; ++dir) {
        glm::ivec3 n = neighbour(p, dir);
        if (validY(n.y)) queue.push_back(n);
    }
    propagateBlockLight(w, queue);
}

// The order matters: the new block is written first, so that opacity tests see it, then old block
// light is removed, then new light is added, and sky light follows last.
void setBlock(World& w, int32_t x, int32_t y, int32_t z, Block block) {
    const BlockRegistry& registry = BlockRegistry::instance();
    Block old = w.getBlockOrLoad(x, y, z);
    glm::ivec3 p{x, y, z};
    uint8_t oldLight = registry.get(old.id).lightLevel;
    uint8_t newLight = registry.get(block.id).lightLevel;
    // Removal starts from the old cell's block light: written with that nibble, the cell tells
    // removeBlockLight how much light to take away.
    bool removes = oldLight != 0 || (newLight == 0 && registry.get(block.id).isOpaque);
    Block written = block;
    if (removes) written.setBlockLight(old.blockLight());
    w.setBlockRaw(x, y, z, written);
    if (removes) removeBlockLight(w, p);
    if (newLight != 0) addBlockLight(w, p, newLight);
    // An opened cell without a light step of its own takes its neighbours' block light.
    if (!removes && newLight == 0 && !registry.get(block.id).isOpaque && validY(y)) spreadBlockInto(w, p);
    if (!validY(y)) return;
    if (registry.get(block.id).isOpaque) {
        // Only a change from transparent to opaque cuts off sky light. The level is taken from the
        // saved old block, since the cell now holds the new one.
        if (!registry.get(old.id).isOpaque) removeSkyLight(w, p, old.skyLight());
    } else {
        // Also runs when one transparent block replaces another, because the written block brings
        // its own light bits: with 0 in them under a cell of 15, it gets 15 back from above.
        spreadSkyInto(w, p);
    }
    // An opened cell (not flowing fluid drying up) wakes the still fluids beside and above it.
    bool flowing = (old.id == world::FLUID_RUNNY || old.id == world::FLUID_VISCOUS) && (old.state & 7) != 0;
    if (block.id == 0 && old.id != 0 && !flowing) w.wakeStillFluidsAround(p);
}

namespace {
// The flat layers, column by column, unless the chunk came from a file.
void fillFlat(world::Chunk& chunk) {
    if (chunk.loadedFromFile) return;
    for (int x = 0; x < 16; ++x) {
        for (int z = 0; z < 16; ++z) {
            chunk.setBlock(x, 60, z, Block{2, 0, 0});
            for (int y = 55; y <= 59; ++y) chunk.setBlock(x, y, z, Block{3, 0, 0});
            for (int y = 1; y <= 54; ++y) chunk.setBlock(x, y, z, Block{1, 0, 0});
            chunk.setBlock(x, 0, z, Block{7, 0, 0});
        }
    }
}
} // namespace

void createFlatChunk(World& w, int32_t cx, int32_t cz) {
    fillFlat(*w.getOrCreateChunk(cx, cz));
    // The layers must be in place first, since the column scan stops at the first opaque cell. A
    // chunk from a file is lit again too.
    initChunkSkyLight(w, cx, cz);
}

// Fills all 49 chunks, loads the saved ones among the 32 around them, and lights the area last.
void generateStartArea(World& w) {
    for (int32_t cx = -3; cx <= 3; ++cx) {
        for (int32_t cz = -3; cz <= 3; ++cz) {
            auto chunk = w.getOrCreateChunk(cx, cz);
            fillFlat(*chunk);
            chunk->dirty = true;
        }
    }
    // Saved chunks of the ring around the area are loaded too.
    for (int32_t cx = -4; cx <= 4; ++cx)
        for (int32_t cz = -4; cz <= 4; ++cz)
            if ((cx == -4 || cx == 4 || cz == -4 || cz == 4) && w.hasChunkFile(cx, cz))
                w.getOrCreateChunk(cx, cz);
    // Lighting crosses chunk borders, so it waits for all the layers; otherwise light would spread
    // into cells that are filled with solid blocks afterwards.
    for (int32_t cx = -3; cx <= 3; ++cx)
        for (int32_t cz = -3; cz <= 3; ++cz) initChunkSkyLight(w, cx, cz);
}

} // namespace reference
