// Packed quads against the designed vertices on screen: the same scenes (the start area at noon and at
// night, a dug pit lit by a torch, glass, leaves and water, generated hills) drawn by both world
// programs from both stores into an offscreen target, pixel by pixel. Also the pool's ranges. Real
// OpenGL (Mesa under Xvfb); main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include <stb/stb_image_write.h>

#include "gl_fixture.h"
#include "render/chunk_mesh_store.h"
#include "render/packed_mesh_store.h"
#include "render/shader.h"
#include "render/sky.h"
#include "render/texture.h"
#include "render/world_fog.h"
#include "world/block_registry.h"
#include "world/chunk_stream.h"
#include "world/mesher.h"
#include "world/packed_quad.h"
#include "world/terrain_generator.h"
#include "world/world.h"

namespace {

using world::Block;

// Each scene test builds a world, hands it to meshWorld and then asks expectSamePicture for one or
// more views of it. meshWorld fills both stores from the same mesher output and notes the chunk
// keys; draw renders those keys with one pair of program and store and reads the frame back;
// expectSamePicture calls draw for both pairs and counts the pixels whose colour differs. Blocks
// have to be placed before meshWorld runs, because the stores keep the geometry as it was then.
// The range test at the end needs no GL: it follows the pool's offsets by plain arithmetic.
constexpr int WIDTH = 960, HEIGHT = 540;

// One view of a scene. The tests fill it by position, so the order of the fields matters: eye,
// yaw, pitch, time, fogEnd.
struct Camera {
    glm::vec3 eye;
    // Yaw turns in the x/z plane from +x: with pitch 0, yaw -90 looks along -z and yaw 0 along +x.
    // A negative pitch looks down.
    float yaw, pitch; // degrees
    float time;       // u_Time
    float fogEnd;     // blocks from the eye where the fog is complete
};

class PackedPictureTest : public render_test::GlTest {
  protected:
    void SetUp() override {
        world::BlockRegistry::instance().reset();
        world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
        makeTarget(WIDTH, HEIGHT);
        atlas = std::make_unique<render::Texture>(QUADERRA_SOURCE_DIR "/assets/textures/terrain_atlas.png");
        designed = std::make_unique<render::Shader>(render::foggedWorldVertexSource().c_str(),
                                                    render::foggedWorldFragmentSource().c_str());
        packed = std::make_unique<render::Shader>(render::packedWorldVertexSource().c_str(),
                                                  render::packedWorldFragmentSource().c_str());
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
    }
    void TearDown() override {
        // gtest destroys the fixture object only after TearDown, so the members that own GL
        // objects are emptied here, ahead of the base class's own teardown.
        designedStore.reset();
        packedStore.reset();
        designed.reset();
        packed.reset();
        atlas.reset();
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        GlTest::TearDown();
    }

    // Meshes every chunk of `w` whose four side neighbours are loaded into both stores.
    void meshWorld(const world::World& w) {
        designedStore = std::make_unique<render::ChunkMeshStore>();
        packedStore = std::make_unique<render::PackedMeshStore>();
        // The keys belong to the stores just replaced; leftovers from an earlier world would make
        // draw ask for chunks that were not uploaded.
        keys.clear();
        for (const auto& [key, chunk] : w.chunks()) {
            // Chunks on the rim of the loaded area are skipped in both stores alike, so a missing
            // neighbour cannot cause a difference between the pictures.
            if (!w.findChunk(key.cx + 1, key.cz) || !w.findChunk(key.cx - 1, key.cz) ||
                !w.findChunk(key.cx, key.cz + 1) || !w.findChunk(key.cx, key.cz - 1))
                continue;
            world::ChunkMeshes meshes = world::meshChunk(world::takeMeshSnapshot(*chunk, w));
            // Both uploads start from the one `meshes` value, so a difference on screen comes from
            // packing, storing or drawing and not from meshing twice.
            designedStore->upload(key, meshes.opaque, meshes.translucent);
            packedStore->upload(key, world::packChunkMeshes(meshes.opaque, meshes.translucent, key, merge));
            keys.push_back(key);
        }
    }

