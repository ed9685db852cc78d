// World tick: fluids that fall and spread, signal relays that switch and power dust.
// Main thread, once per fixed step. Reads cells in place, writes through World::setBlockRaw (fluids,
// dust power) and World::setBlock (relay switches), exactly as a full scan of every cell would. A
// fluid reads a neighbour across a chunk border through World::getBlockOrLoad, so it never flows
// over a saved cell of a chunk that was not loaded yet.
#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "world/block_registry.h"
#include "world/world.h"

namespace world {

namespace {

// Relay facing 0..3: where it reads its input and where it pushes power (offsets from the relay).
constexpr int RELAY_INPUT[4][3] = {{0, 0, -1}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}};
constexpr int RELAY_OUTPUT[4][3] = {{0, 0, 1}, {-1, 0, 0}, {0, 0, -1}, {1, 0, 0}};

constexpr int FLUID_DIRECTIONS[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}}; // (dx, dz): +X, -X, +Z, -Z
constexpr int SIGNAL_DIRECTIONS[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}};

constexpr int MAX_DUST_POWER = 15;

// 102 or 103, and 93 or 94.
bool isFluid(uint16_t id) {
    return (id | 1u) == FLUID_VISCOUS;
}
bool isRelay(uint16_t id) {
    return uint16_t(id - RELAY_OFF) < 2u;
}

// The layer tests read each cell as its 32-bit value (id in the low half on the little-endian
// machines we build for) and stay branch-free, so the compiler turns them into vector compares.
static_assert(std::endian::native == std::endian::little, "cells are tested as little-endian words");

uint32_t cellWord(const Block* cell) {
    uint32_t word;
    std::memcpy(&word, cell, sizeof word);
    return word;
}

bool layerHasFluid(const Block* layer) {
    uint32_t found = 0;
    for (int i = 0; i < CHUNK_LAYER; ++i) found |= uint32_t((cellWord(layer + i) & 0xFFFEu) == FLUID_RUNNY);
    return found != 0;
}

bool layerHasRelay(const Block* layer) {
    uint32_t found = 0;
    for (int i = 0; i < CHUNK_LAYER; ++i)
        found |= uint32_t(((cellWord(layer + i) & 0xFFFFu) - RELAY_OFF) < 2u);
    return found != 0;
}

// Scratch kept per thread so a tick allocates only when a list outgrows what earlier ticks needed.
std::vector<Chunk*>& chunkScratch() {
    thread_local std::vector<Chunk*> chunks;
    return chunks;
}

std::vector<int>& relayScratch() {
    thread_local std::vector<int> relays;
    return relays;
}

std::vector<std::pair<glm::ivec3, int32_t>>& signalQueueScratch() {
    thread_local std::vector<std::pair<glm::ivec3, int32_t>> queue;
    return queue;
}

// Cell reads with the last chunk remembered, for the neighbour walks of the signal spread.
class CellReader {
  public:
    explicit CellReader(const World& source) : world(source) {}

    Block get(int32_t x, int32_t y, int32_t z) {
        const int32_t cx = chunkCoord(x), cz = chunkCoord(z);
        if (!chunk || cx != cachedX || cz != cachedZ) {
            Chunk* found = world.findChunk(cx, cz);
            if (!found) return Block{}; // not remembered: a later write may create it
            chunk = found;
            cachedX = cx;
            cachedZ = cz;
        }
        return chunk->getBlock(localCoord(x), y, localCoord(z));
    }

  private:
    const World& world;
    const Chunk* chunk = nullptr;
    int32_t cachedX = 0, cachedZ = 0;
};

} // namespace

void World::tick() {
    tickFluids();
    tickSignals();
}

// --- The chunks a pass visits ---

