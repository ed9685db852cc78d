// Straightforward chunk mesher: every cell of the chunk through Chunk::getBlock and every neighbour
// through World::getBlock, in the list's order. Baseline for the differential tests and benchmarks.
// Main thread (it reads the live world).
#pragma once

#include <vector>

#include "world/chunk.h"
#include "world/chunk_vertex.h"
#include "world/world.h"

namespace reference {

/// The chunk's triangle list, computed literally from the world as it is now.
std::vector<world::ChunkVertex> buildChunkMesh(const world::Chunk& chunk, const world::World& world);

} // namespace reference
