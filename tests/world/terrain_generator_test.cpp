// The world generator: determinism (orders, threads, pinned hashes), the landscape's rules measured
// over a few hundred chunks of three seeds, whole trees across borders, the start area and its blend.
// Single-threaded except the thread-count comparison, which generates on plain threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "world/chunk_stream.h"
#include "world/noise.h"
#include "world/terrain_generator.h"
#include "world/world.h"
#include "world_compare.h"

using world::Block;
using world::Chunk;
namespace blocks = world::blocks;

namespace {

class TerrainGeneratorTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { worldtest::loadBuiltInTable(); }
};

// FNV-1a over the cells' file bytes (id low, id high, light, state): the same on every machine.
uint64_t cellHash(const Chunk& chunk) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < world::CHUNK_VOLUME; ++i) {
        const Block b = chunk.blocks[size_t(i)];
        const uint8_t bytes[4] = {uint8_t(b.id), uint8_t(b.id >> 8), b.light, b.state};
        for (uint8_t byte : bytes) {
            h ^= byte;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

std::unique_ptr<Chunk> generated(uint64_t seed, int32_t cx, int32_t cz) {
    auto chunk = std::make_unique<Chunk>(cx, cz);
    world::WorldGenerator::terrain(seed).generate(*chunk);
    return chunk;
}

using Area = std::vector<world::ChunkKey>;
Area square(int32_t x0, int32_t z0, int side) {
    Area keys;
    for (int32_t dz = 0; dz < side; ++dz)
        for (int32_t dx = 0; dx < side; ++dx) keys.push_back({x0 + dx, z0 + dz});
    return keys;
}

// Hashes of every chunk of `keys`, generated on `threads` threads in the order given.
std::map<std::pair<int32_t, int32_t>, uint64_t> hashesOf(uint64_t seed, const Area& keys, int threads) {
    std::vector<uint64_t> out(keys.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < keys.size(); i = next++)
            out[i] = cellHash(*generated(seed, keys[i].cx, keys[i].cz));
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    std::map<std::pair<int32_t, int32_t>, uint64_t> byKey;
    for (size_t i = 0; i < keys.size(); ++i) byKey[{keys[i].cx, keys[i].cz}] = out[i];
    return byKey;
}

} // namespace

// --- Determinism ---

TEST_F(TerrainGeneratorTest, SameCellsWhateverTheOrderAndThreadCount) {
    Area keys = square(-6, 2, 6);
    const auto inOrder = hashesOf(77, keys, 1);
    std::mt19937 shuffle(5);
    for (int round = 0; round < 2; ++round) {
        std::shuffle(keys.begin(), keys.end(), shuffle);
        EXPECT_EQ(hashesOf(77, keys, 1), inOrder) << "shuffled order " << round;
        EXPECT_EQ(hashesOf(77, keys, 6), inOrder) << "six threads, round " << round;
    }
    // Another seed is another world.
    EXPECT_NE(hashesOf(78, keys, 2), inOrder);
}

// A change to these is a change of the generator: it needs a new TERRAIN_GENERATOR_VERSION, and worlds
// made with the old one keep it.
TEST_F(TerrainGeneratorTest, PinnedChunkHashes) {
    struct Pin {
        int32_t cx, cz;
        uint64_t hash;
    };
    const Pin pins[] = {
        {4, 0, 0xacf81bafd9cabee1ull},      {-9, 13, 0x3bfce2da714b82f5ull}, {40, -25, 0x45931c4c42ef8606ull},
        {-120, -77, 0x216494afee5ea09aull}, {0, 0, 0x4792c5ebfc812325ull},
    };
    for (const Pin& pin : pins) {
        SCOPED_TRACE(testing::Message() << "chunk " << pin.cx << ", " << pin.cz);
        EXPECT_EQ(cellHash(*generated(20270104, pin.cx, pin.cz)), pin.hash)
            << std::hex << "0x" << cellHash(*generated(20270104, pin.cx, pin.cz));
    }
    EXPECT_EQ(world::TERRAIN_GENERATOR_VERSION, 1);
}

TEST_F(TerrainGeneratorTest, SeedFromText) {
    EXPECT_EQ(world::seedFromText("12345"), 12345u);
    EXPECT_EQ(world::seedFromText(" -1 "), ~uint64_t(0));
    EXPECT_EQ(world::seedFromText("18446744073709551615"), ~uint64_t(0));
    EXPECT_EQ(world::seedFromText("Glück auf"), world::seedFromText("Glück auf"));
    EXPECT_NE(world::seedFromText("Glück auf"), world::seedFromText("Glueck auf"));
    EXPECT_NE(world::seedFromText("12345x"), 12345u);
}

// --- The landscape, over a few hundred chunks ---

namespace {

struct Survey {
    int lowest = 1000, highest = 0;
    size_t carved = 0, openings = 0, lavaCells = 0, snowTops = 0;
    std::map<uint16_t, size_t> ores;
    std::map<uint16_t, int> highestOre;
    std::map<world::Biome, size_t> biomes;
};

// Chunks on a coarse grid over about 3,000 blocks, so every kind of land is met.
Area surveyArea() {
    Area keys;
    for (int32_t gz = -6; gz <= 6; ++gz)
        for (int32_t gx = -6; gx <= 6; ++gx) keys.push_back({gx * 15 + 7, gz * 15 - 3});
    return keys;
}

} // namespace

TEST_F(TerrainGeneratorTest, LandscapeFollowsItsRules) {
    for (uint64_t seed : {uint64_t(1), uint64_t(2), uint64_t(987654321)}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Survey s;
        for (world::ChunkKey key : surveyArea()) {
            auto chunk = generated(seed, key.cx, key.cz);
            for (int z = 0; z < 16; ++z)
                for (int x = 0; x < 16; ++x) {
                    const int32_t wx = 16 * key.cx + x, wz = 16 * key.cz + z;
                    const world::TerrainColumn column = world::terrainColumn(seed, wx, wz);
                    s.lowest = std::min(s.lowest, column.surface);
                    s.highest = std::max(s.highest, column.surface);
                    ++s.biomes[column.biome];
                    auto at = [&](int y) { return chunk->getBlock(x, y, z).id; };
                    ASSERT_EQ(at(0), blocks::BEDROCK);
                    // Every basin under sea level is water up to it, right above its ground.
                    for (int y = column.surface + 1; y <= world::SEA_LEVEL; ++y)
                        ASSERT_EQ(at(y), blocks::WATER) << wx << " " << y << " " << wz;
                    ASSERT_NE(at(world::SEA_LEVEL + 1), blocks::WATER);
                    if (at(column.surface) == 0) ++s.openings;
                    if (at(column.surface) == blocks::SNOW) ++s.snowTops;
                    for (int y = 1; y < column.surface; ++y) {
                        const uint16_t id = at(y);
                        if (id == 0) ++s.carved;
                        if (id == blocks::LAVA) {
                            ++s.lavaCells;
                            ASSERT_LE(y, world::LAVA_LEVEL);
                        }
                        if (id == blocks::COAL_ORE || id == blocks::IRON_ORE || id == blocks::GOLD_ORE ||
                            id == blocks::DIAMOND_ORE) {
                            ++s.ores[id];
                            s.highestOre[id] = std::max(s.highestOre[id], y);
                        }
                    }
                }
        }
        EXPECT_LT(s.lowest, world::SEA_LEVEL - 10);
        EXPECT_GT(s.highest, 150);
        EXPECT_GT(s.carved, 10000u) << "caves";
        EXPECT_GT(s.openings, 20u) << "caves reaching the surface";
        EXPECT_GT(s.lavaCells, 50u);
        EXPECT_GT(s.snowTops, 100u);
        for (world::Biome biome :
             {world::Biome::Ocean, world::Biome::Beach, world::Biome::Plains, world::Biome::Forest,
              world::Biome::Desert, world::Biome::Snowy, world::Biome::Mountains})
            EXPECT_GT(s.biomes[biome], 200u) << "biome " << int(biome);
        // Coal is commonest, diamond rarest, each within its levels.
        EXPECT_GT(s.ores[blocks::COAL_ORE], s.ores[blocks::IRON_ORE]);
        EXPECT_GT(s.ores[blocks::IRON_ORE], s.ores[blocks::GOLD_ORE]);
        EXPECT_GT(s.ores[blocks::GOLD_ORE], s.ores[blocks::DIAMOND_ORE]);
        EXPECT_GT(s.ores[blocks::DIAMOND_ORE], 0u);
        EXPECT_LE(s.highestOre[blocks::COAL_ORE], 132);
        EXPECT_LE(s.highestOre[blocks::IRON_ORE], 64);
        EXPECT_LE(s.highestOre[blocks::GOLD_ORE], 32);
        EXPECT_LE(s.highestOre[blocks::DIAMOND_ORE], 15);
    }
}

TEST_F(TerrainGeneratorTest, TreesAreWholeAcrossChunkBorders) {
    // A forest: find a chunk with trees near its borders, then check every cell of every tree that
    // touches it against the ground generated without trees, in the chunk that holds the cell.
    const uint64_t seed = 2;
    // The three chunks with the most trees in a stretch of land.
    std::vector<std::pair<size_t, world::ChunkKey>> byTrees;
    for (world::ChunkKey key : square(-40, -40, 12))
        byTrees.push_back(
            {world::treesAround(seed, key.cx * 7, key.cz * 7).size(), {key.cx * 7, key.cz * 7}});
    std::sort(byTrees.begin(), byTrees.end(), [](auto& a, auto& b) { return a.first > b.first; });
    size_t checkedTrees = 0, crossingTrees = 0;
    for (int i = 0; i < 3; ++i) {
        const world::ChunkKey centre = byTrees[size_t(i)].second;
        std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Chunk>> full, bare;
        auto chunkOf = [&](auto& cache, int32_t cx, int32_t cz, bool trees) -> Chunk& {
            auto& slot = cache[{cx, cz}];
            if (!slot) {
                slot = std::make_unique<Chunk>(cx, cz);
                world::generateTerrainChunk(seed, *slot, world::TerrainParts{true, true, trees});
            }
            return *slot;
        };
        for (const world::TreePlan& tree : world::treesAround(seed, centre.cx, centre.cz)) {
            ++checkedTrees;
            std::set<std::pair<int32_t, int32_t>> chunksTouched;
            std::map<std::tuple<int32_t, int32_t, int32_t>, uint16_t> cells;
            world::forEachTreeCell(tree, [&](int32_t x, int32_t y, int32_t z, uint16_t id) {
                uint16_t& planned = cells[{x, y, z}];
                if (planned != blocks::OAK_LOG) planned = id;
            });
            for (const auto& [pos, id] : cells) {
                const auto [x, y, z] = pos;
                const int32_t cx = world::chunkCoord(x), cz = world::chunkCoord(z);
                chunksTouched.insert({cx, cz});
                const uint16_t ground = chunkOf(bare, cx, cz, false).getBlock(x & 15, y, z & 15).id;
                const uint16_t got = chunkOf(full, cx, cz, true).getBlock(x & 15, y, z & 15).id;
                if (ground != 0) {
                    ASSERT_EQ(got, ground) << "the ground stays where a tree reaches it";
                } else if (id == blocks::OAK_LOG) {
                    ASSERT_EQ(got, blocks::OAK_LOG) << x << " " << y << " " << z;
                } else {
                    ASSERT_TRUE(got == blocks::OAK_LEAF || got == blocks::OAK_LOG)
                        << x << " " << y << " " << z;
                }
            }
            crossingTrees += chunksTouched.size() > 1;
        }
    }
    EXPECT_GT(checkedTrees, 20u);
    EXPECT_GT(crossingTrees, 5u);
}

// --- The start area and its blend ---

TEST_F(TerrainGeneratorTest, StartAreaIsTheDesignedFlatGround) {
    world::World designed;
    designed.generateStartArea();
    for (int32_t cx = -3; cx <= 3; ++cx)
        for (int32_t cz = -3; cz <= 3; ++cz) {
            SCOPED_TRACE(testing::Message() << "chunk " << cx << ", " << cz);
            auto chunk = generated(99, cx, cz);
            const Chunk& flat = *designed.findChunk(cx, cz);
            ASSERT_TRUE(chunk->blocks.sameCells(flat.blocks));
        }
}

TEST_F(TerrainGeneratorTest, BlendRingMeetsTheStartAreaWithoutSteps) {
    for (uint64_t seed : {uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(20270104)}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // Around the area at distances 1 .. 4 (square rings, the blend's inner edge): the first ring is
        // at grass level, and no neighbouring columns there differ by more than one cell.
        auto surface = [&](int32_t x, int32_t z) { return world::terrainColumn(seed, x, z).surface; };
        for (int ring = 1; ring <= 4; ++ring) {
            const int32_t lo = -48 - ring, hi = 63 + ring;
            for (int32_t t = lo; t <= hi; ++t) {
                for (auto [x, z] : {std::pair{t, lo}, std::pair{t, hi}, std::pair{lo, t}, std::pair{hi, t}}) {
                    const int here = surface(x, z);
                    if (ring == 1) {
                        ASSERT_EQ(here, 60) << x << " " << z;
                    }
                    ASSERT_LE(std::abs(here - surface(x + 1, z)), 1) << x << " " << z;
                    ASSERT_LE(std::abs(here - surface(x, z + 1)), 1) << x << " " << z;
                }
            }
        }
    }
}

TEST_F(TerrainGeneratorTest, GeneratedLandLeavesTheTickIdle) {
    // Seas, lava pools and forests hold nothing the world tick acts on.
    world::World w;
    for (world::ChunkKey key : square(20, 20, 4)) {
        auto chunk = std::make_shared<Chunk>(key.cx, key.cz);
        world::WorldGenerator::terrain(1).generate(*chunk);
        EXPECT_EQ(chunk->tickedCount(), 0);
        world::linkChunk(w, chunk);
    }
    std::vector<Block> before;
    for (const auto& [key, chunk] : w.chunks()) {
        const std::vector<Block> cells = chunk->blocks.toVector();
        before.insert(before.end(), cells.begin(), cells.end());
    }
    w.tick();
    std::vector<Block> after;
    for (const auto& [key, chunk] : w.chunks()) {
        const std::vector<Block> cells = chunk->blocks.toVector();
        after.insert(after.end(), cells.begin(), cells.end());
    }
    EXPECT_TRUE(before == after);
}