// A pass visits, in map order, the chunks that were in the map when it started and hold a ticked
// cell when their turn comes, exactly as a walk over the whole map would. Only chunks on the tick
// list can: a chunk gets a ticked cell only through a write, and every write path puts it on the
// list. So the pass starts from the list, sorted, and a chunk that joins it during the pass is taken
// in when its turn is still to come; one that entered the map during the pass waits for the next.
// Idle land costs nothing: its chunks are not on the list.
template <class Visit> void World::forEachTickedChunk(Visit visit) {
    auto inMapOrder = [](const Chunk* a, const Chunk* b) { return a->mapOrder() < b->mapOrder(); };
    std::vector<Chunk*>& order = chunkScratch();
    order.assign(tickChunks.begin(), tickChunks.end());
    std::sort(order.begin(), order.end(), inMapOrder);
    const uint64_t passStart = nextMapSerial;
    size_t seen = tickChunks.size();
    for (size_t i = 0; i < order.size(); ++i) {
        Chunk* chunk = order[i];
        if (chunk->tickedCount() > 0) visit(*chunk);
        for (; seen < tickChunks.size(); ++seen) {
            Chunk* joined = tickChunks[seen];
            if (joined->mapOrder() >= passStart || joined->mapOrder() <= chunk->mapOrder()) continue;
            order.insert(std::upper_bound(order.begin() + ptrdiff_t(i) + 1, order.end(), joined, inMapOrder),
                         joined);
        }
    }
    std::erase_if(tickChunks, [](Chunk* listed) {
        if (listed->tickedCount() > 0) return false;
        listed->tickListed = false;
        return true;
    });
}

// --- Fluids ---

// Scan order per chunk: y from the top down, then z, then x, reading the live array, so cells
// written below (falls) or ahead in the same layer (spreads to +x, +z) are visited in this pass.
// Skipping is exact because of what a fluid cell can write: the cell below it or its four
// neighbours in its own layer. So a chunk's layers above its highest non-air layer hold no fluid,
// a layer without fluid when the scan reaches it gets none while it is scanned, and a chunk
// without ticked cells when the scan reaches it has nothing to do (fluid from an earlier chunk of
// the same pass is counted by then).
void World::tickFluids() {
    const std::vector<uint8_t>& opaque = BlockRegistry::instance().opacityTable();
    forEachTickedChunk([&](Chunk& visited) {
        Chunk* chunk = &visited;
        Block* cells = chunk->blocks.get();
        const int32_t originX = chunk->position.x * CHUNK_WIDTH;
        const int32_t originZ = chunk->position.z * CHUNK_WIDTH;
        const int top = std::min(chunk->topNonAirLayer(), CHUNK_HEIGHT - 1);
        for (int y = top; y >= 0; --y) {
            Block* layer = cells + CHUNK_LAYER * y;
            if (!layerHasFluid(layer)) continue;
            for (int i = 0; i < CHUNK_LAYER; ++i) {
                const Block cell = layer[i];
                if (!isFluid(cell.id)) continue;
                const int lx = i & 15, lz = i >> 4;
                const int32_t wx = originX + lx, wz = originZ + lz;
                if (y > 0) {
                    const uint16_t below = layer[i - CHUNK_LAYER].id;
                    const bool target = below == 0 || (cell.id == FLUID_RUNNY && opaque[below] == 0);
                    if (target) {
                        setBlockRaw(wx, y - 1, wz, Block{cell.id, 0, 1});
                        continue; // a falling cell does not spread
                    }
                }
                const int level = cell.state & 7;
                const int maxLevel = cell.id == FLUID_RUNNY ? 7 : 3;
                if (level >= maxLevel) continue;
                const Block spread{cell.id, 0, uint8_t(level + 1)};
                for (const auto& d : FLUID_DIRECTIONS) {
                    const int nx = lx + d[0], nz = lz + d[1];
                    const bool inside = unsigned(nx) < 16u && unsigned(nz) < 16u;
                    const uint16_t neighbour =
                        inside ? layer[nx + CHUNK_WIDTH * nz].id : getBlockOrLoad(wx + d[0], y, wz + d[1]).id;
                    if (neighbour == 0) setBlockRaw(wx + d[0], y, wz + d[1], spread);
                }
            }
        }
    });
}

