// Streamed chunks: flat generation, and light across seams. A world whose chunks arrive one by one
// in random orders, leave and come back, with edits near their borders in between, ends cell for
// cell like the same world built all at once. Single-threaded, in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "reference/lighting.h"
#include "world/block_registry.h"
#include "world/chunk_stream.h"
#include "world/world.h"
#include "world_compare.h"

using world::Block;
using world::Chunk;
using world::ChunkKey;
using world::World;

namespace {

const Block STONE{1, 0, 0}, GLOWSTONE{89, 0, 0}, GLASS{20, 0, 0}, LAVA{10, 0, 0}, AIR{};
constexpr int REGION = 2; // chunks -2..2 on both axes
constexpr int EDITED = 1; // edits go into chunks -1..1: their light stays inside the region

class ChunkStreamTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { worldtest::loadBuiltInTable(); }
};

struct Edit {
    glm::ivec3 p;
    Block block;
};

std::shared_ptr<Chunk> flatChunk(int32_t cx, int32_t cz) {
    auto chunk = std::make_shared<Chunk>(cx, cz);
    world::generateFlatChunk(*chunk);
    return chunk;
}

std::shared_ptr<Chunk> copyOf(const Chunk& source) {
    auto chunk = std::make_shared<Chunk>(source.position.x, source.position.z);
    chunk->blocks.copyFrom(source.blocks);
    chunk->recount();
    chunk->unsaved = false;
    chunk->loadedFromFile = true;
    chunk->hasFile = true;
    return chunk;
}

// Edits close to chunk borders: light sources, digs into the ground (sky light pours in), roofs and
// glass over them, removals of earlier light sources.
std::vector<Edit> bordersEdits(uint32_t seed, int count, bool opensCells) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    const int nearBorder[] = {0, 1, 2, 13, 14, 15};
    const Block opening[] = {GLOWSTONE, GLOWSTONE, LAVA, STONE, STONE, GLASS, AIR, AIR, AIR};
    const Block closing[] = {GLOWSTONE, GLOWSTONE, LAVA, STONE, STONE, STONE, GLOWSTONE, LAVA, STONE};
    const Block* blocks = opensCells ? opening : closing;
    std::vector<Edit> edits;
    for (int k = 0; k < count; ++k) {
        int cx = pick(2 * EDITED + 1) - EDITED, cz = pick(2 * EDITED + 1) - EDITED;
        int lx = pick(3) == 0 ? pick(16) : nearBorder[pick(6)];
        int lz = pick(3) == 0 ? pick(16) : nearBorder[pick(6)];
        edits.push_back({{16 * cx + lx, 55 + pick(12), 16 * cz + lz}, blocks[pick(9)]});
    }
    return edits;
}

// The light of the world's cells computed from nothing: full sky down every open column, each light
// source at its level, then the straightforward spread of both. What a world built all at once holds.
void relightFromScratch(World& w) {
    const world::BlockRegistry& registry = world::BlockRegistry::instance();
    world::PositionQueue sky, block;
    for (const auto& [key, chunk] : w.chunks()) {
        for (int i = 0; i < world::CHUNK_LAYER; ++i) {
            bool open = true;
            for (int y = world::CHUNK_HEIGHT - 1; y >= 0; --y) {
                Block& cell = chunk->blocks.writableCell(size_t(i + world::CHUNK_LAYER * y));
                open = open && !registry.get(cell.id).isOpaque;
                uint8_t source = registry.get(cell.id).lightLevel;
                cell.light = uint8_t((open ? 0xF0 : 0) | source);
                glm::ivec3 p{16 * key.cx + (i & 15), y, 16 * key.cz + (i >> 4)};
                // Above the edited levels every cell holds full sky whatever happens below.
                if (open && y < 72) sky.push_back(p);
                if (source > 1) block.push_back(p);
            }
        }
    }
    // Spread by the straightforward forms, not by the spread under test. They load (here: make flat)
    // the chunks the light reaches beyond the region; those go again, so that only the region's cells
    // are compared. Flat ground is solid below the open sky, so nothing they hold flows back in.
    std::set<std::pair<int, int>> region;
    for (const auto& [key, chunk] : w.chunks()) region.insert({key.cx, key.cz});
    reference::propagateSkyLight(w, sky);
    reference::propagateBlockLight(w, block);
    std::vector<ChunkKey> beyond;
    for (const auto& [key, chunk] : w.chunks())
        if (!region.count({key.cx, key.cz})) beyond.push_back(key);
    for (ChunkKey key : beyond) w.removeChunk(key.cx, key.cz);
}

