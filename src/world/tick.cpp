// World tick: fluids that fall, spread and dry up, signal relays that switch, and dust power worked
// out again from its sources wherever a signal cell changed.
// Main thread, once per fixed step. Reads cells in place, writes through World::setFluidCell (fluids),
// World::setBlockRaw (dust power) and World::setBlock (relay switches), exactly as the straightforward
// full scan does. A fluid reads a neighbour across a chunk border through World::getBlockOrLoad, so it
// never flows over a saved cell of a chunk that was not loaded yet.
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
constexpr const auto& RELAY_OUTPUT = RELAY_OUTPUT_OFFSETS;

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
    // Edits of the frame and the step's own writes: sections that hold one value again give back
    // their cells.
    compactTouched();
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
// Skipping is exact because of what a fluid cell can write: itself (a new level, or air when it
// dries), the cell below it or its four neighbours in its own layer. So a chunk's layers above its
// highest non-air layer hold no fluid, a layer without fluid when the scan reaches it gets none
// while it is scanned, and a chunk without ticked cells when the scan reaches it has nothing to do
// (fluid from an earlier chunk of the same pass is counted by then).
//
// Each fluid cell, in scan order:
//  1. A flowing cell (level above 0) with no fluid of its kind above takes the level one above the
//     lowest of its same-fluid sides (still fluid counts as level 0). Beyond the fluid's last level,
//     or with no such side, it is cut off from every source and dries up (at most
//     FLUID_DRY_CELLS_PER_TICK cells per tick; a cell left for a later tick takes the last level, so
//     it feeds no one, and does nothing more now).
//  2. Above flowing fluid of its kind it does not spread, and sets that fluid falling (level 1).
//  3. It falls into air below, and runny fluid into any non-solid cell that is not water (lava,
//     dust, torches), writing level 1 there; a falling cell does not spread.
//  4. Otherwise, below its last level, it spreads into the air beside it with its level plus one.
void World::tickFluids() {
    const BlockRegistry& registry = BlockRegistry::instance();
    int dryBudget = FLUID_DRY_CELLS_PER_TICK;
    forEachTickedChunk([&](Chunk& visited) {
        Chunk* chunk = &visited;
        const ChunkCells& cells = std::as_const(chunk->blocks);
        const int32_t originX = chunk->position.x * CHUNK_WIDTH;
        const int32_t originZ = chunk->position.z * CHUNK_WIDTH;
        const int top = std::min(chunk->topNonAirLayer(), CHUNK_HEIGHT - 1);
        for (int y = top; y >= 0; --y) {
            if (!layerHasFluid(cells.layer(y))) continue;
            for (int i = 0; i < CHUNK_LAYER; ++i) {
                // Layers are looked up at every read: a write may have given a section cells of its own.
                const Block cell = cells.layer(y)[i];
                if (!isFluid(cell.id)) continue;
                const int lx = i & 15, lz = i >> 4;
                const glm::ivec3 w{originX + lx, y, originZ + lz};
                const int maxLevel = cell.id == FLUID_RUNNY ? 7 : 3;
                // The side at (dx, dz): in this layer's array inside the chunk, through the map outside.
                const auto side = [&](const int(&d)[2]) {
                    const int nx = lx + d[0], nz = lz + d[1];
                    if (unsigned(nx) < 16u && unsigned(nz) < 16u)
                        return cells.layer(y)[nx + CHUNK_WIDTH * nz];
                    return getBlockOrLoad(w.x + d[0], y, w.z + d[1]);
                };
                int level = cell.state & 7;
                if (level != 0) {
                    const bool fedFromAbove =
                        y + 1 < CHUNK_HEIGHT && sameFluid(cells.layer(y + 1)[i].id, cell.id);
                    if (!fedFromAbove) {
                        int want = maxLevel + 1;
                        for (const auto& d : FLUID_DIRECTIONS) {
                            const Block n = side(d);
                            if (sameFluid(n.id, cell.id)) want = std::min(want, fluidLevel(n) + 1);
                        }
                        if (want > maxLevel) {
                            if (dryBudget > 0) {
                                --dryBudget;
                                setFluidCell(w, Block{});
                            } else if (level != maxLevel) {
                                // Left for a later tick at the last level, it feeds no one meanwhile.
                                setFluidCell(w, Block{cell.id, 0, uint8_t(maxLevel)});
                            }
                            continue;
                        }
                        if (want != level) {
                            level = want;
                            setFluidCell(w, Block{cell.id, 0, uint8_t(level)});
                        }
                    }
                }
                if (y > 0) {
                    const Block below = cells.layer(y - 1)[i];
                    const glm::ivec3 down{w.x, y - 1, w.z};
                    // Above flowing fluid of its kind a cell only keeps the fall below it going: a
                    // column does not spread from every height. Above a source it spreads.
                    if (sameFluid(below.id, cell.id) && isFlowingFluid(below)) {
                        if ((below.state & 7) != 1) setFluidCell(down, Block{below.id, 0, 1});
                        continue;
                    }
                    const bool target =
                        below.id == 0 || (cell.id == FLUID_RUNNY && !sameFluid(below.id, cell.id) &&
                                          registry.solidHeight(below.id) == 0.0f);
                    if (target) {
                        setFluidCell(down, Block{cell.id, 0, 1});
                        continue; // a falling cell does not spread
                    }
                }
                if (level >= maxLevel) continue;
                const Block spread{cell.id, 0, uint8_t(level + 1)};
                for (const auto& d : FLUID_DIRECTIONS)
                    if (side(d).id == 0) setFluidCell({w.x + d[0], y, w.z + d[1]}, spread);
            }
        }
    });
}

