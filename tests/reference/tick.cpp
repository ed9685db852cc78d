// Straightforward world tick, a literal full scan of every cell of every loaded chunk.
// Main thread. Each pass walks the chunk list as it was when the pass started, in map order.
#include "reference/tick.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "world/block_registry.h"

namespace reference {

using world::Block;
using world::World;

namespace {

// Indexed by the low two bits of a relay's state. RELAY_OUTPUT holds the opposite step for the
// same index: facing 0 reads from z - 1 and feeds z + 1.
const int RELAY_INPUT[4][3] = {{0, 0, -1}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}};
const int RELAY_OUTPUT[4][3] = {{0, 0, 1}, {-1, 0, 0}, {0, 0, -1}, {1, 0, 0}};
const int FLUID_DIRECTIONS[4][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
const int SIGNAL_DIRECTIONS[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}};

// Every loaded chunk, in the order they entered the map.
std::vector<std::shared_ptr<world::Chunk>> chunkList(const World& world) {
    // The copied shared pointers keep the chunks alive and the list fixed, although a pass may
    // load further chunks into the map while it runs.
    std::vector<std::shared_ptr<world::Chunk>> chunks;
    for (const auto& entry : world.chunks()) chunks.push_back(entry.second);
    std::sort(chunks.begin(), chunks.end(),
              [](const auto& a, const auto& b) { return a->mapOrder() < b->mapOrder(); });
    return chunks;
}

// The still and the flowing id of one fluid count as the same; two different fluids, or anything
// that is not a fluid, never match.
bool sameFluid(uint16_t a, uint16_t b) {
    bool aWater = a == 8 || a == world::FLUID_RUNNY;
    bool bWater = b == 8 || b == world::FLUID_RUNNY;
    bool aLava = a == 10 || a == world::FLUID_VISCOUS;
    bool bLava = b == 10 || b == world::FLUID_VISCOUS;
    return (aWater && bWater) || (aLava && bLava);
}

// Still fluid counts as level 0, like a source, so a cell beside it wants level 1.
int levelOf(Block b) {
    if (b.id == world::FLUID_RUNNY || b.id == world::FLUID_VISCOUS) return b.state & 7;
    return 0;
}

// First corrects the cell's own level, then tries to flow down, and spreads sideways only if
// neither step returned. Level 0 is a source and skips the correction; higher levels are farther
// from one.
void tickFluidCell(World& world, glm::ivec3 w, int& dryBudget) {
    const world::BlockRegistry& registry = world::BlockRegistry::instance();
    Block cell = world.getBlockOrLoad(w);
    int level = cell.state & 7;
    int maxLevel = cell.id == world::FLUID_RUNNY ? 7 : 3;
    if (level != 0) {
        bool fedFromAbove = false;
        if (w.y + 1 < world::CHUNK_HEIGHT && sameFluid(world.getBlockOrLoad(w.x, w.y + 1, w.z).id, cell.id))
            fedFromAbove = true;
        if (!fedFromAbove) {
            // Starts one past the maximum, meaning "no feeder". Neighbours at 2 and 5 give 3; a
            // runny neighbour at 7 offers 8, which is not below 8, so it feeds nothing.
            int want = maxLevel + 1;
            for (const auto& d : FLUID_DIRECTIONS) {
                Block n = world.getBlockOrLoad(w.x + d[0], w.y + d[1], w.z + d[2]);
                if (sameFluid(n.id, cell.id) && levelOf(n) + 1 < want) want = levelOf(n) + 1;
            }
            if (want > maxLevel) {
                if (dryBudget > 0) {
                    dryBudget--;
                    world.setFluidCell(w, Block{0, 0, 0});
                } else if (level != maxLevel) {
                    world.setFluidCell(w, Block{cell.id, 0, uint8_t(maxLevel)});
                }
                return;
            }
            if (want != level) {
                level = want;
                world.setFluidCell(w, Block{cell.id, 0, uint8_t(level)});
            }
        }
    }
    if (w.y > 0) {
        glm::ivec3 down{w.x, w.y - 1, w.z};
        Block below = world.getBlockOrLoad(down);
        bool flowing =
            (below.id == world::FLUID_RUNNY || below.id == world::FLUID_VISCOUS) && (below.state & 7) != 0;
        // Flowing fluid of the same kind below is set to level 1 and ends the step, so a falling
        // column does not spread at its sides. Still fluid or a source below does not return here:
        // the cell spreads over its surface.
        if (sameFluid(below.id, cell.id) && flowing) {
            if ((below.state & 7) != 1) world.setFluidCell(down, Block{below.id, 0, 1});
            return;
        }
        bool target = below.id == 0;
        // The runny fluid also replaces blocks without solid height, not just empty cells; the
        // other one needs id 0 below.
        if (cell.id == world::FLUID_RUNNY && registry.solidHeight(below.id) == 0.0f &&
            !sameFluid(below.id, cell.id))
            target = true;
        if (target) {
            world.setFluidCell(down, Block{cell.id, 0, 1});
            return;
        }
    }
    // At the maximum level the next cell would be level + 1, beyond the allowed range.
    if (level >= maxLevel) return;
    for (const auto& d : FLUID_DIRECTIONS) {
        glm::ivec3 n{w.x + d[0], w.y + d[1], w.z + d[2]};
        if (world.getBlockOrLoad(n).id == 0) world.setFluidCell(n, Block{cell.id, 0, uint8_t(level + 1)});
    }
}

// Switches the relay when its input disagrees with its id. The change is settled at once, so
// relays visited later in the same scan already see the new dust power.
void tickRelay(World& world, glm::ivec3 w, Block c, int& budget) {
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
    // Settling finishes the area it has begun and may push the budget below zero, hence the test.
    // Changes left over stay in the world's queue for a later tick.
    if (budget > 0) budget -= settleSignalChanges(world, budget);
}

using Key = std::tuple<int, int, int>;

// std::map needs an ordering, which glm vectors do not have; tuples compare element by element.
Key keyOf(glm::ivec3 p) {
    return Key{p.x, p.y, p.z};
}

// The dust around one change, recomputed from what reaches it from outside; the cells it covered.
int settleAround(World& world, glm::ivec3 q) {
    std::vector<glm::ivec3> cells;
    std::vector<int> depth;
    std::map<Key, size_t> index;
    auto add = [&](glm::ivec3 p, int d) {
        index[keyOf(p)] = cells.size();
        cells.push_back(p);
        depth.push_back(d);
    };
    // The six neighbours are seeds as well as the changed cell: when dust was removed, q itself is
    // no longer dust, but the dust on its sides must still be recomputed.
    if (world.getBlock(q).id == world::REDSTONE_DUST) add(q, 0);
    for (const auto& d : SIGNAL_DIRECTIONS) {
        glm::ivec3 n{q.x + d[0], q.y + d[1], q.z + d[2]};
        if (world.getBlock(n).id == world::REDSTONE_DUST && index.count(keyOf(n)) == 0) add(n, 0);
    }
    // The list grows while it is walked, which makes this a breadth-first search. Cells at
    // SIGNAL_REACH are kept but not expanded.
    for (size_t k = 0; k < cells.size(); ++k) {
        if (depth[k] >= world::SIGNAL_REACH) continue;
        for (const auto& d : SIGNAL_DIRECTIONS) {
            glm::ivec3 n{cells[k].x + d[0], cells[k].y + d[1], cells[k].z + d[2]};
            if (index.count(keyOf(n))) continue;
            if (world.getBlock(n).id == world::REDSTONE_DUST) add(n, depth[k] + 1);
        }
    }
    if (cells.empty()) return 0;

    // Starts from 0 and ignores the power stored inside the area, because old values would
    // otherwise keep each other alive after their source is gone.
    std::vector<int> power(cells.size(), 0);
    for (size_t k = 0; k < cells.size(); ++k) {
        for (const auto& d : SIGNAL_DIRECTIONS) {
            glm::ivec3 m{cells[k].x + d[0], cells[k].y + d[1], cells[k].z + d[2]};
            Block b = world.getBlock(m);
            if (b.id == world::REDSTONE_TORCH) power[k] = std::max(power[k], 15);
            // Dust outside the collected area is a fixed input one step away: a stored 9 gives 8,
            // and a stored 0 gives -1, which the maximum discards.
            if (b.id == world::REDSTONE_DUST && index.count(keyOf(m)) == 0)
                power[k] = std::max(power[k], (b.state & 15) - 1);
        }
        // A lit relay powers the dust at its output cell.
        for (int f = 0; f < 4; ++f) {
            glm::ivec3 c = cells[k];
            // Looks backwards along each output step: for facing 0 the relay would be at z - 1,
            // and it counts only if it really has that facing.
            Block r =
                world.getBlock(c.x - RELAY_OUTPUT[f][0], c.y - RELAY_OUTPUT[f][1], c.z - RELAY_OUTPUT[f][2]);
            if (r.id == world::RELAY_ON && (r.state & 3) == f) power[k] = 15;
        }
    }
    // Relax until nothing rises: every cell takes one less than its strongest neighbour.
    bool changed = true;
    while (changed) {
        changed = false;
        for (size_t k = 0; k < cells.size(); ++k) {
            for (const auto& d : SIGNAL_DIRECTIONS) {
                auto it = index.find(keyOf({cells[k].x + d[0], cells[k].y + d[1], cells[k].z + d[2]}));
                if (it == index.end()) continue;
                // Power only rises and never passes the strongest input, so the loop ends. A lone
                // 15 becomes 14, 13, 12 along a line of dust.
                if (power[it->second] < power[k] - 1) {
                    power[it->second] = power[k] - 1;
                    changed = true;
                }
            }
        }
    }
    for (size_t k = 0; k < cells.size(); ++k) {
        Block b = world.getBlock(cells[k]);
        if ((b.state & 15) == power[k]) continue;
        // Power lives in the low four bits; the upper four are kept.
        b.state = uint8_t((b.state & 0xF0) | power[k]);
        world.setBlockRaw(cells[k], b);
    }
    return int(cells.size());
}

} // namespace

