// Straightforward world tick: every cell of every chunk through Chunk::getBlock, the fluid's reads
// through World::getBlockOrLoad, every other read through World::getBlock, writes through
// World::setFluidCell / World::setBlockRaw / World::setBlock. Baseline for the differential tests and
// benchmarks of World::tick. Main thread.
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

#include "world/world.h"

namespace reference {

/// tickFluids, then tickSignals.
void tick(world::World& world);
void tickFluids(world::World& world);
void tickSignals(world::World& world);
void propagateSignal(world::World& world, glm::ivec3 start, int32_t power);
/// World::settleSignalChanges: the pending changes, oldest first, each one's dust recomputed.
int settleSignalChanges(world::World& world, int cellBudget);

} // namespace reference
