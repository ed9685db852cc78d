// Tests of the chunk mesher: the expected cases on the start area and on hand-built cells, and the
// fast mesher against the straightforward one (byte-identical lists) on the start area and on random
// chunks. Single-threaded; worlds live in memory only.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "reference/mesher.h"
#include "world/block_registry.h"
#include "world/mesher.h"
#include "world/world.h"

using world::Block;
using world::BlockRegistry;
using world::ChunkVertex;

namespace {

constexpr int POS_X = 0, NEG_X = 1, POS_Y = 2, NEG_Y = 3, POS_Z = 4, NEG_Z = 5;

class MesherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BlockRegistry::instance().reset();
        BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
    }
    static uint16_t id(const char* name) {
        int found = BlockRegistry::instance().findId(name);
        EXPECT_GE(found, 0) << name;
        return uint16_t(found);
    }
    world::VertexList meshAt(int32_t cx, int32_t cz) {
        return world::buildChunkMesh(*w.getOrCreateChunk(cx, cz), w);
    }

    world::World w;
};

bool sameBytes(std::span<const ChunkVertex> a, std::span<const ChunkVertex> b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(ChunkVertex)) == 0);
}

// The tile a face's texture coordinates lie in, or -1 when they do not fit one tile.
int tileOf(const ChunkVertex* face) {
    float minU = 1, minV = 1, maxU = 0, maxV = 0;
    for (int i = 0; i < 6; ++i) {
        minU = std::min(minU, face[i].texCoord[0]);
        maxU = std::max(maxU, face[i].texCoord[0]);
        minV = std::min(minV, face[i].texCoord[1]);
        maxV = std::max(maxV, face[i].texCoord[1]);
    }
    int column = int(minU * 16.0f + 0.5f), row = int(minV * 16.0f + 0.5f);
    if (maxU != float(column + 1) / 16.0f || maxV != float(row + 1) / 16.0f) return -1;
    return column + 16 * row;
}

// --- Start area ---

TEST_F(MesherTest, CentreChunkOfStartAreaHasTopAndBottomFacesOnly) {
    w.generateStartArea();
    world::VertexList vertices = meshAt(0, 0);
    ASSERT_EQ(vertices.size(), 3072u);
    int tops = 0, bottoms = 0;
    for (size_t f = 0; f < vertices.size(); f += 6) {
        const ChunkVertex* v = &vertices[f];
        bool flatTop = true, flatBottom = true;
        for (int i = 0; i < 6; ++i) {
            flatTop = flatTop && v[i].pos[1] == 61.0f;
            flatBottom = flatBottom && v[i].pos[1] == 0.0f;
        }
        tops += flatTop;
        bottoms += flatBottom;
        if (flatTop) {
            // Open ground away from the rim: unoccluded and in full sky light.
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(v[i].ao, 3u);
                EXPECT_EQ(v[i].light[0], 1.0f);
                EXPECT_EQ(v[i].light[1], 0.0f);
            }
        }
    }
    EXPECT_EQ(tops, 256);
    EXPECT_EQ(bottoms, 256);
}

