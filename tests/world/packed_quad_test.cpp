// Packed quads against the designed lists they are made from: unpacked, a pass shows exactly the
// designed faces (less those no one can see), merged rectangles only where every corner agrees, and
// the sizes the GPU holds for flat and built-up ground. Single-threaded; worlds live in memory only.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "world/block_registry.h"
#include "world/chunk_stream.h"
#include "world/detail_mesher.h"
#include "world/mesher.h"
#include "world/packed_quad.h"
#include "world/terrain_generator.h"
#include "world/world.h"
#include "world/world_limits.h"

using world::Block;
using world::ChunkVertex;

namespace {

// The registry is one shared instance, so it is reset and loaded again before each test, and no
// test meshes with a block table that another one left behind.
class PackedQuadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        world::BlockRegistry::instance().reset();
        world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
    }
};

using Face = std::array<ChunkVertex, 6>;

// The faces of a list as byte strings, sorted: the same set of faces in any order compares equal.
std::vector<std::string> facesOf(const world::VertexList& list) {
    std::vector<std::string> faces;
    // Six vertices make one face, and a tail shorter than six is ignored. Comparing bytes demands
    // the same corners in the same order with bit-equal values, and a face drawn twice counts
    // twice.
    for (size_t i = 0; i + 6 <= list.size(); i += 6)
        faces.emplace_back(reinterpret_cast<const char*>(list.data() + i), 6 * sizeof(ChunkVertex));
    std::sort(faces.begin(), faces.end());
    return faces;
}

// The designed list less the faces no one can see: undersides of level 0, sides out of the border.
world::VertexList visibleDesigned(const world::VertexList& list, world::ChunkKey key) {
    // Positions are local to the chunk, so its outer planes lie at 0 and 16. A face is dropped
    // only when all six vertices share such a plane: a side face of a level 0 block has just some
    // of its corners at y 0 and stays.
    world::VertexList kept;
    for (size_t i = 0; i + 6 <= list.size(); i += 6) {
        bool underside = true, outside = false;
        for (int v = 0; v < 6; ++v) underside &= list[i + v].pos[1] == 0.0f;
        for (int axis : {0, 2}) {
            const int chunk = axis == 0 ? key.cx : key.cz;
            bool atMax = true, atMin = true;
            for (int v = 0; v < 6; ++v) {
                atMax &= list[i + v].pos[axis] == 16.0f;
                atMin &= list[i + v].pos[axis] == 0.0f;
            }
            // Chunks run from -WORLD_BORDER_CHUNKS to WORLD_BORDER_CHUNKS - 1, so the 16 plane is
            // the border only in the last chunk and the 0 plane only in the first. The same planes
            // elsewhere face a neighbour and are kept.
            outside |= (atMax && chunk == world::WORLD_BORDER_CHUNKS - 1) ||
                       (atMin && chunk == -world::WORLD_BORDER_CHUNKS);
        }
        if (!underside && !outside)
            kept.insert(kept.end(), list.begin() + long(i), list.begin() + long(i) + 6);
    }
    return kept;
}

// The chunk at the key must already be in the world, as the lookup is dereferenced unchecked. With
// merging on, the lists match only if unpacking splits each rectangle back into the single faces
// it was made from.
void expectSameFaces(const world::World& w, world::ChunkKey key, bool merge) {
    const world::Chunk& chunk = *w.findChunk(key.cx, key.cz);
    world::ChunkMeshes designed = world::meshChunk(world::takeMeshSnapshot(chunk, w));
    world::PackedMesh packed = world::packChunkMeshes(designed.opaque, designed.translucent, key, merge);
    const std::vector<std::string> shown = facesOf(world::unpackQuads(packed.opaque));
    const std::vector<std::string> wanted = facesOf(visibleDesigned(designed.opaque, key));
    EXPECT_EQ(shown.size(), wanted.size());
    // Comparing to a bool keeps the raw vertex bytes out of the failure message; the size check
    // before it gives the readable numbers.
    EXPECT_TRUE(shown == wanted) << "the unpacked faces differ from the designed ones";
    // The translucent pass keeps the designed order, face for face.
    world::VertexList translucent = world::unpackQuads(packed.translucent);
    world::VertexList expected = visibleDesigned(designed.translucent, key);
    // This has to stop the helper on a mismatch, because the memcmp below reads the expected
    // length from both lists.
    ASSERT_EQ(translucent.size(), expected.size());
    // An empty vector may return a null data pointer, which memcmp must not be given even for zero
    // bytes.
    if (!expected.empty()) {
        EXPECT_EQ(std::memcmp(translucent.data(), expected.data(), expected.size() * sizeof(ChunkVertex)), 0);
    }
    // Runs cover the records in order, each of one cell count.
    uint32_t next = 0;
    // Runs of 3 and 2 records must start at 0 and 3 and leave next at 5. A gap or overlap fails at
    // the run's start, and records left over at the end fail the last check.
    for (const auto& run : packed.opaque.runs) {
        EXPECT_EQ(run.first, next);
        for (uint32_t q = run.first; q < run.first + run.count; ++q)
            EXPECT_EQ(uint32_t(world::quadCellCount(packed.opaque.quads[q])), run.cells);
        next += run.count;
    }
    EXPECT_EQ(next, packed.opaque.quads.size());
}

