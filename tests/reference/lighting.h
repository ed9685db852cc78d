// Straightforward lighting and start area: every cell read goes through World::getBlockOrLoad, every
// write through World::setBlockRaw. The baseline that the fast forms in src/world must match cell for cell.
// Main thread (tests and benchmarks).
#pragma once

#include <cstdint>

#include "world/world.h"

namespace reference {

void initChunkSkyLight(world::World& world, int32_t cx, int32_t cz);
void propagateSkyLight(world::World& world, world::PositionQueue& queue);
void addBlockLight(world::World& world, glm::ivec3 p, uint8_t level);
void removeBlockLight(world::World& world, glm::ivec3 p);
void propagateBlockLight(world::World& world, world::PositionQueue& queue);
/// Removes the sky light that passed through p (sky level `level` before the edit) and refills.
void removeSkyLight(world::World& world, glm::ivec3 p, uint8_t level);
/// Lets sky light flow into p from its six neighbours.
void spreadSkyInto(world::World& world, glm::ivec3 p);
/// Lets block light flow into p from its six neighbours.
void spreadBlockInto(world::World& world, glm::ivec3 p);
/// World::setBlock: write the cell, then the block-light steps, then sky light following the edit.
void setBlock(world::World& world, int32_t x, int32_t y, int32_t z, world::Block block);
/// World::generateStartArea: flat layers into chunks without a saved file, saved rim chunks loaded,
/// then sky light of all 49.
void generateStartArea(world::World& world);
/// World::createFlatChunk: the flat layers (unless the chunk came from a file), then its sky light.
void createFlatChunk(world::World& world, int32_t cx, int32_t cz);

} // namespace reference