    // One frame as the engine draws it: clear to the sky, opaque pass, translucent pass far to near.
    std::vector<unsigned char> draw(bool usePacked, const Camera& camera) {
        const glm::vec3 sky = render::skyColour(camera.time);
        glClearColor(sky.r, sky.g, sky.b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        atlas->bind(0);
        render::Shader& shader = usePacked ? *packed : *designed;
        shader.use();
        const float yaw = glm::radians(camera.yaw), pitch = glm::radians(camera.pitch);
        const glm::vec3 front(std::cos(yaw) * std::cos(pitch), std::sin(pitch),
                              std::sin(yaw) * std::cos(pitch));
        const glm::mat4 projection =
            glm::perspective(glm::radians(45.0f), float(WIDTH) / float(HEIGHT), 0.1f, 1000.0f);
        const glm::mat4 view = glm::lookAt(camera.eye, camera.eye + front, glm::vec3(0, 1, 0));
        shader.setMat4("view", view);
        shader.setMat4("projection", projection);
        shader.setFloat("u_Time", camera.time);
        shader.setVec3("u_FogColor", sky);
        // Fog begins 24 blocks before it is complete: a fogEnd of 48 gives the range 24 to 48.
        shader.setVec2("u_FogRange", glm::vec2(camera.fogEnd - 24.0f, camera.fogEnd));
        shader.setVec2("u_FogOrigin", glm::vec2(camera.eye.x, camera.eye.z));
        shader.setVec4("u_Immersion", glm::vec4(0.0f));
        shader.setFloat("u_Translucent", 0.0f);
        std::vector<std::pair<float, world::ChunkKey>> farToNear;
        for (world::ChunkKey key : keys) {
            // Chunks are ordered by the squared horizontal distance from the eye to their middle,
            // which sorts like the distance itself without a root. With the eye at x 8.5, z 8.5,
            // chunk (0, 0) gets 0.25 + 0.25 = 0.5 and chunk (0, -1) gets 0.25 + 272.25 = 272.5, so
            // the latter is drawn first in the translucent pass.
            const glm::vec2 centre(float(16 * key.cx + 8) - camera.eye.x,
                                   float(16 * key.cz + 8) - camera.eye.z);
            farToNear.emplace_back(glm::dot(centre, centre), key);
            // The packed path needs only the distance from this loop; its opaque chunks go out in
            // a single call afterwards, with no model matrix set per chunk.
            if (usePacked) continue;
            shader.setMat4("model", glm::translate(glm::mat4(1.0f),
                                                   glm::vec3(float(16 * key.cx), 0.0f, float(16 * key.cz))));
            designedStore->draw(key);
        }
        if (usePacked) packedStore->drawOpaque(keys);
        std::sort(farToNear.begin(), farToNear.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        shader.setFloat("u_Translucent", 1.0f);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // Translucent faces are still tested against the opaque depth but do not write their own,
        // so one translucent face cannot hide another that is drawn later.
        glDepthMask(GL_FALSE);
        std::vector<world::ChunkKey> ordered;
        for (const auto& [distance, key] : farToNear) {
            // The eye in the chunk's own coordinates, since the sort works per chunk: an eye at x
            // 8.5 is at 24.5 for chunk cx -1.
            const float eye[3] = {camera.eye.x - float(16 * key.cx), camera.eye.y,
                                  camera.eye.z - float(16 * key.cz)};
            ordered.push_back(key);
            if (usePacked) {
                // The packed path sorts each chunk here and draws them all after the loop, so
                // `ordered` must keep the far-to-near order. The designed path sorts and draws
                // chunk by chunk.
                packedStore->sortTranslucent(key, eye, 0.5f);
                continue;
            }
            designedStore->sortTranslucent(key, eye, 0.5f);
            shader.setMat4("model", glm::translate(glm::mat4(1.0f),
                                                   glm::vec3(float(16 * key.cx), 0.0f, float(16 * key.cz))));
            designedStore->drawTranslucent(key);
        }
        if (usePacked) packedStore->drawTranslucent(ordered);
        // Must be on again before the next frame: glClear leaves the depth buffer untouched while
        // depth writes are masked.
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
        std::vector<unsigned char> pixels(size_t(WIDTH) * HEIGHT * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // GL returns the bottom row first; the coordinates and the PNG files below are flipped for
        // that reason.
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    // Both forms of the same frame: at most 0.05 % of the pixels may differ (pixels on an edge where two
    // faces meet at equal depth, which the order of drawing decides), and the
    // frame must show something besides the sky.
    void expectSamePicture(const std::string& scene, const Camera& camera) {
        SCOPED_TRACE(scene);
        const std::vector<unsigned char> a = draw(false, camera), b = draw(true, camera);
        size_t differing = 0, notSky = 0;
        int largest = 0;
        int firstX = -1, firstY = -1;
        const glm::vec3 sky = render::skyColour(camera.time);
        for (size_t i = 0; i < a.size(); i += 4) {
            // Only red, green and blue are compared; alpha is left out here and in `largest`.
            const bool same = a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2];
            for (int k = 0; k < 3; ++k)
                largest = std::max(largest, std::abs(int(a[i + size_t(k)]) - int(b[i + size_t(k)])));
            // The counter rises only for differing pixels, and the first of them is remembered for
            // the failure message. firstY counts from the top: buffer row 1 becomes y 538.
            if (!same && differing++ == 0) {
                firstX = int(i / 4 % WIDTH);
                firstY = HEIGHT - 1 - int(i / 4 / WIDTH);
            }
            // Judged on the designed frame alone, by green and blue. A margin of 2 steps out of
            // 255 absorbs rounding of the clear colour.
            if (std::abs(int(a[i + 2]) - int(sky.b * 255.0f + 0.5f)) > 2 ||
                std::abs(int(a[i + 1]) - int(sky.g * 255.0f + 0.5f)) > 2)
                ++notSky;
        }
        const size_t total = size_t(WIDTH) * HEIGHT;
        if (const char* dir = std::getenv("QUADERRA_PICTURE_DIR")) {
            // Both frames and the differing pixels (white), for a look at what differs.
            std::vector<unsigned char> marks(a.size());
            for (size_t i = 0; i < a.size(); i += 4) {
                const bool same = a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2];
                // Matching pixels are dimmed to a quarter, 200 becoming 50, so that the white ones
                // stand out.
                for (int k = 0; k < 3; ++k) marks[i + size_t(k)] = same ? a[i + size_t(k)] / 4 : 255;
                marks[i + 3] = 255;
            }
            std::vector<unsigned char> opaqueA = a, opaqueB = b;
            // Blending also changes the alpha left in the target, so it is set to opaque;
            // otherwise parts of the PNG could look see-through.
            for (size_t i = 3; i < a.size(); i += 4) opaqueA[i] = opaqueB[i] = 255;
            // The serial is static, so numbering runs on across the tests of one process although
            // each test has its own fixture object. The directory must already exist, as stb does
            // not create it.
            std::string base = std::string(dir) + "/" + std::to_string(++pictureSerial);
            stbi_flip_vertically_on_write(1);
            stbi_write_png((base + "-designed.png").c_str(), WIDTH, HEIGHT, 4, opaqueA.data(), WIDTH * 4);
            stbi_write_png((base + "-packed.png").c_str(), WIDTH, HEIGHT, 4, opaqueB.data(), WIDTH * 4);
            stbi_write_png((base + "-differing.png").c_str(), WIDTH, HEIGHT, 4, marks.data(), WIDTH * 4);
        }
        std::printf("%s: %zu of %zu pixels differ (%.4f %%, by at most %d), %zu not sky\n", scene.c_str(),
                    differing, total, 100.0 * double(differing) / double(total), largest, notSky);
        EXPECT_GT(notSky, total / 4) << "the scene shows the world";
        // Whole-number form of the 0.05 % limit: of 518400 pixels at most 259 may differ, since
        // 259 * 10000 stays within 518400 * 5 = 2592000 and 260 * 10000 does not.
        EXPECT_LE(differing * 10000, total * 5) << "first at (" << firstX << ", " << firstY << ")";
    }

    // Reaches only packChunkMeshes; the designed store receives the mesher's output as it is.
    const bool merge = world::MERGE_OPAQUE_FACES; // the form the game draws
    std::unique_ptr<render::Texture> atlas;
    std::unique_ptr<render::Shader> designed, packed;
    std::unique_ptr<render::ChunkMeshStore> designedStore;
    std::unique_ptr<render::PackedMeshStore> packedStore;
    std::vector<world::ChunkKey> keys;
    static inline int pictureSerial = 0;
};

TEST_F(PackedPictureTest, StartAreaAtNoonAndAtNight) {
    world::World w;
    w.generateStartArea();
    meshWorld(w);
    const glm::vec3 eye(8.5f, 62.62f, 8.5f);
    expectSamePicture("start area, noon", {eye, -90.0f, -15.0f, 0.5f, 48.0f});
    expectSamePicture("start area, night", {eye, -90.0f, -15.0f, 0.0f, 48.0f});
    expectSamePicture("start area, noon, towards a corner", {eye, -45.0f, -5.0f, 0.3f, 48.0f});
}

TEST_F(PackedPictureTest, DugPitLitByATorch) {
    world::World w;
    w.generateStartArea();
    // Clears 6 x 6 x 5 cells, with the lowest open layer at y 56.
    for (int x = 4; x <= 9; ++x)
        for (int z = -9; z <= -4; ++z)
            for (int y = 56; y <= 60; ++y) w.setBlock(x, y, z, Block{});
    w.setBlock(5, 56, -8, Block{76, 0, 0}); // a torch on the pit's floor
    w.setBlock(8, 57, -5, Block{89, 0, 0}); // glowstone in its wall
    w.setBlock(11, 61, -6, Block{1, 0, 0}); // a stone beside the rim
    meshWorld(w);
    // The middle of the view falls about 0.84 blocks per block forward at pitch -40: it passes the
    // near rim (z -3) at y 61.6 and reaches the far side (z -9) near y 56.5, so the inside of the
    // pit is in the picture.
    expectSamePicture("pit with torch light, night",
                      {glm::vec3(6.5f, 64.5f, 0.5f), -90.0f, -40.0f, 0.0f, 48.0f});
    expectSamePicture("pit with torch light, dusk",
                      {glm::vec3(6.5f, 64.5f, 0.5f), -90.0f, -40.0f, 0.1f, 48.0f});
}

TEST_F(PackedPictureTest, GlassLeavesAndWater) {
    world::World w;
    w.generateStartArea();
    for (int x = 4; x <= 10; ++x)
        for (int y = 61; y <= 63; ++y) w.setBlock(x, y, -3, Block{20, 0, 0}); // a glass wall
    for (int x = 12; x <= 14; ++x)
        for (int z = -8; z <= -6; ++z)
            for (int y = 61; y <= 63; ++y) w.setBlock(x, y, z, Block{18, 0, 0}); // a block of leaves
    for (int x = 2; x <= 6; ++x)
        for (int z = -9; z <= -6; ++z) {
            w.setBlock(x, 60, z, Block{});
            w.setBlock(x, 60, z, Block{8, 0, 0}); // a pool of still water
        }
    meshWorld(w);
    // The shapes above share chunk (0, -1), so translucent faces among them get their order from
    // sortTranslucent and not from the order of the chunks.
    expectSamePicture("glass, leaves and water",
                      {glm::vec3(8.5f, 62.62f, 2.5f), -100.0f, -12.0f, 0.5f, 48.0f});
}

TEST_F(PackedPictureTest, GeneratedHills) {
    world::World w;
    const world::WorldGenerator generator = world::WorldGenerator::terrain(1234);
    constexpr int32_t AT = 40;
    // Links 7 x 7 chunks. The outer ring serves only as neighbours, so meshWorld takes the inner 5
    // x 5 around the camera's chunk.
    for (int32_t cx = AT - 3; cx <= AT + 3; ++cx)
        for (int32_t cz = -3; cz <= 3; ++cz) {
            auto chunk = std::make_shared<world::Chunk>(cx, cz);
            generator.generate(*chunk);
            world::lightLoneChunk(*chunk);
            // A chunk that fails to link would leave a gap in the scene, so the test stops here.
            ASSERT_TRUE(world::linkChunk(w, chunk));
        }
    meshWorld(w);
    int top = 0;
    // Finds the highest block in the camera's column, at x 648, z 8. The scan ends at the first id
    // that is not 0; top stays 0 if there is none above y 0.
    for (int y = 383; y > 0 && top == 0; --y)
        if (w.getBlock(16 * AT + 8, y, 8).id != 0) top = y;
    const glm::vec3 eye(float(16 * AT) + 8.5f, float(top) + 12.0f, 8.5f);
    expectSamePicture("generated hills, noon", {eye, -60.0f, -20.0f, 0.5f, 48.0f});
    expectSamePicture("generated hills, evening", {eye, 120.0f, -10.0f, 0.2f, 48.0f});
}

// The pool's first-fit ranges: what is released is used again and joined with its free neighbours.
TEST(PoolRanges, ReleasedRangesAreJoinedAndUsedAgain) {
    // After the three allocations 0-30, 30-60 and 60-90 are taken and 10 units are free at the
    // end, too few for the request of 20.
    render::PoolRanges ranges(100);
    const uint32_t a = ranges.allocate(30), b = ranges.allocate(30), c = ranges.allocate(30);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 30u);
    EXPECT_EQ(c, 60u);
    EXPECT_EQ(ranges.allocate(20), UINT32_MAX);
    ranges.release(a, 30);
    ranges.release(b, 30);
    // Only c's 30 units remain: the request that failed took nothing.
    EXPECT_EQ(ranges.used(), 30u);
    EXPECT_EQ(ranges.allocate(60), 0u) << "the two released ranges are one";
    // The free end still holds 10 units; the 60 before c are taken again.
    EXPECT_EQ(ranges.allocate(20), UINT32_MAX);
    // Grow adds to the capacity, 100 + 50 = 150. The 10 free units at 90 join the new 50, which is
    // just enough for 60.
    ranges.grow(50);
    EXPECT_EQ(ranges.allocate(60), 90u) << "the free end joins the grown space";
    ranges.release(c, 30);
    // The hole left by c, between two taken ranges, fits exactly, and the pool is then full.
    EXPECT_EQ(ranges.allocate(30), 60u);
    EXPECT_EQ(ranges.used(), 150u);
    EXPECT_EQ(ranges.capacity(), 150u);
}

} // namespace
