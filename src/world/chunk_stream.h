// Streamed chunks: the flat ground of a chunk that has no file, and the linking of a finished chunk
// into the world map with the light that crosses its four seams.
// generateFlatChunk and lightLoneChunk run on any thread (it touches only the chunk it is given); linkChunk
// and unlinkChunk run on the main thread, which owns the world.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "world/chunk.h"
#include "world/world.h"

namespace world {

/// Fills an all-air chunk with the start area's flat layers (bedrock 0, stone 1-54, dirt 55-59,
/// grass 60) and the sky light those leave: 15 in every cell above the ground, none in the layers.
/// Leaves the chunk dirty and not unsaved: ground that can be generated again needs no file.
void generateFlatChunk(Chunk& chunk);

/// Lights a chunk as if no other chunk existed: sky light 15 down every column to its first opaque
/// cell and spread from there, block light from the chunk's emitters, nothing entering from outside.
/// The light linkChunk expects of a chunk it links. Any thread (it touches only `chunk`).
void lightLoneChunk(Chunk& chunk);
/// The same over a chunk's cells as one flat array (CHUNK_VOLUME cells in index order).
void lightLoneCells(Block* cells);

/// Spreads sky light from the cells in `sky` and block light from those in `block` (both emptied),
/// with the rules of the world's fills (one level less per step, full sky straight down, opaque cells
/// take none), but only through loaded chunks: a missing chunk takes no light and is not created, so
/// its own link brings the light in later. Returns the number of cells raised. Main thread.
size_t spreadWithinLoaded(World& world, PositionQueue& sky, PositionQueue& block);

/// Light that crosses the seams between a chunk and its loaded side neighbours, applied to the
/// world: wherever a level on one side exceeds the open cell across the seam by more than one, the
/// brighter cell is spread from (sky and block light apart, through loaded chunks only). Both sides must each
/// be lit already as if the other were absent; the world then ends with the light of both having been there
/// from the start. Returns the number of seam cells spread from. Main thread.
size_t spreadAcrossSeams(World& world, int32_t cx, int32_t cz);

/// Inserts `chunk` into the map, spreads the light across its seams and marks dirty the loaded
/// neighbours whose meshes read its border. False (nothing changed) when the position is taken.
bool linkChunk(World& world, std::shared_ptr<Chunk> chunk);

/// Chebyshev distance in chunks: the square rings the loaded area is made of.
inline int32_t chunkDistance(ChunkKey a, ChunkKey b) {
    return std::max(std::abs(a.cx - b.cx), std::abs(a.cz - b.cz));
}

} // namespace world
