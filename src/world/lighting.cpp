// Lighting: sky light and block light as breadth-first flood fills over the world's cells.
// Main thread only.
#include "world/block_registry.h"
#include "world/world.h"

namespace world {

namespace {
bool opaqueAt(const World& w, glm::ivec3 p) { return BlockRegistry::instance().get(w.getBlock(p).id).isOpaque; }
glm::ivec3 neighbour(glm::ivec3 p, int dir) {
    return {p.x + FACE_DIRECTIONS[dir][0], p.y + FACE_DIRECTIONS[dir][1], p.z + FACE_DIRECTIONS[dir][2]};
}
bool validY(int y) { return y >= 0 && y < CHUNK_HEIGHT; }
} // namespace

void World::initChunkSkyLight(int32_t cx, int32_t cz) {
    PositionQueue queue;
    for (int32_t x = 16 * cx; x < 16 * cx + 16; ++x) {
        for (int32_t z = 16 * cz; z < 16 * cz + 16; ++z) {
            bool open = true;
            for (int32_t y = CHUNK_HEIGHT - 1; y >= 0; --y) {
                Block b = getBlock(x, y, z);
                if (open && !BlockRegistry::instance().get(b.id).isOpaque) {
                    b.setSkyLight(15);
                    setBlockRaw(x, y, z, b);
                    queue.push_back({x, y, z});
                } else {
                    open = false;
                    if (b.skyLight() != 0) {
                        b.setSkyLight(0);
                        setBlockRaw(x, y, z, b);
                    }
                }
            }
        }
    }
    propagateSkyLight(queue);
}

void World::propagateSkyLight(PositionQueue& queue) {
    while (!queue.empty()) {
        glm::ivec3 q = queue.front();
        queue.pop_front();
        int s = getBlock(q).skyLight();
        if (s < 2) continue;
        for (int dir = 0; dir < 6; ++dir) {
            glm::ivec3 n = neighbour(q, dir);
            if (!validY(n.y) || opaqueAt(*this, n)) continue;
            int candidate = (dir == int(BlockFace::NegY) && s == 15) ? 15 : s - 1;
            Block nb = getBlock(n);
            if (nb.skyLight() < candidate) {
                nb.setSkyLight(uint8_t(candidate));
                setBlockRaw(n, nb);
                queue.push_back(n);
            }
        }
    }
}

void World::addBlockLight(glm::ivec3 p, uint8_t level) {
    Block b = getBlock(p);
    b.setBlockLight(level);
    setBlockRaw(p, b);
    PositionQueue queue{p};
    propagateBlockLight(queue);
}

void World::propagateBlockLight(PositionQueue& queue) {
    while (!queue.empty()) {
        glm::ivec3 q = queue.front();
        queue.pop_front();
        int b = getBlock(q).blockLight();
        if (b < 2) continue;
        for (int dir = 0; dir < 6; ++dir) {
            glm::ivec3 n = neighbour(q, dir);
            if (!validY(n.y) || opaqueAt(*this, n)) continue;
            Block nb = getBlock(n);
            if (nb.blockLight() < b - 1) {
                nb.setBlockLight(uint8_t(b - 1));
                setBlockRaw(n, nb);
                queue.push_back(n);
            }
        }
    }
}

void World::removeBlockLight(glm::ivec3 p) {
    struct Removal {
        glm::ivec3 pos;
        uint8_t level;
    };
    std::deque<Removal> removal;
    PositionQueue refill;
    Block b = getBlock(p);
    uint8_t level = b.blockLight();
    b.setBlockLight(0);
    setBlockRaw(p, b);
    removal.push_back({p, level});
    while (!removal.empty()) {
        Removal r = removal.front();
        removal.pop_front();
        for (int dir = 0; dir < 6; ++dir) {
            glm::ivec3 n = neighbour(r.pos, dir);
            if (!validY(n.y)) continue;
            Block nb = getBlock(n);
            uint8_t m = nb.blockLight();
            if (m != 0 && m < r.level) {
                nb.setBlockLight(0);
                setBlockRaw(n, nb);
                removal.push_back({n, m});
            } else if (m != 0) {
                refill.push_back(n);
            } else if (r.level == 0) {
                refill.push_back(n);
            }
        }
    }
    propagateBlockLight(refill);
}

} // namespace world
