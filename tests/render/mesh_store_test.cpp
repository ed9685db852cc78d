// GPU chunk mesh store: the vertex layout declared to GL, object names across refills, removal by an
// empty list, draws counted by a query, and the objects freed by the destructor.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gl_fixture.h"
#include "render/chunk_mesh_store.h"
#include "render/shader.h"

namespace {

// Checks a chunk mesh store against a real GL context by comparing the records it exposes with
// state read back from GL. The fixture gives each test a 4 by 4 target, the built-in world program
// already in use, and one query object that primitivesDrawn wraps around a draw. Tests upload
// synthetic triangles under chunk keys, then look at attributes, object names and primitive
// counts. Stores are locals of the test bodies, so their destructors run before TearDown.
class MeshStoreTest : public render_test::GlTest {
  protected:
    void SetUp() override {
        makeTarget(4, 4);
        program =
            std::make_unique<render::Shader>(render::WORLD_VERTEX_SHADER, render::WORLD_FRAGMENT_SHADER);
        program->use();
        glGenQueries(1, &query);
    }
    void TearDown() override {
        glDeleteQueries(1, &query);
        glBindVertexArray(0);
        // Destroying the shader deletes its GL program, which needs a current context, so this
        // happens before the base teardown instead of with the member's own destruction.
        program.reset();
        GlTest::TearDown();
    }
    // Each vertex lies on the line y = 1, z = 2, with x equal to its index, so the triangles have
    // no area. That is enough here, because the tests count primitives and not pixels:
    // triangles(4) gives 12 vertices with x from 0 to 11.
    static std::vector<world::ChunkVertex> triangles(size_t count) {
        std::vector<world::ChunkVertex> v(count * 3);
        for (size_t i = 0; i < v.size(); ++i) v[i] = {{float(i), 1.0f, 2.0f}, {0.5f, 0.25f}, {1.0f, 0.0f}, 3};
        return v;
    }
    // Triangles that reached primitive assembly during `drawCall`.
    template <class F> GLuint primitivesDrawn(F drawCall) {
        // This counter runs ahead of clipping and rasterization, so triangles without area still
        // count.
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        drawCall();
        glEndQuery(GL_PRIMITIVES_GENERATED);
        GLuint n = 0;
        // Asking for GL_QUERY_RESULT waits until the GPU has finished, so no polling is needed.
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &n);
        return n;
    }

    std::unique_ptr<render::Shader> program;
    GLuint query = 0;
};

