// World shader: the built-in texts, compile/link reports, setters by name, and the lighting model on
// real pixels (drawn through a ChunkMeshStore mesh, so the vertex layout is exercised too).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "gl_fixture.h"
#include "render/chunk_mesh_store.h"
#include "render/shader.h"

using render_test::colourNear;

namespace {

// Checks the built-in world shader from its text up to the colours it draws, with a GL context
// from the fixture for all but the text test. The middle tests ask the driver about a program that
// a Shader object built, through its programId, and read stderr for what building it reported. The
// last test sends a textured quad through a ChunkMeshStore and compares a pixel with a colour
// worked out by hand, one light situation at a time.
class ShaderTest : public render_test::GlTest {};

TEST(WorldShaderSources, HaveTheirShape) {
    for (const char* text : {render::WORLD_VERTEX_SHADER, render::WORLD_FRAGMENT_SHADER}) {
        SCOPED_TRACE(text);
        std::string s(text);
        EXPECT_EQ(s.front(), '\n');
        EXPECT_EQ(s.back(), '\n');
        EXPECT_EQ(s.find('\t'), std::string::npos);
        EXPECT_EQ(s.find('\r'), std::string::npos);
        // rfind with position 0 can match only at the very start. GLSL allows nothing but white
        // space and comments before #version, so the leading newline is harmless.
        EXPECT_EQ(s.rfind("\n#version 460 core\n", 0), 0u);
    }
}

TEST_F(ShaderTest, BuiltInProgramLinksWithoutAMessage) {
    // Capturing starts before the constructor, because compiling and linking report from there.
    testing::internal::CaptureStderr();
    render::Shader shader(render::WORLD_VERTEX_SHADER, render::WORLD_FRAGMENT_SHADER);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    GLint linked = 0;
    glGetProgramiv(shader.programId, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    // The location is -1 for a name that is missing and also for one the linker dropped as unused,
    // so this shows that the five uniforms are in use. Location 0 is valid.
    for (const char* name : {"model", "view", "projection", "u_Time", "u_Texture"})
        EXPECT_GE(glGetUniformLocation(shader.programId, name), 0) << name;
}

TEST_F(ShaderTest, BuiltInProgramTakesTheVertexLayoutTheMeshStoreFeeds) {
    // The driver's own view of the linked program: every attribute the chunk vertex carries, at the
    // location and with the type the mesh store's attribute pointers give it, and nothing else.
    render::Shader shader(render::WORLD_VERTEX_SHADER, render::WORLD_FRAGMENT_SHADER);
    struct Attribute {
        const char* name;
        GLint location;
        GLenum type;
    };
    const Attribute expected[] = {{"aPos", 0, GL_FLOAT_VEC3},
                                  {"aTexCoord", 1, GL_FLOAT_VEC2},
                                  {"aLight", 2, GL_FLOAT_VEC2},
                                  {"aAO", 3, GL_UNSIGNED_INT}};
    // Counts the active attributes, so an input that the shader declares but does not use would
    // make the number too small.
    GLint count = 0;
    glGetProgramiv(shader.programId, GL_ACTIVE_ATTRIBUTES, &count);
    EXPECT_EQ(count, GLint(std::size(expected)));
    for (const Attribute& attribute : expected) {
        SCOPED_TRACE(attribute.name);
        EXPECT_EQ(glGetAttribLocation(shader.programId, attribute.name), attribute.location);
    }
    // The opposite direction to the loop above: from what the driver lists to the table. This
    // index is only a place in the driver's list, not the attribute's location, so entries are
    // matched by name.
    for (GLint i = 0; i < count; ++i) {
        char name[64] = {};
        GLint size = 0;
        GLenum type = 0;
        glGetActiveAttrib(shader.programId, GLuint(i), sizeof(name), nullptr, &size, &type, name);
        bool known = false;
        for (const Attribute& attribute : expected)
            if (std::string(name) == attribute.name) {
                known = true;
                EXPECT_EQ(type, attribute.type) << name;
            }
        EXPECT_TRUE(known) << "unexpected attribute " << name;
    }
}

TEST_F(ShaderTest, BrokenVertexTextReportsCompileThenLinkAndReturns) {
    testing::internal::CaptureStderr();
    // Declared outside the block so that the name can still be tested after the Shader is
    // destroyed.
    GLuint programId = 0;
    {
        render::Shader shader("#version 460 core\nvoid main() { this is not glsl }\n",
                              render::WORLD_FRAGMENT_SHADER);
        programId = shader.programId;
        EXPECT_NE(programId, 0u); // the name is kept even though the program is unusable
        // Starts at 1, so the check fails if the query writes nothing.
        GLint linked = 1;
        glGetProgramiv(programId, GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_FALSE);
    }
    std::string err = testing::internal::GetCapturedStderr();
    const std::string compile = "ERROR::SHADER_COMPILATION_ERROR of type: VERTEX\n";
    const std::string link = "ERROR::PROGRAM_LINKING_ERROR of type: PROGRAM\n";
    size_t c = err.find(compile);
    size_t l = err.find(link);
    // The compile message must be the first output, and the link message must follow it.
    ASSERT_EQ(c, 0u) << err;
    ASSERT_NE(l, std::string::npos) << err;
    EXPECT_LT(c, l);
    EXPECT_EQ(err.find("of type: FRAGMENT"), std::string::npos) << "the fragment stage compiles: " << err;
    EXPECT_EQ(err.back(), '\n');
    // Holds only while the program is not current: GL merely marks a program in use for deletion,
    // and glIsProgram would stay true.
    EXPECT_FALSE(glIsProgram(programId)) << "the destructor deletes the program";
}

TEST_F(ShaderTest, SettersWriteTheNamedUniformOfTheirProgram) {
    render::Shader shader(render::WORLD_VERTEX_SHADER, render::WORLD_FRAGMENT_SHADER);
    shader.use();
    glm::mat4 model = glm::translate(glm::mat4(1.0f), glm::vec3(16.0f, 0.0f, -48.0f));
    shader.setMat4("model", model);
    shader.setFloat("u_Time", 0.25f);
    shader.setFloat("not_a_uniform", 1.0f); // location -1: no effect, no error
    float got[16] = {};
    // The value is read back by program and location, independent of the setter. Matrices are
    // stored column by column, so elements 12 to 14 are the translation: 16, 0, -48.
    glGetUniformfv(shader.programId, glGetUniformLocation(shader.programId, "model"), got);
    EXPECT_EQ(got[12], 16.0f);
    EXPECT_EQ(got[14], -48.0f);
    // Overwrites only got[0], which held 1 from the matrix, so the 0.25 must come from this read.
    glGetUniformfv(shader.programId, glGetUniformLocation(shader.programId, "u_Time"), got);
    EXPECT_EQ(got[0], 0.25f);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), shader.programId);
}