// --- Signals ---

// Scan order per chunk: x, then z, then y from the bottom up. This pass writes only relay ids
// (93 <-> 94, in place) and dust power, so the set of relay cells is fixed while it runs: they are
// gathered in array order and visited in scan order, each read live when its turn comes.
// Pending signal changes (player edits, fluids washing dust away, last tick's leftovers) are settled
// first; a relay that switches is settled at once, so its power arrives in scan order as before.
void World::tickSignals() {
    int budget = SIGNAL_CELLS_PER_TICK;
    budget -= settleSignalChanges(budget);
    std::vector<int>& relays = relayScratch();
    forEachTickedChunk([&](Chunk& visited) {
        Chunk* chunk = &visited;
        const ChunkCells& cells = std::as_const(chunk->blocks);
        relays.clear();
        const int top = std::min(chunk->topNonAirLayer(), CHUNK_HEIGHT - 1);
        for (int y = 0; y <= top; ++y) {
            const Block* layer = cells.layer(y);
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
            const Block relay = cells[size_t(index)];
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
            setBlock(w, Block{wanted, relay.light, relay.state}); // notes the change at its output
            if (budget > 0) budget -= settleSignalChanges(budget);
        }
    });
}

// --- Dust power ---

namespace {

// The dust within SIGNAL_REACH steps of a change: its cells in breadth-first order (the order the
// new powers are written in), their depth and power, and a window around the change that maps a
// position to its index in the region (-1 outside it). Every region cell lies within
// SIGNAL_REACH + 1 of the change on each axis, and its neighbours one further.
constexpr int WINDOW_HALF = SIGNAL_REACH + 2;
constexpr int WINDOW_SIDE = 2 * WINDOW_HALF + 1;

struct SignalRegion {
    glm::ivec3 centre{0};
    std::vector<glm::ivec3> cells;
    std::vector<Block> blocks; // each cell as it was found
    std::vector<int> depth;
    std::vector<int> power;
    std::vector<int> queue;
    std::vector<int32_t> window = std::vector<int32_t>(size_t(WINDOW_SIDE) * WINDOW_SIDE * WINDOW_SIDE, -1);