std::vector<ChunkKey> regionKeys() {
    std::vector<ChunkKey> keys;
    for (int32_t cz = -REGION; cz <= REGION; ++cz)
        for (int32_t cx = -REGION; cx <= REGION; ++cx) keys.push_back({cx, cz});
    return keys;
}

bool neighbourhoodLoaded(const World& w, glm::ivec3 p) {
    int32_t cx = world::chunkCoord(p.x), cz = world::chunkCoord(p.z);
    for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx)
            if (!w.findChunk(cx + dx, cz + dz)) return false;
    return true;
}

// Cells and light of every chunk; the flags differ by history and are not compared.
void expectSameCells(const World& streamed, const World& reference) {
    ASSERT_EQ(streamed.chunks().size(), reference.chunks().size());
    for (const auto& [key, ref] : reference.chunks()) {
        SCOPED_TRACE(testing::Message() << "chunk " << key.cx << "," << key.cz);
        const Chunk* mine = streamed.findChunk(key.cx, key.cz);
        ASSERT_NE(mine, nullptr);
        for (int i = 0; i < world::CHUNK_VOLUME; ++i) {
            if (mine->blocks[i] == ref->blocks[i]) continue;
            ADD_FAILURE() << "first differing cell: local (" << (i & 15) << "," << (i >> 8) << ","
                          << ((i >> 4) & 15) << ") streamed id " << mine->blocks[i].id << " light "
                          << int(mine->blocks[i].light) << ", all at once id " << ref->blocks[i].id
                          << " light " << int(ref->blocks[i].light);
            break;
        }
    }
}

TEST_F(ChunkStreamTest, FlatChunkIsTheStartAreaGround) {
    World area;
    area.generateStartArea();
    auto chunk = flatChunk(5, -7);
    const Chunk& startChunk = *area.findChunk(0, 0);
    EXPECT_TRUE(chunk->blocks.sameCells(startChunk.blocks));
    EXPECT_EQ(chunk->topNonAirLayer(), 60);
    EXPECT_EQ(chunk->tickedCount(), 0);
    EXPECT_TRUE(chunk->dirty);
    EXPECT_FALSE(chunk->unsaved) << "generated ground needs no file";
}

TEST_F(ChunkStreamTest, LinkRefusesATakenPositionAndMarksTheNeighbourRing) {
    World w;
    for (ChunkKey key : regionKeys()) ASSERT_TRUE(world::linkChunk(w, flatChunk(key.cx, key.cz)));
    worldtest::clearDirty(w);
    EXPECT_FALSE(world::linkChunk(w, flatChunk(0, 0)));
    auto removed = w.removeChunk(0, 0);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(w.findChunk(0, 0), nullptr);
    EXPECT_TRUE(world::linkChunk(w, removed));
    for (ChunkKey key : regionKeys())
        EXPECT_EQ(w.findChunk(key.cx, key.cz)->dirty, world::chunkDistance(key, {0, 0}) <= 1)
            << key.cx << "," << key.cz;
    EXPECT_EQ(w.chunks().size(), regionKeys().size()) << "flat seams spread nothing, create nothing";
}

