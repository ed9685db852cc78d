// Tests of the detail mesher: fluids (no faces inside one fluid, tops lowered by level and meeting
// their neighbours, seen from below too), glass, dust by power, torches and relays, and which list
// each goes to; the block mesher leaves all of them out. Single-threaded; worlds in memory only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "world/block_registry.h"
#include "world/detail_mesher.h"
#include "world/mesher.h"
#include "world/world.h"

using world::Block;
using world::ChunkVertex;

namespace {

constexpr uint16_t STONE = 1;

class DetailMesherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        world::BlockRegistry::instance().reset();
        world::loadBuiltinBlockTables(world::BlockRegistry::instance());
        // A stone floor whose top is at y = 10.
        w.getOrCreateChunk(0, 0)->fillLayers(0, 9, Block{STONE, 0, 0});
    }
    void put(int x, int y, int z, Block b) { w.setBlockRaw(x, y, z, b); }
    world::DetailMesh mesh() {
        return world::buildDetailMesh(world::takeMeshSnapshot(*w.getOrCreateChunk(0, 0), w));
    }
    world::World w;
};

size_t quads(const world::VertexList& v) {
    return v.size() / 6;
}

// The highest and lowest y of a list's vertices, and the set of distinct top heights.
float maxY(const world::VertexList& v) {
    float m = -1e9f;
    for (const ChunkVertex& c : v) m = std::max(m, c.pos[1]);
    return m;
}

int tileOf(const ChunkVertex* face) {
    float u = 1, v = 1;
    for (int i = 0; i < 6; ++i) {
        u = std::min(u, face[i].texCoord[0]);
        v = std::min(v, face[i].texCoord[1]);
    }
    return int(std::floor(v * 16.0f + 1e-4f)) * 16 + int(std::floor(u * 16.0f + 1e-4f));
}

TEST_F(DetailMesherTest, FluidSurfaceSinksWithTheLevel) {
    struct Row {
        Block cell;
        float height;
    } rows[] = {
        {{world::FLUID_RUNNY, 0, 0}, 0.875f},
        {{world::FLUID_RUNNY, 0, 7}, 0.125f},
        {{world::FLUID_RUNNY, 0, 1}, 0.875f - 0.75f / 7.0f},
        {{world::STILL_WATER, 0, 5}, 0.875f}, // still fluid is a source whatever its state
        {{world::FLUID_VISCOUS, 0, 0}, 0.875f},
        {{world::FLUID_VISCOUS, 0, 3}, 0.125f},
        {{world::FLUID_VISCOUS, 0, 7}, 0.125f}, // beyond its last level: the last level's height
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.cell.id << "/" << int(row.cell.state));
        EXPECT_FLOAT_EQ(world::fluidSurfaceHeight(row.cell), row.height);
    }
}

