// The part of space the world can hold, and the roads from a position to its cell and chunk that stay
// inside it for any float, NaN and infinities included. Pure functions; any thread.
//
// Why this border: positions are 32-bit floats (the player file stores them so, and so do the camera,
// the collision box and the wire). Below 2^15 a float still resolves 2^-9 of a block, finer than the
// collision's contact tolerance of 1e-3 block, so every box test and sweep works as it does at the
// origin; from 2^15 on, x - 1e-3 rounds back to x and a box touching a wall would count as inside it.
// 65,536 blocks across (4,096 chunks) in each direction is two hours of walking from the centre to
// the border. Chunks beyond it are never loaded, generated or written: the player is held at the
// border like at any chunk that is not loaded.
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

#include "world/chunk.h"
#include "world/world.h"

namespace world {

/// Horizontal extent: cells x and z in [-WORLD_BORDER_BLOCKS, WORLD_BORDER_BLOCKS), chunks in
/// [-WORLD_BORDER_CHUNKS, WORLD_BORDER_CHUNKS).
inline constexpr int32_t WORLD_BORDER_BLOCKS = 32768;
inline constexpr int32_t WORLD_BORDER_CHUNKS = WORLD_BORDER_BLOCKS / CHUNK_WIDTH;
/// Vertical extent of positions (cells keep their 0..383): a player may fly above the top layer up to
/// the ceiling; below the floor nothing can be.
inline constexpr float WORLD_FLOOR_Y = -64.0f;
inline constexpr float WORLD_CEILING_Y = float(CHUNK_HEIGHT + 128);

/// Finite, x and z inside the border, y between floor and ceiling.
bool positionInsideLimits(glm::vec3 p);
/// The nearest position inside the limits; a NaN component becomes `fallback`'s.
glm::vec3 clampIntoLimits(glm::vec3 p, glm::vec3 fallback);
/// A chunk of the world: both coordinates inside the border.
bool chunkInsideLimits(ChunkKey key);

/// floor(v) for cell arithmetic that never overflows: v is first clamped to one cell beyond the
/// border on either side (infinities too), NaN gives 0. Equal to floor(v) for every v that lies in
/// [-WORLD_BORDER_BLOCKS - 1, WORLD_BORDER_BLOCKS + 1).
int32_t cellCoord(float v);
/// The chunk column a position lies in, through cellCoord.
inline ChunkKey chunkAt(float x, float z) {
    return {chunkCoord(cellCoord(x)), chunkCoord(cellCoord(z))};
}

} // namespace world