    int slot(glm::ivec3 p) const {
        const glm::ivec3 d = p - centre + glm::ivec3(WINDOW_HALF);
        if (unsigned(d.x) >= unsigned(WINDOW_SIDE) || unsigned(d.y) >= unsigned(WINDOW_SIDE) ||
            unsigned(d.z) >= unsigned(WINDOW_SIDE))
            return -1;
        return (d.y * WINDOW_SIDE + d.z) * WINDOW_SIDE + d.x;
    }
    int indexOf(glm::ivec3 p) const {
        const int s = slot(p);
        return s < 0 ? -1 : window[size_t(s)];
    }
    void add(glm::ivec3 p, Block b, int d) {
        window[size_t(slot(p))] = int32_t(cells.size());
        cells.push_back(p);
        blocks.push_back(b);
        depth.push_back(d);
    }
    void clear() {
        for (const glm::ivec3& p : cells) window[size_t(slot(p))] = -1;
        cells.clear();
        blocks.clear();
        depth.clear();
        power.clear();
        queue.clear();
    }
};

SignalRegion& regionScratch() {
    thread_local SignalRegion region;
    return region;
}

// Recomputes the dust around one change at q; returns the number of dust cells it covered.
int settleAround(World& world, glm::ivec3 q, CellReader& reader, SignalRegion& region) {
    region.clear();
    region.centre = q;
    // The dust at the change and beside it, then everything connected within reach.
    if (reader.get(q.x, q.y, q.z).id == REDSTONE_DUST) region.add(q, reader.get(q.x, q.y, q.z), 0);
    for (const auto& d : SIGNAL_DIRECTIONS) {
        const glm::ivec3 n{q.x + d[0], q.y + d[1], q.z + d[2]};
        const Block b = reader.get(n.x, n.y, n.z);
        if (b.id == REDSTONE_DUST && region.indexOf(n) < 0) region.add(n, b, 0);
    }
    for (size_t k = 0; k < region.cells.size(); ++k) {
        if (region.depth[k] >= SIGNAL_REACH) continue;
        const glm::ivec3 c = region.cells[k];
        for (const auto& d : SIGNAL_DIRECTIONS) {
            const glm::ivec3 n{c.x + d[0], c.y + d[1], c.z + d[2]};
            if (region.indexOf(n) >= 0) continue;
            const Block b = reader.get(n.x, n.y, n.z);
            if (b.id == REDSTONE_DUST) region.add(n, b, region.depth[k] + 1);
        }
    }
    const size_t count = region.cells.size();
    if (count == 0) return 0;

    // What reaches each cell from outside the region: a torch beside it, or a lit relay whose output
    // cell it is (15), and dust further out (one below its own).
    region.power.assign(count, 0);
    for (size_t k = 0; k < count; ++k) {
        const glm::ivec3 c = region.cells[k];
        int best = 0;
        for (const auto& d : SIGNAL_DIRECTIONS) {
            const glm::ivec3 m{c.x + d[0], c.y + d[1], c.z + d[2]};
            const Block b = reader.get(m.x, m.y, m.z);
            if (b.id == REDSTONE_TORCH) best = std::max(best, MAX_DUST_POWER);
            if (b.id == REDSTONE_DUST && region.indexOf(m) < 0) best = std::max(best, (b.state & 15) - 1);
        }
        for (int f = 0; f < 4; ++f) {
            const Block r =
                reader.get(c.x - RELAY_OUTPUT[f][0], c.y - RELAY_OUTPUT[f][1], c.z - RELAY_OUTPUT[f][2]);
            if (r.id == RELAY_ON && (r.state & 3) == f) best = MAX_DUST_POWER;
        }
        region.power[k] = best;
        if (best > 1) region.queue.push_back(int(k));
    }
    // Power spreads through the region, one less per step; the result is the largest power every
    // cell can get, whatever the order.
    for (size_t head = 0; head < region.queue.size(); ++head) {
        const int k = region.queue[head];
        const glm::ivec3 c = region.cells[size_t(k)];
        for (const auto& d : SIGNAL_DIRECTIONS) {
            const int j = region.indexOf({c.x + d[0], c.y + d[1], c.z + d[2]});
            if (j < 0 || region.power[size_t(j)] >= region.power[size_t(k)] - 1) continue;
            region.power[size_t(j)] = region.power[size_t(k)] - 1;
            if (region.power[size_t(j)] > 1) region.queue.push_back(j);
        }
    }
    for (size_t k = 0; k < count; ++k) {
        Block b = region.blocks[k];
        if ((b.state & 15) == region.power[k]) continue;
        b.state = uint8_t((b.state & 0xF0) | region.power[k]);
        world.setBlockRaw(region.cells[k], b);
    }
    return int(count);
}

} // namespace

int World::settleSignalChanges(int cellBudget) {
    int spent = 0;
    CellReader reader(*this);
    SignalRegion& region = regionScratch();
    while (!signalChanges.empty() && spent < cellBudget) {
        const glm::ivec3 q = signalChanges.front();
        signalChanges.pop_front();
        spent += std::max(1, settleAround(*this, q, reader, region));
    }
    return spent;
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