// One body of fluid has no faces inside it; its open faces are drawn from both sides (water) into
// the translucent list, lava once into the opaque list; faces against opaque cells are not drawn.
TEST_F(DetailMesherTest, FluidFacesByNeighbour) {
    struct Row {
        const char* name;
        std::vector<std::pair<glm::ivec3, Block>> cells;
        size_t translucentQuads, opaqueQuads;
    };
    const Block source{world::FLUID_RUNNY, 0, 0}, flowing{world::FLUID_RUNNY, 0, 1};
    const Block still{world::STILL_WATER, 0, 0}, lava{world::FLUID_VISCOUS, 0, 0};
    const Row rows[] = {
        {"a lone source: top and four sides, twice", {{{5, 10, 5}, source}}, 10, 0},
        {"two cells of one fluid: no face between", {{{5, 10, 5}, source}, {{6, 10, 5}, flowing}}, 16, 0},
        {"still and runny water are one fluid", {{{5, 10, 5}, still}, {{6, 10, 5}, flowing}}, 16, 0},
        {"water on water: no face between", {{{5, 10, 5}, source}, {{5, 11, 5}, source}}, 18, 0},
        {"beside stone: that side is hidden", {{{5, 10, 5}, source}, {{6, 10, 5}, Block{STONE, 0, 0}}}, 8, 0},
        {"lava: opaque list, one side", {{{5, 10, 5}, lava}}, 0, 5},
        {"water beside lava: both faces", {{{5, 10, 5}, source}, {{6, 10, 5}, lava}}, 10, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (glm::ivec3 p : {glm::ivec3(5, 10, 5), glm::ivec3(6, 10, 5), glm::ivec3(5, 11, 5)})
            put(p.x, p.y, p.z, Block{});
        for (const auto& [p, b] : row.cells) put(p.x, p.y, p.z, b);
        const world::DetailMesh m = mesh();
        EXPECT_EQ(quads(m.translucent), row.translucentQuads);
        EXPECT_EQ(quads(m.opaque), row.opaqueQuads);
        // The block mesher leaves them all to this one (the stone floor is all it draws above 9).
        const world::VertexList cubes = world::buildChunkMesh(*w.getOrCreateChunk(0, 0), w);
        for (const ChunkVertex& v : cubes) {
            if (v.pos[1] <= 10.0f) continue;
            ASSERT_TRUE(v.pos[0] >= 6.0f && v.pos[0] <= 7.0f) << "only the stone cell";
        }
    }
}

// A stream slopes: each top corner is the mean surface of the fluid cells around it, so neighbouring
// tops meet, and a cell under fluid of its kind is full to its top.
TEST_F(DetailMesherTest, FluidTopsMeetAtTheirSharedCorners) {
    put(5, 10, 5, Block{world::FLUID_RUNNY, 0, 0});
    put(6, 10, 5, Block{world::FLUID_RUNNY, 0, 4});
    const world::DetailMesh m = mesh();
    const float h0 = world::fluidSurfaceHeight(Block{world::FLUID_RUNNY, 0, 0});
    const float h4 = world::fluidSurfaceHeight(Block{world::FLUID_RUNNY, 0, 4});
    std::vector<float> cornerYs;
    for (const ChunkVertex& v : m.translucent)
        if (v.pos[0] == 6.0f && v.pos[1] > 10.0f) cornerYs.push_back(v.pos[1] - 10.0f);
    ASSERT_FALSE(cornerYs.empty());
    for (float y : cornerYs) EXPECT_FLOAT_EQ(y, (h0 + h4) / 2.0f) << "the shared edge";
    EXPECT_FLOAT_EQ(maxY(m.translucent), 10.0f + h0);

    put(5, 11, 5, Block{world::STILL_WATER, 0, 0});
    const world::DetailMesh covered = mesh();
    bool full = false;
    for (const ChunkVertex& v : covered.translucent)
        if (v.pos[0] == 5.0f && v.pos[2] == 5.0f && v.pos[1] == 11.0f) full = true;
    EXPECT_TRUE(full) << "under its own fluid a cell reaches its top";
}

TEST_F(DetailMesherTest, GlassPanesShowNoInnerFaces) {
    put(5, 10, 5, Block{world::GLASS_ID, 0, 0});
    put(6, 10, 5, Block{world::GLASS_ID, 0, 0});
    const world::DetailMesh m = mesh();
    EXPECT_EQ(quads(m.translucent), 8u) << "two cubes: top, three sides each, the floor hides the bottoms";
    EXPECT_TRUE(m.opaque.empty());
    for (size_t f = 0; f < m.translucent.size(); f += 6) EXPECT_EQ(tileOf(&m.translucent[f]), 49);
}

TEST_F(DetailMesherTest, DustLiesFlatInTheColourOfItsPower) {
    for (int power : {0, 1, 9, 15}) {
        SCOPED_TRACE(power);
        put(5, 10, 5, Block{world::REDSTONE_DUST, 0xF0, uint8_t(0xA0 | power)});
        const world::DetailMesh m = mesh();
        ASSERT_EQ(quads(m.opaque), 1u);
        EXPECT_TRUE(m.translucent.empty());
        EXPECT_EQ(tileOf(&m.opaque[0]), world::DUST_POWER_TILE + power);
        for (const ChunkVertex& v : m.opaque) EXPECT_FLOAT_EQ(v.pos[1], 10.0f + 1.0f / 16.0f);
        EXPECT_FLOAT_EQ(m.opaque[0].light[0], 1.0f) << "its own cell's sky light";
    }
}

TEST_F(DetailMesherTest, TorchIsAThinPost) {
    put(5, 10, 5, Block{world::REDSTONE_TORCH, 0, 0});
    const world::DetailMesh m = mesh();
    ASSERT_EQ(quads(m.opaque), 5u) << "four sides and a cap";
    for (const ChunkVertex& v : m.opaque) {
        EXPECT_NEAR(std::fabs(v.pos[0] - 5.5f), 1.0f / 16.0f, 1e-6f);
        EXPECT_NEAR(std::fabs(v.pos[2] - 5.5f), 1.0f / 16.0f, 1e-6f);
        EXPECT_TRUE(v.pos[1] == 10.0f || std::fabs(v.pos[1] - (10.0f + 13.0f / 16.0f)) < 1e-6f);
    }
}

// A relay is a half slab; its top picture's upper edge (the tile's v = 1) lies on its output side.
TEST_F(DetailMesherTest, RelayIsASlabShowingItsFacing) {
    const int OUTPUT[4][2] = {{0, 1}, {-1, 0}, {0, -1}, {1, 0}};
    for (uint8_t facing = 0; facing < 4; ++facing) {
        for (uint16_t id : {world::RELAY_OFF, world::RELAY_ON}) {
            SCOPED_TRACE(testing::Message() << "facing " << int(facing) << " id " << id);
            put(5, 10, 5, Block{id, 0, facing});
            const world::DetailMesh m = mesh();
            ASSERT_EQ(quads(m.opaque), 5u) << "the floor hides the bottom";
            EXPECT_FLOAT_EQ(maxY(m.opaque), 10.5f);
            const int top = world::BlockRegistry::instance().get(id).textures[2];
            bool found = false;
            for (size_t f = 0; f < m.opaque.size(); f += 6) {
                if (tileOf(&m.opaque[f]) != top) continue;
                found = true;
                for (int i = 0; i < 6; ++i) {
                    const ChunkVertex& v = m.opaque[f + size_t(i)];
                    const float along = (v.pos[0] - 5.5f) * float(OUTPUT[facing][0]) +
                                        (v.pos[2] - 5.5f) * float(OUTPUT[facing][1]);
                    const float tileV = v.texCoord[1] * 16.0f - float(top / 16);
                    EXPECT_NEAR(tileV, along + 0.5f, 1e-5f);
                }
            }
            EXPECT_TRUE(found);
        }
    }
}

} // namespace