TEST_F(PackedQuadTest, RecordsRoundTripEveryField) {
    for (uint32_t kind : {world::QUAD_UNIFORM, world::QUAD_SHADED, world::QUAD_FREE}) {
        world::QuadFields f;
        f.x = 15;
        f.y = 383;
        f.z = 7;
        f.face = 5;
        f.tile = 255;
        f.kind = kind;
        f.lowered = kind != world::QUAD_FREE;
        if (kind == world::QUAD_UNIFORM) {
            f.width = 16;
            f.height = 3;
            // Shifts bind tighter than |, so this is 60 + 45 * 64 + 3 * 4096 = 15228. The three
            // parts differ, so swapped ones would show.
            f.shade = 60 | 45 << 6 | 3u << 12;
        } else {
            // The value needs 17 bits, so an index cut to 16 would not come back equal. Width,
            // height and shade keep their defaults here, and the checks below expect those
            // defaults back too.
            f.index = 123456;
        }
        const world::QuadFields back = world::decodeQuad(world::encodeQuad(f));
        SCOPED_TRACE("kind " + std::to_string(kind));
        EXPECT_EQ(back.x, f.x);
        EXPECT_EQ(back.y, f.y);
        EXPECT_EQ(back.z, f.z);
        EXPECT_EQ(back.face, f.face);
        EXPECT_EQ(back.tile, f.tile);
        EXPECT_EQ(back.kind, f.kind);
        EXPECT_EQ(back.lowered, f.lowered);
        EXPECT_EQ(back.width, f.width);
        EXPECT_EQ(back.height, f.height);
        EXPECT_EQ(back.shade, f.shade);
        EXPECT_EQ(back.index, f.index);
    }
}

TEST_F(PackedQuadTest, FlatChunkIsTwoRecordsOfItsTopAndNoUnderside) {
    world::World w;
    w.generateStartArea();
    const world::Chunk& chunk = *w.findChunk(0, 0);
    world::ChunkMeshes designed = world::meshChunk(world::takeMeshSnapshot(chunk, w));
    world::PackedMesh packed = world::packChunkMeshes(designed.opaque, designed.translucent, {0, 0}, true);
    // The mesher emits 256 tops and 256 undersides, six vertices each; the undersides go only when
    // the mesh is packed.
    EXPECT_EQ(designed.opaque.size(), 512u * 6u);
    EXPECT_LE(packed.bytes(), 512u) << packed.opaque.quads.size() << " records";
    EXPECT_LE(packed.opaque.quads.size(), 2u);
    // Unmerged, the top's 256 faces remain, 8 bytes each.
    EXPECT_EQ(world::packChunkMeshes(designed.opaque, designed.translucent, {0, 0}, false).bytes(), 2048u);
    for (bool merge : {false, true}) expectSameFaces(w, {0, 0}, merge);
}