// --- Signals ---

// Scan order per chunk: x, then z, then y from the bottom up. This pass writes only relay ids
// (93 <-> 94, in place) and dust power, so the set of relay cells is fixed while it runs: they are
// gathered in array order and visited in scan order, each read live when its turn comes.
void World::tickSignals() {
    std::vector<int>& relays = relayScratch();
    forEachTickedChunk([&](Chunk& visited) {
        Chunk* chunk = &visited;
        const Block* cells = std::as_const(chunk->blocks).get();
        relays.clear();
        const int top = std::min(chunk->topNonAirLayer(), CHUNK_HEIGHT - 1);
        for (int y = 0; y <= top; ++y) {
            const Block* layer = cells + CHUNK_LAYER * y;
            if (!layerHasRelay(layer)) continue;
            for (int i = 0; i < CHUNK_LAYER; ++i)
                if (isRelay(layer[i].id)) relays.push_back(CHUNK_LAYER * y + i);
        }
        if (relays.empty()) return;
        // Column order: x outermost, then z, then y.
        auto scanKey = [](int index) {
            const int x = index & 15, z = (index >> 4) & 15, y = index >> 8;
            return (x * CHUNK_WIDTH + z) * CHUNK_HEIGHT + y;
        };
        std::sort(relays.begin(), relays.end(), [&](int a, int b) { return scanKey(a) < scanKey(b); });

        const int32_t originX = chunk->position.x * CHUNK_WIDTH;
        const int32_t originZ = chunk->position.z * CHUNK_WIDTH;
        for (int index : relays) {
            const Block relay = cells[index];
            if (!isRelay(relay.id)) continue;
            const glm::ivec3 w{originX + (index & 15), index >> 8, originZ + ((index >> 4) & 15)};
            const int facing = relay.state & 3;
            const Block input = getBlock(w.x + RELAY_INPUT[facing][0], w.y + RELAY_INPUT[facing][1],
                                         w.z + RELAY_INPUT[facing][2]);
            int power = 0;
            if (input.id == REDSTONE_TORCH || input.id == RELAY_ON)
                power = MAX_DUST_POWER;
            else if (input.id == REDSTONE_DUST)
                power = input.state & 15;
            const uint16_t wanted = power != 0 ? RELAY_ON : RELAY_OFF;
            if (relay.id == wanted) continue;
            setBlock(w, Block{wanted, relay.light, relay.state});
            if (power != 0)
                propagateSignal(
                    w + glm::ivec3(RELAY_OUTPUT[facing][0], RELAY_OUTPUT[facing][1], RELAY_OUTPUT[facing][2]),
                    MAX_DUST_POWER);
        }
    });
}

// Breadth-first through dust, power dropping by one per step; a cell is raised, never lowered.
// Start powers above 16 act as 16, so dust never holds more than its four bits can say.
void World::propagateSignal(glm::ivec3 start, int32_t power) {
    if (power <= 0) return;
    power = std::min(power, MAX_DUST_POWER + 1);
    std::vector<std::pair<glm::ivec3, int32_t>>& queue = signalQueueScratch();
    queue.clear();
    queue.emplace_back(start, power);
    CellReader reader(*this);
    for (size_t head = 0; head < queue.size(); ++head) {
        const auto [q, pw] = queue[head];
        for (const auto& d : SIGNAL_DIRECTIONS) {
            const glm::ivec3 n{q.x + d[0], q.y + d[1], q.z + d[2]};
            Block cell = reader.get(n.x, n.y, n.z);
            if (cell.id != REDSTONE_DUST || (cell.state & 15) >= pw - 1) continue;
            cell.state = uint8_t((cell.state & 0xF0) | (pw - 1));
            setBlockRaw(n, cell);
            queue.emplace_back(n, pw - 1);
        }
    }
    // Keep a burst's capacity for the next call, but not an outlier's.
    if (queue.capacity() > 65536) queue = {};
}

} // namespace world