// The all-at-once world: every chunk of the region with the cells of edits A and then B, its light
// computed from nothing. The streamed world: the chunks that edits A touched come from their "files"
// (their cells after A, lit from nothing), the others are generated again, so the light A sent
// across a seam into them must come back through the seam. They arrive in a random order, some leave
// and return, and edits B are made in order, with the world's own light updates, as soon as the
// chunks around each are present. (Edits B only place blocks: a cell that an edit opens does not
// take in block light yet, so digs and glass go into edits A, whose light is computed afresh.)
TEST_F(ChunkStreamTest, StreamedInRandomOrdersEqualsBuiltAllAtOnce) {
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        std::vector<Edit> editsA = bordersEdits(seed * 31u, 60, true);
        std::vector<Edit> editsB = bordersEdits(seed * 37u + 5u, 40, false);

        World reference;
        for (ChunkKey key : regionKeys()) world::linkChunk(reference, flatChunk(key.cx, key.cz));
        for (const Edit& e : editsA) reference.setBlockRaw(e.p, e.block);
        relightFromScratch(reference);
        std::map<std::pair<int, int>, std::shared_ptr<Chunk>> files;
        std::set<std::pair<int, int>> touched;
        for (const Edit& e : editsA) touched.insert({world::chunkCoord(e.p.x), world::chunkCoord(e.p.z)});
        for (ChunkKey key : regionKeys())
            if (touched.count({key.cx, key.cz}) || rng() % 4 == 0)
                files[{key.cx, key.cz}] = copyOf(*reference.findChunk(key.cx, key.cz));
        ASSERT_LT(files.size(), regionKeys().size()) << "some chunks must be generated again";
        for (const Edit& e : editsB) reference.setBlockRaw(e.p, e.block);
        relightFromScratch(reference);

        World streamed;
        std::vector<std::shared_ptr<Chunk>> arrivals;
        for (ChunkKey key : regionKeys()) {
            auto file = files.find({key.cx, key.cz});
            arrivals.push_back(file != files.end() ? copyOf(*file->second) : flatChunk(key.cx, key.cz));
        }
        std::shuffle(arrivals.begin(), arrivals.end(), rng);
        size_t nextEdit = 0;
        int departures = 0;
        while (!arrivals.empty() || nextEdit < editsB.size()) {
            if (!arrivals.empty()) {
                ASSERT_TRUE(world::linkChunk(streamed, arrivals.back()));
                arrivals.pop_back();
            }
            // Now and then a chunk leaves with its cells (as its file would keep them) and returns later.
            if (departures < 6 && rng() % 3 == 0 && !streamed.chunks().empty()) {
                auto it = streamed.chunks().begin();
                std::advance(it, ptrdiff_t(rng() % streamed.chunks().size()));
                ChunkKey key = it->first;
                arrivals.insert(arrivals.begin() + ptrdiff_t(rng() % (arrivals.size() + 1)),
                                copyOf(*streamed.removeChunk(key.cx, key.cz)));
                ++departures;
            }
            while (nextEdit < editsB.size() && neighbourhoodLoaded(streamed, editsB[nextEdit].p)) {
                streamed.setBlock(editsB[nextEdit].p, editsB[nextEdit].block);
                ++nextEdit;
            }
            ASSERT_TRUE(!arrivals.empty() || nextEdit == editsB.size()) << "every edit finds its chunks";
        }
        expectSameCells(streamed, reference);
    }
}