namespace {

// Translucent quads blend back to front: after the sort the farthest from the eye comes first, the
// vertices of each quad stay together and in their order.
TEST_F(DetailMesherTest, TranslucentQuadsSortFarToNear) {
    for (int x : {2, 9, 5}) put(x, 10, 5, Block{world::STILL_WATER, 0, 0});
    world::DetailMesh m = mesh();
    const world::VertexList before = m.translucent;
    const float eye[3] = {15.0f, 12.0f, 5.5f};
    world::sortQuadsFarToNear(m.translucent, eye);
    ASSERT_EQ(m.translucent.size(), before.size());
    float last = 1e30f;
    for (size_t q = 0; q < m.translucent.size(); q += 6) {
        const ChunkVertex& a = m.translucent[q];
        const ChunkVertex& c = m.translucent[q + 2];
        float d = 0.0f;
        for (int k = 0; k < 3; ++k) d += std::pow(0.5f * (a.pos[k] + c.pos[k]) - eye[k], 2.0f);
        EXPECT_LE(d, last) << "quad " << q / 6;
        last = d;
        // The same six vertices as some quad of the unsorted list.
        bool found = false;
        for (size_t p = 0; p < before.size() && !found; p += 6)
            found = std::memcmp(&before[p], &m.translucent[q], 6 * sizeof(ChunkVertex)) == 0;
        EXPECT_TRUE(found);
    }
    EXPECT_LT(m.translucent.front().pos[0], 4.0f) << "the cell at x 2 is farthest from x 15";
}

} // namespace
