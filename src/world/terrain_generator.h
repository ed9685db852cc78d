// The world generator: a chunk's ground from the world's seed and the chunk's position alone.
// Flat worlds repeat the start area's layers; terrain worlds have seas, hills, mountains, biomes, caves,
// ores and trees. Any thread: every function here reads only its arguments and writes only the chunk
// it is given, so loaders generate side by side, in any order, with identical results.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "world/block.h"
#include "world/chunk.h"

namespace world {

/// Highest cell of the seas: every column whose ground lies below it is water up to here.
inline constexpr int SEA_LEVEL = 58;
/// Carved cells at or below this level hold still lava instead of air.
inline constexpr int LAVA_LEVEL = 10;
/// The version of the terrain shapes. Another number means other chunks for the same seed; a world
/// keeps the version it was made with.
inline constexpr int TERRAIN_GENERATOR_VERSION = 1;
/// Terrain meets the start area's grass (level 60) within this many blocks of its border.
inline constexpr int START_BLEND_BLOCKS = 56;

/// Block ids the generator writes (the built-in table's).
namespace blocks {
inline constexpr uint16_t STONE = 1, GRASS = 2, DIRT = 3, BEDROCK = 7, WATER = STILL_WATER, LAVA = STILL_LAVA,
                          SAND = 12, GRAVEL = 13, GOLD_ORE = 14, IRON_ORE = 15, COAL_ORE = 16, OAK_LOG = 17,
                          OAK_LEAF = 18, SANDSTONE = 24, DIAMOND_ORE = 56, SNOW = 80;
} // namespace blocks

enum class Biome : uint8_t { Ocean, Beach, Plains, Forest, Desert, Snowy, Mountains };

/// True for the 49 chunks of the start area (-3 .. 3 on both axes), which every generator makes flat.
inline bool inStartArea(int32_t cx, int32_t cz) {
    return cx >= -3 && cx <= 3 && cz >= -3 && cz <= 3;
}

/// What generates the ground of chunks that have no file.
struct WorldGenerator {
    enum class Kind : uint8_t { Flat, Terrain };
    Kind kind = Kind::Flat;
    uint64_t seed = 0;
    int version = TERRAIN_GENERATOR_VERSION;

    static WorldGenerator flat() { return {}; }
    static WorldGenerator terrain(uint64_t seed) { return {Kind::Terrain, seed, TERRAIN_GENERATOR_VERSION}; }

    /// "flat" or "terrain", as world.dat names it.
    const char* name() const { return kind == Kind::Flat ? "flat" : "terrain"; }

    /// Fills an all-air chunk with its ground and lights it alone (lightLoneChunk), as linkChunk
    /// expects. Leaves it dirty and not unsaved (generated ground needs no file). Any thread.
    void generate(Chunk& chunk) const;
};

/// What a column of a terrain world looks like before caves and trees.
struct TerrainColumn {
    int surface = 0; // level of the top ground cell
    Biome biome = Biome::Plains;
    uint16_t top = 0;         // the surface cell's block
    bool caveOpening = false; // caves may break through the surface here
};

/// The column at world (x, z) of the terrain of `seed`.
TerrainColumn terrainColumn(uint64_t seed, int32_t x, int32_t z);

/// Which parts of the terrain generateTerrainChunk writes (tests switch some off).
struct TerrainParts {
    bool caves = true;
    bool ores = true;
    bool trees = true;
    bool light = false; // and lights the chunk alone (lightLoneChunk) before its cells go into sections
};

/// The terrain of `seed` in an all-air chunk, at the chunk's position: cells only, no light unless
/// `parts.light`. Start
/// area chunks get the designed flat layers. Recounts the chunk; leaves it dirty and not unsaved.
void generateTerrainChunk(uint64_t seed, Chunk& chunk, TerrainParts parts = {});

/// One tree of the scatter: its trunk's foot (world cell above the ground) and its shape.
struct TreePlan {
    int32_t x = 0, y = 0, z = 0;
    int trunkHeight = 0;
    int shape = 0; // 0 small round crown, 1 tall narrow crown, 2 broad crown
    uint64_t hash = 0;
};

/// Every tree whose cells may reach into chunk (cx, cz).
std::vector<TreePlan> treesAround(uint64_t seed, int32_t cx, int32_t cz);

/// The cells of `tree`: logs, then leaves, as (world x, y, z, block id). Logs take any cell that holds
/// air or leaves; leaves only air.
void forEachTreeCell(const TreePlan& tree,
                     const std::function<void(int32_t, int32_t, int32_t, uint16_t)>& cell);

/// A seed from a world.seed text: the number when it is a decimal 64-bit integer, else a hash of the
/// text (the same text always gives the same seed, on every machine).
uint64_t seedFromText(const std::string& text);

} // namespace world