TEST_F(MesherTest, RimChunksShowSidesTowardsTheAirAround) {
    w.generateStartArea();
    struct Row {
        int32_t cx, cz;
        std::vector<std::pair<int, float>> openSides; // (axis, constant coordinate)
    };
    const Row rows[] = {
        {3, 0, {{0, 16.0f}}},
        {-3, 0, {{0, 0.0f}}},
        {0, 3, {{2, 16.0f}}},
        {0, -3, {{2, 0.0f}}},
        {3, -3, {{0, 16.0f}, {2, 0.0f}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("chunk " + std::to_string(row.cx) + "," + std::to_string(row.cz));
        world::VertexList vertices = meshAt(row.cx, row.cz);
        ASSERT_EQ(vertices.size(), 3072u + row.openSides.size() * 16 * 61 * 6);
        for (auto [axis, coordinate] : row.openSides) {
            std::array<int, 61> perLevel{};
            for (size_t f = 0; f < vertices.size(); f += 6) {
                const ChunkVertex* v = &vertices[f];
                bool onSide = true;
                float low = v[0].pos[1];
                for (int i = 0; i < 6; ++i) {
                    onSide = onSide && v[i].pos[axis] == coordinate;
                    low = std::min(low, v[i].pos[1]);
                }
                if (onSide) ++perLevel[size_t(low)];
            }
            for (int y = 0; y <= 60; ++y) EXPECT_EQ(perLevel[size_t(y)], 16) << "level " << y;
        }
    }
}

TEST_F(MesherTest, AllAirChunkHasNoVertices) {
    EXPECT_TRUE(meshAt(0, 0).empty());
    w.generateStartArea();
    EXPECT_TRUE(meshAt(5, 5).empty()); // never created by the start area
    EXPECT_TRUE(meshAt(4, 0).empty()); // created by the sky-light spread, all air
}

// --- Single cells ---

TEST_F(MesherTest, GrassTopUsesTileZeroAndSidesTileThree) {
    w.setBlockRaw(5, 10, 5, Block{id("grass"), 0, 0});
    world::VertexList vertices = meshAt(0, 0);
    ASSERT_EQ(vertices.size(), 36u);
    const int expected[6] = {3, 3, 0, 2, 3, 3};
    for (int face = 0; face < 6; ++face) {
        SCOPED_TRACE("face " + std::to_string(face));
        EXPECT_EQ(tileOf(&vertices[size_t(face) * 6]), expected[face]);
    }
    for (int i = 0; i < 6; ++i) {
        const ChunkVertex& v = vertices[size_t(POS_Y) * 6 + size_t(i)];
        EXPECT_GE(v.texCoord[0], 0.0f);
        EXPECT_LE(v.texCoord[0], 1.0f / 16.0f);
        EXPECT_GE(v.texCoord[1], 0.0f);
        EXPECT_LE(v.texCoord[1], 1.0f / 16.0f);
    }
}

// Leaves stay cubes of this mesher (glass and water are the detail mesher's: see its tests).
TEST_F(MesherTest, AdjacentTransparentCellsBothDrawTheirSharedFace) {
    for (const char* name : {"oak_leaf"}) {
        SCOPED_TRACE(name);
        world::World local;
        local.setBlockRaw(3, 20, 3, Block{id(name), 0, 0});
        local.setBlockRaw(4, 20, 3, Block{id(name), 0, 0});
        EXPECT_EQ(world::buildChunkMesh(*local.getOrCreateChunk(0, 0), local).size(), 12u * 6);
    }
    // Opaque neighbours hide the shared face on both sides.
    w.setBlockRaw(3, 20, 3, Block{id("stone"), 0, 0});
    w.setBlockRaw(4, 20, 3, Block{id("stone"), 0, 0});
    EXPECT_EQ(meshAt(0, 0).size(), 10u * 6);
}

TEST_F(MesherTest, StateEightOrMoreDrawsAllFacesOfAHalfBlock) {
    // A stone cell buried in stone shows nothing; with state 0x08 it is a lower half with six faces.
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz) w.setBlockRaw(5 + dx, 30 + dy, 5 + dz, Block{id("stone"), 0, 0});
    auto buriedFaces = [&] {
        world::VertexList v = meshAt(0, 0);
        size_t count = 0;
        for (size_t f = 0; f < v.size(); f += 6) {
            bool inside = true;
            for (int i = 0; i < 6; ++i)
                inside = inside && v[f + size_t(i)].pos[0] > 5.0f - 0.01f &&
                         v[f + size_t(i)].pos[0] < 6.01f && v[f + size_t(i)].pos[2] > 4.99f &&
                         v[f + size_t(i)].pos[2] < 6.01f && v[f + size_t(i)].pos[1] >= 30.0f &&
                         v[f + size_t(i)].pos[1] <= 30.5f;
            count += inside;
        }
        return std::pair<size_t, size_t>{count, v.size()};
    };
    EXPECT_EQ(buriedFaces().second, 9u * 6 * 6); // the outer faces of the 3 x 3 x 3 cube
    w.setBlockRaw(5, 30, 5, Block{id("stone"), 0, 0x08});
    auto [inside, total] = buriedFaces();
    EXPECT_EQ(inside, 6u);
    EXPECT_EQ(total, 9u * 6 * 6 + 36u);
}

TEST_F(MesherTest, AxisBitsChooseTheTopTile) {
    struct Row {
        uint8_t state;
        int tiles[6];
    };
    const Row rows[] = {
        {0x00, {20, 20, 21, 21, 20, 20}}, // upright log: rings on top and bottom
        {0x40, {21, 21, 20, 20, 20, 20}}, // along x
        {0x80, {20, 20, 20, 20, 21, 21}}, // along z
        {0xC0, {20, 20, 21, 21, 20, 20}}, // axis 3 behaves as upright
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("state " + std::to_string(row.state));
        world::World local;
        local.setBlockRaw(1, 1, 1, Block{id("oak_log"), 0, row.state});
        world::VertexList v = world::buildChunkMesh(*local.getOrCreateChunk(0, 0), local);
        ASSERT_EQ(v.size(), 36u);
        for (int face = 0; face < 6; ++face) EXPECT_EQ(tileOf(&v[size_t(face) * 6]), row.tiles[face]) << face;
    }
}

TEST_F(MesherTest, UnknownIdIsDrawnWithItsOwnTileAndHidesWhatItCovers) {
    w.setBlockRaw(2, 5, 2, Block{200, 0, 0});
    w.setBlockRaw(3, 5, 2, Block{id("stone"), 0, 0});
    world::VertexList v = meshAt(0, 0);
    // 200 is no table block: an opaque cube with the unknown tile, so the face between it and the
    // stone is drawn by neither.
    ASSERT_EQ(v.size(), 10u * 6);
    int unknownFaces = 0, stoneFaces = 0;
    for (size_t face = 0; face < 10; ++face) {
        const int tile = tileOf(&v[face * 6]);
        unknownFaces += tile == world::UNKNOWN_BLOCK_TILE;
        stoneFaces += tile == 1;
    }
    EXPECT_EQ(unknownFaces, 5);
    EXPECT_EQ(stoneFaces, 5);
}

TEST_F(MesherTest, ShapesAndSlopesLowerTheirCorners) {
    // Expected y offset of each corner (kx, ky, kz) of the top face; -1 = unchanged (ky).
    struct Row {
        const char* name;
        uint8_t state;
        bool (*lowered)(float kx, float ky, float kz);
    };
    const Row rows[] = {
        {"full", 0x00, [](float, float, float) { return false; }},
        {"lower half", 0x08, [](float, float ky, float) { return ky > 0; }},
        {"slope 0", 0x18, [](float, float ky, float kz) { return ky > 0.5f && kz > 0.5f; }},
        {"slope 1", 0x19, [](float, float ky, float kz) { return ky > 0.5f && kz < 0.5f; }},
        {"slope 2", 0x1A, [](float kx, float ky, float) { return ky > 0.5f && kx < 0.5f; }},
        {"slope 3", 0x1B, [](float kx, float ky, float) { return ky > 0.5f && kx > 0.5f; }},
        {"slope 4", 0x1C, [](float, float, float) { return false; }},
        {"slope drawn full", 0x38, [](float, float, float) { return false; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        world::World local;
        local.setBlockRaw(4, 7, 9, Block{id("stone"), 0, row.state});
        world::VertexList v = world::buildChunkMesh(*local.getOrCreateChunk(0, 0), local);
        ASSERT_EQ(v.size(), 36u);
        for (const ChunkVertex& vertex : v) {
            float kx = vertex.pos[0] - 4.0f, kz = vertex.pos[2] - 9.0f;
            float ky = vertex.pos[1] - 7.0f;
            ASSERT_TRUE(ky == 0.0f || ky == 0.5f || ky == 1.0f);
            if (ky == 0.5f) {
                // Only corners the shape lowers sit at half height; their unshaped ky was 1.
                EXPECT_TRUE(row.lowered(kx, 1.0f, kz)) << kx << "," << kz;
            } else if (ky == 1.0f) {
                EXPECT_FALSE(row.lowered(kx, 1.0f, kz)) << kx << "," << kz;
            }
        }
    }
    // Upper half: the bottom corners rise to 0.5, the top ones stay.
    w.setBlockRaw(0, 3, 0, Block{id("stone"), 0, 0x10});
    for (const ChunkVertex& vertex : meshAt(0, 0)) EXPECT_GE(vertex.pos[1], 3.5f);
}

TEST_F(MesherTest, OcclusionAndLightSampleTheCellsAboveTheFace) {
    // A stone cell whose top face looks at: (1,11,0) and (0,11,1) occluding (state >= 8), and light
    // bytes on the cells above.
    w.setBlockRaw(0, 10, 0, Block{id("stone"), 0, 0});
    w.setBlockRaw(1, 11, 0, Block{id("glass"), 0, 0x08});
    w.setBlockRaw(0, 11, 1, Block{id("glass"), 0, 0x10});
    w.setBlockRaw(0, 11, 0, Block{0, 0xF0, 0});  // sky 15
    w.setBlockRaw(1, 11, 1, Block{0, 0x03, 0});  // block light 3
    w.setBlockRaw(-1, 11, 0, Block{0, 0x21, 0}); // sky 2, block 1 (in the neighbouring chunk)
    world::VertexList v = meshAt(0, 0);
    const ChunkVertex* top = nullptr;
    for (size_t f = 0; f < v.size(); f += 6)
        if (v[f].pos[1] == 11.0f && v[f + 2].pos[1] == 11.0f && v[f].pos[0] <= 1.0f && v[f].pos[2] <= 1.0f &&
            v[f + 1].pos[1] == 11.0f)
            top = top ? top : &v[f];
    ASSERT_NE(top, nullptr);
    for (int i = 0; i < 6; ++i) {
        float kx = top[i].pos[0], kz = top[i].pos[2];
        SCOPED_TRACE("corner " + std::to_string(kx) + "," + std::to_string(kz));
        // Corner (kx, kz) samples the cells at x - 1 or x + 1 and z - 1 or z + 1 towards it.
        uint32_t ao = 3;
        int sky = 15, blockLight = 0;
        if (kx == 1 && kz == 1) {
            ao = 0; // both sides occlude
            blockLight += 3;
        } else if (kx == 1 || kz == 1) {
            ao = 2; // one side occludes, the other and the diagonal do not
        }
        if (kx == 0) {
            sky += 2; // the lit cell in the neighbouring chunk
            blockLight += 1;
        }
        EXPECT_EQ(top[i].ao, ao);
        EXPECT_EQ(top[i].light[0], float(sky) / 60.0f);
        EXPECT_EQ(top[i].light[1], float(blockLight) / 60.0f);
    }
}

// --- Fast against straightforward ---

TEST_F(MesherTest, MatchesStraightforwardFormOnTheStartArea) {
    w.generateStartArea();
    const std::pair<int32_t, int32_t> keys[] = {{0, 0},   {1, -2}, {3, 0}, {0, -3},
                                                {-3, -3}, {3, 3},  {4, 0}, {4, 4}};
    for (auto [cx, cz] : keys) {
        SCOPED_TRACE("chunk " + std::to_string(cx) + "," + std::to_string(cz));
        const world::Chunk& chunk = *w.getOrCreateChunk(cx, cz);
        EXPECT_TRUE(sameBytes(world::buildChunkMesh(chunk, w), reference::buildChunkMesh(chunk, w)));
    }
}

TEST_F(MesherTest, RecycledListsAreRewrittenWhole) {
    // Recycled lists are not cleared before the next mesh writes into them: every vertex of the new
    // list must be written, whatever the old storage held. Lists larger than needed, filled with a
    // byte pattern, are handed back; meshes of several sizes taken from them match the straightforward
    // form, and a list that is still in use is never handed out again.
    w.generateStartArea();
    const std::pair<int32_t, int32_t> keys[] = {{0, 0}, {3, 0}, {4, 4}, {-3, -3}, {0, 0}};
    for (int round = 0; round < 2; ++round) {
        for (int n = 0; n < 3; ++n) {
            world::VertexList stale(size_t(4000 + 3000 * n));
            std::memset(static_cast<void*>(stale.data()), 0xA5 + n, stale.size() * sizeof(ChunkVertex));
            world::recycleMeshVertices(std::move(stale));
        }
        std::vector<world::VertexList> held;
        for (auto [cx, cz] : keys) {
            SCOPED_TRACE("round " + std::to_string(round) + " chunk " + std::to_string(cx) + "," +
                         std::to_string(cz));
            const world::Chunk& chunk = *w.getOrCreateChunk(cx, cz);
            held.push_back(world::buildChunkMesh(chunk, w));
            EXPECT_TRUE(sameBytes(held.back(), reference::buildChunkMesh(chunk, w)));
            for (size_t i = 0; i + 1 < held.size(); ++i) {
                if (!held[i].empty()) {
                    EXPECT_NE(held[i].data(), held.back().data());
                }
            }
        }
        for (world::VertexList& list : held) world::recycleMeshVertices(std::move(list));
    }
}

TEST_F(MesherTest, SideTexturesStandUprightAndTopsKeepTheirOrientation) {
    // Tile-local (U, V) of every vertex by its corner (kx, ky, kz) in the cell. On the four sides V
    // rises with y and U runs to the right seen from outside; top and bottom keep one shared list.
    w.setBlockRaw(5, 10, 5, Block{id("grass"), 0, 0});
    world::VertexList vertices = meshAt(0, 0);
    ASSERT_EQ(vertices.size(), 36u);
    using Rule = float (*)(float kx, float ky, float kz, int vertex);
    struct Row {
        const char* name;
        int face;
        Rule u, v;
    };
    static constexpr float SHARED_U[6] = {1, 1, 0, 0, 0, 1}, SHARED_V[6] = {0, 1, 1, 1, 0, 0};
    const Row rows[] = {
        {"+x", POS_X, [](float, float, float kz, int) { return 1 - kz; },
         [](float, float ky, float, int) { return ky; }},
        {"-x", NEG_X, [](float, float, float kz, int) { return kz; },
         [](float, float ky, float, int) { return ky; }},
        {"+z", POS_Z, [](float kx, float, float, int) { return kx; },
         [](float, float ky, float, int) { return ky; }},
        {"-z", NEG_Z, [](float kx, float, float, int) { return 1 - kx; },
         [](float, float ky, float, int) { return ky; }},
        {"+y", POS_Y, [](float, float, float, int i) { return SHARED_U[i]; },
         [](float, float, float, int i) { return SHARED_V[i]; }},
        {"-y", NEG_Y, [](float, float, float, int i) { return SHARED_U[i]; },
         [](float, float, float, int i) { return SHARED_V[i]; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ChunkVertex* face = &vertices[size_t(row.face) * 6];
        const int tile = tileOf(face);
        ASSERT_GE(tile, 0);
        for (int i = 0; i < 6; ++i) {
            const float u = face[i].texCoord[0] * 16.0f - float(tile % 16);
            const float v = face[i].texCoord[1] * 16.0f - float(tile / 16);
            const float kx = face[i].pos[0] - 5.0f, ky = face[i].pos[1] - 10.0f, kz = face[i].pos[2] - 5.0f;
            EXPECT_EQ(u, row.u(kx, ky, kz, i)) << "vertex " << i;
            EXPECT_EQ(v, row.v(kx, ky, kz, i)) << "vertex " << i;
        }
    }
}

// Every layer of a snapshot against the world: copied and filled layers cell for cell; layers marked
// unread only where the world's 18 x 18 cells of the layer all hold its first cell. Returns how
// many layers were marked unread.
int expectSnapshotOfWorld(const world::MeshSnapshot& snapshot, const world::World& w) {
    const int32_t x0 = 16 * snapshot.key.cx, z0 = 16 * snapshot.key.cz;
    int unread = 0;
    for (int y = -1; y <= snapshot.topLayer + 1; ++y) {
        const bool first = snapshot.layerTraits[size_t(y + 1)] & world::MeshSnapshot::LAYER_UNREAD;
        unread += first;
        const Block head = snapshot.at(-1, y, -1);
        for (int z = -1; z <= 16; ++z)
            for (int x = -1; x <= 16; ++x) {
                const Block want = w.getBlock(x0 + x, y, z0 + z);
                if (first ? !(want == head) : !(snapshot.at(x, y, z) == want)) {
                    ADD_FAILURE() << "layer " << y << (first ? " (unread)" : "") << " cell " << x << "," << z;
                    return unread;
                }
            }
    }
    return unread;
}

TEST_F(MesherTest, SnapshotCoversOnlyTheLayersMeshingReads) {
    w.generateStartArea();
    world::MeshSnapshot snapshot = world::takeMeshSnapshot(*w.getOrCreateChunk(3, 3), w);
    EXPECT_EQ(snapshot.topLayer, 60);
    EXPECT_EQ(snapshot.cellCount, size_t(63) * world::SNAPSHOT_LAYER);
    EXPECT_EQ(snapshot.key, (world::ChunkKey{3, 3}));
    EXPECT_EQ(snapshot.at(-1, -1, -1), Block{});                // below the world
    EXPECT_EQ(snapshot.at(16, 30, 5), w.getBlock(64, 30, 53));  // the neighbour (4, 3)
    EXPECT_EQ(snapshot.at(-1, 61, 16), w.getBlock(47, 61, 64)); // diagonal neighbour (2, 4)
    EXPECT_EQ(snapshot.at(7, 60, 7), w.getBlock(55, 60, 55));
    expectSnapshotOfWorld(snapshot, w);
    EXPECT_EQ(world::takeMeshSnapshot(*w.getOrCreateChunk(9, 9), w).cellCount, 0u);

    // Inside the start area the stone between the bottom and the top layers is read by no face:
    // those layers are not copied.
    const world::MeshSnapshot centre = world::takeMeshSnapshot(*w.getOrCreateChunk(0, 0), w);
    EXPECT_GT(expectSnapshotOfWorld(centre, w), 40);
}

// --- Fast against straightforward on random worlds ---
//
// A table of seeded worlds of 3 x 3 chunks around (0, 0), each filled by its own rule; a case with
// an edit rule then writes into the chunks it has meshed once, in every way the game writes cells.
// For every seed the fast mesher gives the straightforward one's bytes, before and after the edits.

using Rng = std::mt19937;

struct RandomWorldCase {
    const char* name;
    uint32_t seeds;
    int (*fill)(world::World& w, Rng& rng, uint32_t seed); // returns the height of what it filled
    void (*edit)(world::World& w, Rng& rng, int height);   // nullptr: meshed once only
};

// Scattered cells of many kinds, low in the world, at its top, or anywhere; neighbours present or
// missing, each filled like the centre, and light in the air that the mesher samples.
int fillScatteredCells(world::World& w, Rng& rng, uint32_t) {
    const uint16_t ids[] = {0, 0, 0, 1, 2, 17, 20, 8, 18, 89, 102, 55, 6, 200, 93};
    std::vector<std::pair<int, int>> present{{0, 0}};
    for (int dx = -1; dx <= 1; ++dx)
        for (int dz = -1; dz <= 1; ++dz)
            if ((dx || dz) && rng() % 3 != 0) present.push_back({dx, dz});
    const int mode = int(rng() % 3);
    for (auto [cx, cz] : present) {
        world::Chunk& chunk = *w.getOrCreateChunk(cx, cz);
        const int cells = 1500 + int(rng() % 3000);
        for (int n = 0; n < cells; ++n) {
            int x = int(rng() % 16), z = int(rng() % 16);
            int y = mode == 0 ? int(rng() % 12) : mode == 1 ? 372 + int(rng() % 12) : int(rng() % 384);
            Block cell{ids[rng() % std::size(ids)], uint8_t(rng()), uint8_t(rng())};
            chunk.setBlock(x, y, z, cell);
        }
    }
    world::Chunk& centre = *w.getOrCreateChunk(0, 0);
    for (int i = 0; i < 200; ++i) {
        int x = int(rng() % 16), z = int(rng() % 16), y = int(rng() % 384);
        if (centre.getBlock(x, y, z).id == 0)
            centre.setBlock(x, y, z, Block{0, uint8_t(rng()), uint8_t(rng())});
    }
    return 384;
}

// Whole layers of one block (the common case the face masks share between columns) with sparse
// edits: holes, other blocks, shapes, slopes and other states of 8 or more, near chunk borders too.
int fillLayeredGroundWithEdits(world::World& w, Rng& rng, uint32_t) {
    const uint16_t layerIds[] = {1, 2, 3, 20, 8, 89};
    const uint16_t editIds[] = {0, 0, 1, 2, 17, 20, 8, 89, 102, 200};
    const uint8_t editStates[] = {0,    0,    0,    0x08, 0x10, 0x18, 0x19, 0x1A,
                                  0x1B, 0x1C, 0x38, 0x20, 0x40, 0x80, 0xC8};
    const int height = 1 + int(rng() % 70);
    const uint16_t layerId = layerIds[rng() % std::size(layerIds)];
    for (int dx = -1; dx <= 1; ++dx)
        for (int dz = -1; dz <= 1; ++dz) {
            if ((dx || dz) && rng() % 5 == 0) continue; // a missing neighbour now and then
            world::Chunk& chunk = *w.getOrCreateChunk(dx, dz);
            for (int y = 0; y < height; ++y) chunk.fillLayers(y, y, Block{layerId, uint8_t(rng() % 256), 0});
        }
    const int edits = int(rng() % 40);
    for (int n = 0; n < edits; ++n) {
        const int x = -2 + int(rng() % 20), z = -2 + int(rng() % 20), y = int(rng() % (height + 2));
        w.setBlockRaw(x, y, z,
                      Block{editIds[rng() % std::size(editIds)], uint8_t(rng()),
                            editStates[rng() % std::size(editStates)]});
    }
    return height;
}

// Runs of cells with one block and state (shaded four at a time) whose light differs from cell to
// cell, with states that show every face and occlude (8 or more without a shape), axis bits, and
// holes and other blocks breaking the runs at every x.
int fillLayersWithVaryingLightAndStates(world::World& w, Rng& rng, uint32_t) {
    const uint16_t layerIds[] = {1, 2, 3, 17, 20, 89};
    const uint8_t layerStates[] = {0, 0, 0x20, 0x40, 0x80, 0xC0, 0xE0, 0x60, 0xA7};
    const int height = 1 + int(rng() % 24);
    for (int dx = -1; dx <= 1; ++dx)
        for (int dz = -1; dz <= 1; ++dz) {
            if ((dx || dz) && rng() % 4 == 0) continue;
            world::Chunk& chunk = *w.getOrCreateChunk(dx, dz);
            for (int y = 0; y < height + 2; ++y) {
                const Block layer{y < height ? layerIds[rng() % std::size(layerIds)] : uint16_t(0), 0,
                                  layerStates[rng() % std::size(layerStates)]};
                for (int z = 0; z < 16; ++z)
                    for (int x = 0; x < 16; ++x) {
                        Block cell = layer;
                        cell.light = uint8_t(rng());
                        if (rng() % 23 == 0) cell.id = rng() % 2 ? 0 : 8;
                        chunk.setBlock(x, y, z, cell);
                    }
            }
        }
    return height;
}

// Whole layers of one cell (which the snapshot takes from the chunks' layer summaries instead of
// their cells): glass, leaves and stone, light that differs between chunks, a layer forced to show
// its faces.
int fillSummarisedLayers(world::World& w, Rng& rng, uint32_t seed) {
    const Block layerCells[] = {{1, 0, 0},     {1, 0, 0}, {1, 0, 0},   {20, 0xF0, 0},
                                {18, 0x3A, 0}, {2, 0, 9}, {0, 0xF0, 0}};
    const int height = 4 + int(rng() % 40);
    std::vector<Block> column;
    for (int y = 0; y < height; ++y) column.push_back(layerCells[rng() % std::size(layerCells)]);
    for (int dx = -1; dx <= 1; ++dx)
        for (int dz = -1; dz <= 1; ++dz) {
            if ((dx || dz) && seed % 4 == 0 && rng() % 4 == 0) continue; // now and then one missing
            world::Chunk& chunk = *w.getOrCreateChunk(dx, dz);
            for (int y = 0; y < height; ++y) {
                Block cell = column[size_t(y)];
                if (rng() % 24 == 0) cell.light = uint8_t(rng()); // this chunk's layer differs
                chunk.fillLayers(y, y, cell);
            }
            chunk.fillLayers(height, world::CHUNK_HEIGHT - 1, Block{0, 0xF0, 0});
        }
    return height;
}

// A few cells written after the first mesh, through every road the game writes cells by.
void editEveryWay(world::World& w, Rng& rng, int height) {
    const int edits = 1 + int(rng() % 6);
    for (int n = 0; n < edits; ++n) {
        const int x = -1 + int(rng() % 18), z = -1 + int(rng() % 18), y = int(rng() % (height + 1));
        const Block cell{uint16_t(rng() % 2 ? 0 : 3), uint8_t(rng()), uint8_t(rng() % 3 == 0 ? 8 : 0)};
        world::Chunk* holder = w.findChunk(x >> 4, z >> 4);
        if (!holder) continue;
        const int index = world::chunkIndex(x & 15, y, z & 15);
        switch (rng() % 5) {
        case 0:
            w.setBlockRaw(x, y, z, cell);
            break;
        case 1:
            w.setBlock(x, y, z, cell); // with the light it changes
            break;
        case 2:
            holder->blocks.writableCell(size_t(index)).light = cell.light;
            break;
        case 3:
            holder->blocks.writableSection(index >> 12)[index & 4095] = cell;
            holder->recount();
            break;
        default:
            holder->fillLayers(y, y, cell);
            break;
        }
    }
}

const RandomWorldCase RANDOM_WORLDS[] = {
    {"ScatteredCells", 40, fillScatteredCells, nullptr},
    {"LayeredGroundWithEdits", 24, fillLayeredGroundWithEdits, nullptr},
    {"LayersWithVaryingLightAndStates", 24, fillLayersWithVaryingLightAndStates, nullptr},
    {"EditsToSummarisedLayers", 16, fillSummarisedLayers, editEveryWay},
};

void PrintTo(const RandomWorldCase& c, std::ostream* os) {
    *os << c.name;
}

class MesherOnRandomWorlds : public MesherTest, public ::testing::WithParamInterface<RandomWorldCase> {};

TEST_P(MesherOnRandomWorlds, MatchesStraightforwardForm) {
    const RandomWorldCase& c = GetParam();
    for (uint32_t seed = 1; seed <= c.seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng rng(seed);
        world::World local;
        const int height = c.fill(local, rng, seed);
        const world::Chunk& centre = *local.getOrCreateChunk(0, 0);
        EXPECT_TRUE(
            sameBytes(world::buildChunkMesh(centre, local), reference::buildChunkMesh(centre, local)));
        if (c.edit) {
            c.edit(local, rng, height);
            EXPECT_TRUE(
                sameBytes(world::buildChunkMesh(centre, local), reference::buildChunkMesh(centre, local)));
            expectSnapshotOfWorld(world::takeMeshSnapshot(centre, local), local);
        }
        if (HasFailure()) return; // the first seed that differs is the one to look at
    }
}

INSTANTIATE_TEST_SUITE_P(Mesher, MesherOnRandomWorlds, ::testing::ValuesIn(RANDOM_WORLDS),
                         [](const ::testing::TestParamInfo<RandomWorldCase>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