// One situation and the colour it should give. Sky and block light are fractions from 0 to 1; ao 3
// is an open corner and 0 a fully occluded one.
struct LightCase {
    const char* name;
    float texel[4];
    float sky, block;
    uint32_t ao;
    float time;
    float expected[3];
};

TEST_F(ShaderTest, LightingModelOnPixels) {
    makeTarget(8, 8);
    // With depth test and culling off, neither the quad's depth nor its winding can keep it from
    // being drawn.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    render::Shader shader(render::WORLD_VERTEX_SHADER, render::WORLD_FRAGMENT_SHADER);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The default minifying filter wants mipmaps. With only level 0 uploaded the texture would
    // then be incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    // The expected colour is the texel times the light, halved at an occluded corner. For red 0.8:
    // the midnight floor gives 0.8 * 0.05 = 0.04, block light 0.6 gives 0.48, and ao 0 at noon
    // gives 0.4. Alpha only decides whether the pixel is discarded and does not dim it.
    const LightCase cases[] = {
        {"noon, sky lit, open corner", {0.8f, 0.6f, 0.4f, 1.0f}, 1.0f, 0.0f, 3, 0.5f, {0.8f, 0.6f, 0.4f}},
        {"midnight floor of 5 %", {0.8f, 0.6f, 0.4f, 1.0f}, 1.0f, 0.0f, 3, 0.0f, {0.04f, 0.03f, 0.02f}},
        {"morning halves the sun", {0.8f, 0.6f, 0.4f, 1.0f}, 1.0f, 0.0f, 3, 0.25f, {0.4f, 0.3f, 0.2f}},
        {"block light ignores time", {0.8f, 0.6f, 0.4f, 1.0f}, 0.0f, 0.6f, 3, 0.0f, {0.48f, 0.36f, 0.24f}},
        {"occluded corner halves", {0.8f, 0.6f, 0.4f, 1.0f}, 1.0f, 0.0f, 0, 0.5f, {0.4f, 0.3f, 0.2f}},
        {"alpha 0.1 drawn", {0.8f, 0.6f, 0.4f, 0.1f}, 1.0f, 0.0f, 3, 0.5f, {0.8f, 0.6f, 0.4f}},
        {"alpha 0.05 discarded", {0.8f, 0.6f, 0.4f, 0.05f}, 1.0f, 0.0f, 3, 0.5f, {0.0f, 1.0f, 0.0f}},
    };
    render::ChunkMeshStore store;
    for (const LightCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Round the texel up to the next byte so alpha 0.1 does not fall below the discard limit.
        unsigned char texel[4];
        // 0.1 * 255 = 25.5 becomes 26, or 0.102; cutting it to 25 would give 0.098. The 0.05 case
        // becomes 13, about 0.051, and stays below the limit.
        for (int i = 0; i < 4; ++i)
            texel[i] = (unsigned char)std::min(255.0f, std::ceil(c.texel[i] * 255.0f));
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);

        std::vector<world::ChunkVertex> quad;
        // Two triangles that fill the target, as the matrices below are identities and the corners
        // are already clip coordinates. The attributes other than position are equal at all six
        // vertices, so the pixel read does not depend on interpolation.
        const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
        for (const auto& p : corners)
            quad.push_back({{p[0], p[1], 0.0f}, {0.5f, 0.5f}, {c.sky, c.block}, c.ao});
        // The same key is used for each case, so the new quad has to replace the last one.
        store.upload({0, 0}, quad);

        // Green is the background that must show through in the discarded case; no other case
        // expects it.
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        shader.use();
        shader.setMat4("model", glm::mat4(1.0f));
        shader.setMat4("view", glm::mat4(1.0f));
        shader.setMat4("projection", glm::mat4(1.0f));
        shader.setFloat("u_Time", c.time);
        store.draw({0, 0});
        EXPECT_TRUE(colourNear(pixel(4, 4), c.expected[0], c.expected[1], c.expected[2]));
    }
    glDeleteTextures(1, &tex);
    glBindVertexArray(0);
}

} // namespace