void tick(World& world) {
    tickFluids(world);
    tickSignals(world);
}

// Each layer is visited from the top down and the cells are read live, so fluid written into the
// cell below is handled later in the same pass and can fall a whole shaft in one tick. The drying
// budget is shared by all chunks.
void tickFluids(World& world) {
    int dryBudget = world::FLUID_DRY_CELLS_PER_TICK;
    for (const auto& chunk : chunkList(world)) {
        for (int y = world::CHUNK_HEIGHT - 1; y >= 0; --y) {
            for (int z = 0; z < world::CHUNK_WIDTH; ++z) {
                for (int x = 0; x < world::CHUNK_WIDTH; ++x) {
                    Block c = chunk->getBlock(x, y, z);
                    if (c.id != world::FLUID_RUNNY && c.id != world::FLUID_VISCOUS) continue;
                    glm::ivec3 w{chunk->position.x * 16 + x, y, chunk->position.z * 16 + z};
                    tickFluidCell(world, w, dryBudget);
                }
            }
        }
    }
}

void tickSignals(World& world) {
    int budget = world::SIGNAL_CELLS_PER_TICK;
    // Changes queued before this pass are settled first, so that the relays read dust that is up
    // to date as far as the budget reaches.
    budget -= settleSignalChanges(world, budget);
    for (const auto& chunk : chunkList(world)) {
        for (int x = 0; x < world::CHUNK_WIDTH; ++x) {
            for (int z = 0; z < world::CHUNK_WIDTH; ++z) {
                for (int y = 0; y < world::CHUNK_HEIGHT; ++y) {
                    Block c = chunk->getBlock(x, y, z);
                    if (c.id != world::RELAY_OFF && c.id != world::RELAY_ON) continue;
                    glm::ivec3 w{chunk->position.x * 16 + x, y, chunk->position.z * 16 + z};
                    tickRelay(world, w, c, budget);
                }
            }
        }
    }
}

// Takes changes from the front of the world's own queue until it is empty or the budget is
// reached, and returns the cells spent. The last area is always completed, so the result can
// exceed cellBudget.
int settleSignalChanges(World& world, int cellBudget) {
    int spent = 0;
    std::deque<glm::ivec3>& pending = world.pendingSignalChanges();
    while (!pending.empty() && spent < cellBudget) {
        glm::ivec3 q = pending.front();
        pending.pop_front();
        // A change with no dust around it still costs 1, so a long queue of such entries cannot
        // escape the budget.
        spent += std::max(1, settleAround(world, q));
    }
    return spent;
}

// Only raises dust and never lowers it, and does not write the start cell. From power 16 the
// adjacent dust gets 15, the next 14.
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
            // Dust already as strong is not queued again, which ends the spread in loops; at power
            // 1 the test asks for a value below 0 and nothing follows.
            if (nb.id == world::REDSTONE_DUST && (nb.state & 15) < pw - 1) {
                nb.state = uint8_t((nb.state & 0xF0) | (pw - 1));
                world.setBlockRaw(n, nb);
                queue.emplace_back(n, pw - 1);
            }
        }
    }
}

} // namespace reference
