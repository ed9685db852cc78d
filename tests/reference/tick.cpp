// Straightforward world tick, a literal full scan of every cell of every loaded chunk.
// Main thread. Each pass walks the chunk list as it was when the pass started, in map order.
#include "reference/tick.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "world/block_registry.h"

namespace reference {

using world::Block;
using world::World;

namespace {

const int RELAY_INPUT[4][3] = {{0, 0, -1}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}};
const int RELAY_OUTPUT[4][3] = {{0, 0, 1}, {-1, 0, 0}, {0, 0, -1}, {1, 0, 0}};
const int FLUID_DIRECTIONS[4][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
const int SIGNAL_DIRECTIONS[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}};

// Every loaded chunk, in the order they entered the map.
std::vector<std::shared_ptr<world::Chunk>> chunkList(const World& world) {
    std::vector<std::shared_ptr<world::Chunk>> chunks;
    for (const auto& entry : world.chunks()) chunks.push_back(entry.second);
    std::sort(chunks.begin(), chunks.end(),
              [](const auto& a, const auto& b) { return a->mapOrder() < b->mapOrder(); });
    return chunks;
}

void tickFluidCell(World& world, glm::ivec3 w) {
    const world::BlockRegistry& registry = world::BlockRegistry::instance();
    Block cell = world.getBlockOrLoad(w);
    int level = cell.state & 7;
    if (w.y > 0) {
        Block below = world.getBlockOrLoad(w.x, w.y - 1, w.z);
        bool target = below.id == 0;
        if (cell.id == world::FLUID_RUNNY && !registry.get(below.id).isOpaque) target = true;
        if (target) {
            world.setBlockRaw(w.x, w.y - 1, w.z, Block{cell.id, 0, 1});
            return;
        }
    }
    int maxLevel = cell.id == world::FLUID_RUNNY ? 7 : 3;
    if (level >= maxLevel) return;
    for (const auto& d : FLUID_DIRECTIONS) {
        glm::ivec3 n{w.x + d[0], w.y + d[1], w.z + d[2]};
        if (world.getBlockOrLoad(n).id == 0) world.setBlockRaw(n, Block{cell.id, 0, uint8_t(level + 1)});
    }
}

void tickRelay(World& world, glm::ivec3 w, Block c) {
    int facing = c.state & 3;
    glm::ivec3 in{w.x + RELAY_INPUT[facing][0], w.y + RELAY_INPUT[facing][1], w.z + RELAY_INPUT[facing][2]};
    Block input = world.getBlock(in);
    int p = 0;
    if (input.id == world::REDSTONE_TORCH) p = 15;
    if (input.id == world::RELAY_ON) p = 15;
    if (input.id == world::RELAY_OFF) p = 0;
    if (input.id == world::REDSTONE_DUST) p = input.state & 15;
    uint16_t wanted = p != 0 ? world::RELAY_ON : world::RELAY_OFF;
    if (c.id == wanted) return;
    Block switched = c;
    switched.id = wanted;
    world.setBlock(w, switched);
    if (p != 0) {
        glm::ivec3 out{w.x + RELAY_OUTPUT[facing][0], w.y + RELAY_OUTPUT[facing][1],
                       w.z + RELAY_OUTPUT[facing][2]};
        propagateSignal(world, out, 15);
    }
}

} // namespace

void tick(World& world) {
    tickFluids(world);
    tickSignals(world);
}

void tickFluids(World& world) {
    for (const auto& chunk : chunkList(world)) {
        for (int y = world::CHUNK_HEIGHT - 1; y >= 0; --y) {
            for (int z = 0; z < world::CHUNK_WIDTH; ++z) {
                for (int x = 0; x < world::CHUNK_WIDTH; ++x) {
                    Block c = chunk->getBlock(x, y, z);
                    if (c.id != world::FLUID_RUNNY && c.id != world::FLUID_VISCOUS) continue;
                    glm::ivec3 w{chunk->position.x * 16 + x, y, chunk->position.z * 16 + z};
                    tickFluidCell(world, w);
                }
            }
        }
    }
}

void tickSignals(World& world) {
    for (const auto& chunk : chunkList(world)) {
        for (int x = 0; x < world::CHUNK_WIDTH; ++x) {
            for (int z = 0; z < world::CHUNK_WIDTH; ++z) {
                for (int y = 0; y < world::CHUNK_HEIGHT; ++y) {
                    Block c = chunk->getBlock(x, y, z);
                    if (c.id != world::RELAY_OFF && c.id != world::RELAY_ON) continue;
                    glm::ivec3 w{chunk->position.x * 16 + x, y, chunk->position.z * 16 + z};
                    tickRelay(world, w, c);
                }
            }
        }
    }
}

void propagateSignal(World& world, glm::ivec3 start, int32_t power) {
    if (power <= 0) return;
    // Dust holds 0..15, so a start above 16 spreads as 16 does.
    power = std::min(power, 16);
    std::deque<std::pair<glm::ivec3, int32_t>> queue;
    queue.emplace_back(start, power);
    while (!queue.empty()) {
        auto [q, pw] = queue.front();
        queue.pop_front();
        for (const auto& d : SIGNAL_DIRECTIONS) {
            glm::ivec3 n{q.x + d[0], q.y + d[1], q.z + d[2]};
            Block nb = world.getBlock(n);
            if (nb.id == world::REDSTONE_DUST && (nb.state & 15) < pw - 1) {
                nb.state = uint8_t((nb.state & 0xF0) | (pw - 1));
                world.setBlockRaw(n, nb);
                queue.emplace_back(n, pw - 1);
            }
        }
    }
}

} // namespace reference