TEST_F(MeshStoreTest, DeclaresTheChunkVertexLayout) {
    render::ChunkMeshStore store;
    store.upload({1, 2}, triangles(1));
    const render::ChunkMesh& mesh = store.meshes().at({1, 2});
    // Attribute queries read the bound vertex array, so the mesh's own must be bound first.
    glBindVertexArray(mesh.vao);
    struct Attribute {
        GLint size;
        GLenum type;
        bool integer;
        size_t offset;
    };
    // Offsets add up the preceding 4-byte components: 3 give 12, 2 more give 20, 2 more give 28,
    // and the last integer ends at the stride of 32.
    const Attribute expected[4] = {{3, GL_FLOAT, false, 0},
                                   {2, GL_FLOAT, false, 12},
                                   {2, GL_FLOAT, false, 20},
                                   {1, GL_UNSIGNED_INT, true, 28}};
    for (GLuint loc = 0; loc < 4; ++loc) {
        SCOPED_TRACE(loc);
        GLint v = 0;
        glGetVertexAttribiv(loc, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &v);
        EXPECT_EQ(v, GL_TRUE);
        glGetVertexAttribiv(loc, GL_VERTEX_ATTRIB_ARRAY_SIZE, &v);
        EXPECT_EQ(v, expected[loc].size);
        glGetVertexAttribiv(loc, GL_VERTEX_ATTRIB_ARRAY_TYPE, &v);
        EXPECT_EQ(GLenum(v), expected[loc].type);
        // The type alone would not tell an integer attribute from unsigned data converted to
        // float; this flag does.
        glGetVertexAttribiv(loc, GL_VERTEX_ATTRIB_ARRAY_INTEGER, &v);
        EXPECT_EQ(v != 0, expected[loc].integer);
        glGetVertexAttribiv(loc, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &v);
        EXPECT_EQ(v, GL_FALSE);
        glGetVertexAttribiv(loc, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &v);
        EXPECT_EQ(v, 32);
        glGetVertexAttribiv(loc, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &v);
        EXPECT_EQ(GLuint(v), mesh.vbo);
        void* pointer = nullptr;
        glGetVertexAttribPointerv(loc, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        EXPECT_EQ(reinterpret_cast<size_t>(pointer), expected[loc].offset);
    }
    GLint bytes = 0;
    glBindBuffer(GL_ARRAY_BUFFER, mesh.vbo);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    EXPECT_EQ(bytes, 3 * 32);
    GLint usage = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(usage, GL_STATIC_DRAW);
}

TEST_F(MeshStoreTest, RefillKeepsNamesAndEmptyListRemoves) {
    render::ChunkMeshStore store;
    const world::ChunkKey key{-3, 5};
    store.upload(key, triangles(4));
    ASSERT_EQ(store.meshes().size(), 1u);
    // Copied, because the names are still checked after the entry has been removed.
    render::ChunkMesh first = store.meshes().at(key);
    EXPECT_TRUE(glIsVertexArray(first.vao));
    EXPECT_TRUE(glIsBuffer(first.vbo));
    EXPECT_EQ(first.vertexCount, 12u);
    EXPECT_EQ(primitivesDrawn([&] { store.draw(key); }), 4u);

    // Growing from 12 to 21 vertices needs a larger buffer, yet both object names must survive.
    store.upload(key, triangles(7));
    render::ChunkMesh second = store.meshes().at(key);
    EXPECT_EQ(second.vao, first.vao);
    EXPECT_EQ(second.vbo, first.vbo);
    EXPECT_EQ(second.vertexCount, 21u);
    EXPECT_EQ(primitivesDrawn([&] { store.draw(key); }), 7u);
    GLint bound = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), first.vao) << "draw leaves its vertex array bound";

    store.upload(key, {});
    EXPECT_TRUE(store.meshes().empty());
    EXPECT_FALSE(glIsVertexArray(first.vao));
    EXPECT_FALSE(glIsBuffer(first.vbo));

    store.upload(key, {}); // an empty list for a key without a mesh changes nothing
    EXPECT_TRUE(store.meshes().empty());
}

TEST_F(MeshStoreTest, DrawOfAKeyWithoutMeshIssuesNothing) {
    render::ChunkMeshStore store;
    store.upload({0, 0}, triangles(2));
    // A non-zero binding of the test's own reveals any bind inside draw, including a reset to 0.
    GLuint sentinel = 0;
    glGenVertexArrays(1, &sentinel);
    glBindVertexArray(sentinel);
    EXPECT_EQ(primitivesDrawn([&] { store.draw({9, 9}); }), 0u);
    GLint bound = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), sentinel) << "no vertex array was bound";
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &sentinel);
}

TEST_F(MeshStoreTest, DestructorFreesEveryMesh) {
    // Copies of the records outlive the store, so their names can be tested after the inner scope
    // ends.
    std::vector<render::ChunkMesh> meshes;
    {
        render::ChunkMeshStore store;
        for (int i = 0; i < 5; ++i) store.upload({i, -i}, triangles(size_t(i + 1)));
        for (const auto& [key, mesh] : store.meshes()) meshes.push_back(mesh);
    }
    // Without this check the loop below would pass on an empty list.
    ASSERT_EQ(meshes.size(), 5u);
    for (const render::ChunkMesh& mesh : meshes) {
        EXPECT_FALSE(glIsVertexArray(mesh.vao));
        EXPECT_FALSE(glIsBuffer(mesh.vbo));
    }
}

} // namespace