// Only what cannot be made again is written: the chunks a save must write are exactly those whose blocks
// changed (their neighbours' light follows from linking), and a world built again from those files and
// regenerated ground ends cell for cell as the one that was saved. Once a chunk has a file, its light
// is in that file, so a change of light alone makes it unsaved too.
TEST_F(ChunkStreamTest, OnlyChunksWhoseBlocksChangedNeedTheirFiles) {
    for (uint32_t seed : {21u, 22u, 23u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        World played;
        for (ChunkKey key : regionKeys()) world::linkChunk(played, flatChunk(key.cx, key.cz));
        for (const auto& entry : played.chunks()) EXPECT_FALSE(entry.second->unsaved) << "ground, linked";
        for (const Edit& e : bordersEdits(seed * 41u, 50, true)) played.setBlock(e.p, e.block);
        std::map<std::pair<int, int>, std::shared_ptr<Chunk>> files;
        for (ChunkKey key : regionKeys()) {
            const Chunk& chunk = *played.findChunk(key.cx, key.cz);
            const auto ground = flatChunk(key.cx, key.cz);
            bool blocksDiffer = false;
            for (int i = 0; i < world::CHUNK_VOLUME && !blocksDiffer; ++i)
                blocksDiffer = chunk.blocks[i].id != ground->blocks[i].id ||
                               chunk.blocks[i].state != ground->blocks[i].state;
            EXPECT_EQ(chunk.unsaved, blocksDiffer) << "chunk " << key.cx << "," << key.cz;
            if (chunk.unsaved) files[{key.cx, key.cz}] = copyOf(chunk);
        }
        ASSERT_LT(files.size(), regionKeys().size()) << "some chunks are ground again";

        World again;
        std::vector<std::shared_ptr<Chunk>> arrivals;
        for (ChunkKey key : regionKeys()) {
            auto file = files.find({key.cx, key.cz});
            arrivals.push_back(file != files.end() ? copyOf(*file->second) : flatChunk(key.cx, key.cz));
        }
        std::shuffle(arrivals.begin(), arrivals.end(), rng);
        for (const auto& chunk : arrivals) ASSERT_TRUE(world::linkChunk(again, chunk));
        expectSameCells(again, played);
        for (const auto& entry : again.chunks()) EXPECT_FALSE(entry.second->unsaved);

        // A light source beside a chunk that has a file: that file's light is out of date now.
        const auto [fileX, fileZ] = files.begin()->first;
        const ChunkKey beside{fileX + 1 <= REGION ? fileX + 1 : fileX - 1, fileZ};
        const int wx = beside.cx > fileX ? 16 * beside.cx : 16 * beside.cx + 15;
        again.setBlock(wx, 61, 16 * fileZ + 8, GLOWSTONE);
        EXPECT_TRUE(again.findChunk(fileX, fileZ)->unsaved) << "its light changed";
    }
}

// Chunks that arrive as bare cells (a host's answers), each lit alone and linked in a random order, end
// with the light of the whole region computed from nothing.
TEST_F(ChunkStreamTest, ChunksLitAloneAndLinkedEqualTheRegionLitAtOnce) {
    for (uint32_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        World reference;
        for (ChunkKey key : regionKeys()) world::linkChunk(reference, flatChunk(key.cx, key.cz));
        for (const Edit& e : bordersEdits(seed * 41u, 80, true)) reference.setBlockRaw(e.p, e.block);
        for (const Edit& e : bordersEdits(seed * 43u, 40, false)) reference.setBlockRaw(e.p, e.block);
        relightFromScratch(reference);
        std::vector<std::shared_ptr<Chunk>> arrivals;
        for (ChunkKey key : regionKeys()) {
            auto chunk = copyOf(*reference.findChunk(key.cx, key.cz));
            for (int i = 0; i < world::CHUNK_VOLUME; ++i)
                chunk->blocks.writableCell(i).light = 0xA5; // nothing kept
            world::lightLoneChunk(*chunk);
            arrivals.push_back(chunk);
        }
        std::shuffle(arrivals.begin(), arrivals.end(), rng);
        World streamed;
        for (const auto& chunk : arrivals) ASSERT_TRUE(world::linkChunk(streamed, chunk));
        expectSameCells(streamed, reference);
    }
}

// Light that a loaded chunk sends over a seam reaches a chunk streamed in beside it, and light the
// new chunk brings reaches back, however the two were lit apart.
TEST_F(ChunkStreamTest, LightCrossesASeamBothWays) {
    // Each chunk lit on its own first: a glowstone on its border, spread through that chunk alone.
    auto litAlone = [](int32_t cx, glm::ivec3 source) {
        World alone;
        world::linkChunk(alone, flatChunk(cx, 0));
        alone.setBlockRaw(source, Block{89, 0x0F, 0});
        world::PositionQueue sky, block{source};
        world::spreadWithinLoaded(alone, sky, block);
        EXPECT_EQ(alone.chunks().size(), 1u) << "a missing chunk takes no light";
        return alone.removeChunk(cx, 0);
    };
    World w;
    world::linkChunk(w, litAlone(0, {15, 65, 8}));
    EXPECT_EQ(w.getBlock(15, 65, 8).blockLight(), 15);
    EXPECT_EQ(w.getBlock(5, 65, 8).blockLight(), 5);
    world::linkChunk(w, litAlone(1, {16, 65, 3}));
    EXPECT_EQ(w.getBlock(16, 65, 8).blockLight(), 14) << "west into the new chunk";
    EXPECT_EQ(w.getBlock(29, 65, 8).blockLight(), 1);
    EXPECT_EQ(w.getBlock(15, 65, 3).blockLight(), 14) << "east into the loaded chunk";
    EXPECT_EQ(w.getBlock(5, 65, 3).blockLight(), 4);
    EXPECT_EQ(w.getBlock(20, 70, 8).skyLight(), 15);
    EXPECT_EQ(w.getBlock(20, 60, 8).blockLight(), 0) << "the ground takes none";
    EXPECT_EQ(w.chunks().size(), 2u);
}

} // namespace
