// Distance fog and frustum culling: the fogged world program keeps the built-in texts whole and
// shades exactly as they do where there is no fog, blends into the fog colour over its range, and
// the frustum test keeps every visible chunk box while it leaves out boxes behind and beside the camera.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "gl_fixture.h"
#include "render/chunk_mesh_store.h"
#include "render/frustum.h"
#include "render/shader.h"
#include "render/world_fog.h"

using render_test::colourNear;

namespace {

class WorldFogTest : public render_test::GlTest {};

TEST(WorldFogSources, KeepTheBuiltInTextsWithTheEntryRenamed) {
    const struct {
        std::string fogged;
        std::string builtIn;
    } stages[] = {{render::foggedWorldVertexSource(), render::WORLD_VERTEX_SHADER},
                  {render::foggedWorldFragmentSource(), render::WORLD_FRAGMENT_SHADER}};
    for (const auto& stage : stages) {
        std::string prefix = stage.fogged.substr(0, stage.builtIn.size() + 6); // "shadeWorld" vs "main"
        size_t at = prefix.find("void shadeWorld()");
        ASSERT_NE(at, std::string::npos);
        prefix.replace(at, 17, "void main()");
        EXPECT_EQ(prefix, stage.builtIn);
        EXPECT_EQ(stage.fogged.find("void main()"), stage.fogged.rfind("void main()")) << "one entry";
    }
}

// The same lit quad through the built-in program and the fogged one: identical bytes before the fog
// starts, the fog colour beyond its end, and in between a blend.
TEST_F(WorldFogTest, FogBlendsIntoItsColourOnlyWithinItsRange) {
    makeTarget(8, 8);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    render::Shader plain(render::WORLD_VERTEX_SHADER, render::WORLD_FRAGMENT_SHADER);
    testing::internal::CaptureStderr();
    render::Shader fogged(render::foggedWorldVertexSource().c_str(),
                          render::foggedWorldFragmentSource().c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const unsigned char texel[4] = {204, 153, 102, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    render::ChunkMeshStore store;
    std::vector<world::ChunkVertex> quad;
    const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
    for (const auto& p : corners) quad.push_back({{p[0], p[1], 0.0f}, {0.5f, 0.5f}, {1.0f, 0.3f}, 2});
    store.upload({0, 0}, quad);

    auto draw = [&](const render::Shader& shader, glm::vec2 fogRange) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        shader.use();
        shader.setMat4("model", glm::mat4(1.0f));
        shader.setMat4("view", glm::mat4(1.0f));
        shader.setMat4("projection", glm::mat4(1.0f));
        shader.setFloat("u_Time", 0.3f);
        shader.setVec3("u_FogColor", glm::vec3(0.5f, 0.7f, 1.0f));
        shader.setVec2("u_FogRange", fogRange);
        shader.setVec2("u_FogOrigin", glm::vec2(0.0f, -50.0f)); // the quad lies 50 blocks away
        store.draw({0, 0});
        return pixel(4, 4);
    };
    const auto builtIn = draw(plain, {0.0f, 0.0f});
    EXPECT_EQ(draw(fogged, {60.0f, 84.0f}), builtIn) << "nearer than the fog: the built-in shading";
    EXPECT_EQ(draw(fogged, {0.0f, 0.0f}), builtIn) << "no range, no fog";
    EXPECT_TRUE(colourNear(draw(fogged, {10.0f, 40.0f}), 0.5f, 0.7f, 1.0f))
        << "beyond the end: the fog colour";
    auto half = draw(fogged, {26.0f, 74.0f}); // 50 is the middle: smoothstep gives one half
    for (int c = 0; c < 3; ++c) {
        int fogByte = int(std::lround(255.0f * (c == 0 ? 0.5f : c == 1 ? 0.7f : 1.0f)));
        EXPECT_NEAR(half[size_t(c)], (builtIn[size_t(c)] + fogByte) / 2.0, 2.0) << "channel " << c;
    }
    glDeleteTextures(1, &tex);
    glBindVertexArray(0);
}

TEST(Frustum, KeepsVisibleChunkBoxesAndLeavesOutOthers) {
    // Camera at (8, 63.6, 8), standing on the ground, looking along -z, 45 degrees vertical, 16:9, as the
    // game's world pass.
    glm::mat4 projection = glm::perspective(glm::radians(45.0f), 16.0f / 9.0f, 0.1f, 1000.0f);
    glm::mat4 view = glm::lookAt(glm::vec3(8, 63.6f, 8), glm::vec3(8, 63.6f, 7), glm::vec3(0, 1, 0));
    render::Frustum frustum(projection * view);
    auto chunk = [&](int cx, int cz) {
        return frustum.intersectsBox(glm::vec3(16 * cx, 0, 16 * cz),
                                     glm::vec3(16 * cx + 16, 62, 16 * cz + 16));
    };
    const struct {
        const char* name;
        int cx, cz;
        bool drawn;
    } cases[] = {
        {"the camera's own chunk", 0, 0, true},
        {"straight ahead", 0, -5, true},
        {"far ahead", 0, -30, true},
        {"ahead to the left, inside the view", -2, -6, true},
        {"behind", 0, 3, false},
        {"far behind", 0, 20, false},
        {"beside, level with the camera", 8, 0, false},
        {"beside, far left", -10, -1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(chunk(c.cx, c.cz), c.drawn) << c.name;
    EXPECT_FALSE(frustum.intersectsBox(glm::vec3(0, 2000, -200), glm::vec3(16, 2100, -184))) << "far above";
}

} // namespace