TEST_F(PackedQuadTest, UnpackedPassesShowTheDesignedFacesOnEditedGround) {
    const uint16_t ids[] = {0, 0, 0, 1, 2, 17, 20, 8, 18, 89, 102, 55, 76, 93, 3};
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        world::World w;
        w.generateStartArea();
        for (int n = 0; n < 600; ++n) {
            // x and z run from -4 to 19, four cells past chunk (0, 0) on every side, so edits in
            // the neighbours also change which border faces show. y runs from 50 to 69.
            const int x = int(rng() % 24) - 4, z = int(rng() % 24) - 4, y = 50 + int(rng() % 20);
            // Braced initialisers are evaluated left to right, so the draws come in a fixed order
            // and a seed gives the same edits with any compiler. About one edit in four gets a
            // random state byte.
            w.setBlock(x, y, z, Block{ids[rng() % std::size(ids)], 0, uint8_t(rng() % 4 == 0 ? rng() : 0)});
        }
        for (bool merge : {false, true}) expectSameFaces(w, {0, 0}, merge);
    }
}

TEST_F(PackedQuadTest, BorderChunksLeaveOutTheFacesLookingOutOfTheWorld) {
    world::World w;
    const int32_t edge = world::WORLD_BORDER_CHUNKS - 1;
    world::Chunk& chunk = *w.getOrCreateChunk(edge, -world::WORLD_BORDER_CHUNKS);
    // In this corner chunk the block touches both outer planes, +X at 16 and -Z at 0.
    chunk.setBlock(15, 70, 0, Block{1, 0xF0, 0});
    world::ChunkMeshes designed = world::meshChunk(world::takeMeshSnapshot(chunk, w));
    world::PackedMesh packed =
        world::packChunkMeshes(designed.opaque, designed.translucent, {edge, -world::WORLD_BORDER_CHUNKS});
    // The mesher still emits all six faces, 6 * 6 vertices; leaving out the two at the border is
    // the packer's work.
    EXPECT_EQ(designed.opaque.size(), 36u);
    EXPECT_EQ(packed.opaque.quads.size(), 4u); // +X and -Z look out of the border
    expectSameFaces(w, {edge, -world::WORLD_BORDER_CHUNKS}, false);
}

TEST_F(PackedQuadTest, GeneratedHillsPackToAFractionOfTheDesignedBytes) {
    world::World w;
    const world::WorldGenerator generator = world::WorldGenerator::terrain(1234);
    // Far from the start area, which the terrain eases into.
    constexpr int32_t AT = 40;
    // A 5 by 5 field is linked but only the inner 3 by 3 is measured, so every measured chunk has
    // its eight neighbours present when it is meshed.
    for (int32_t cx = AT - 2; cx <= AT + 2; ++cx)
        for (int32_t cz = -2; cz <= 2; ++cz) {
            auto chunk = std::make_shared<world::Chunk>(cx, cz);
            generator.generate(*chunk);
            world::lightLoneChunk(*chunk);
            ASSERT_TRUE(world::linkChunk(w, chunk));
        }
    size_t designedBytes = 0, packedBytes = 0, unmergedBytes = 0;
    for (int32_t cx = AT - 1; cx <= AT + 1; ++cx)
        for (int32_t cz = -1; cz <= 1; ++cz) {
            SCOPED_TRACE(std::to_string(cx) + ", " + std::to_string(cz));
            for (bool merge : {false, true}) expectSameFaces(w, {cx, cz}, merge);
            world::ChunkMeshes designed = world::meshChunk(world::takeMeshSnapshot(*w.findChunk(cx, cz), w));
            designedBytes += (designed.opaque.size() + designed.translucent.size()) * sizeof(ChunkVertex);
            packedBytes +=
                world::packChunkMeshes(designed.opaque, designed.translucent, {cx, cz}, true).bytes();
            unmergedBytes +=
                world::packChunkMeshes(designed.opaque, designed.translucent, {cx, cz}, false).bytes();
        }
    std::printf("generated hills: %zu designed bytes, %zu merged (%.1fx less), %zu unmerged (%.1fx less)\n",
                designedBytes, packedBytes, double(designedBytes) / double(packedBytes), unmergedBytes,
                double(designedBytes) / double(unmergedBytes));
    // Merged records may take at most a twentieth of the designed bytes: 2,000,000 designed allow
    // 100,000 packed. Multiplying avoids the rounding of an integer division. The unmerged total
    // is only printed.
    EXPECT_LE(packedBytes * 20, designedBytes);
}

} // namespace
