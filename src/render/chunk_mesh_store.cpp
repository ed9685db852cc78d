// GPU chunk mesh store: one vertex array and one static vertex buffer per chunk key.
// Main thread, while the GL context exists. Reads the caller's vertex lists; owns every VAO and VBO in it.
#include "render/chunk_mesh_store.h"

#include <cstddef>

#include <GL/glew.h>

namespace render {

namespace {
// The buffer layout below binds the world program's inputs at locations 0..3.
static_assert(sizeof(world::ChunkVertex) == 32);
static_assert(offsetof(world::ChunkVertex, pos) == 0);
static_assert(offsetof(world::ChunkVertex, texCoord) == 12);
static_assert(offsetof(world::ChunkVertex, light) == 20);
static_assert(offsetof(world::ChunkVertex, ao) == 28);
constexpr GLsizei VERTEX_STRIDE = sizeof(world::ChunkVertex);

const void* byteOffset(size_t offset) {
    return reinterpret_cast<const void*>(offset);
}

void deleteMesh(ChunkMesh& mesh) {
    glDeleteVertexArrays(1, &mesh.vao);
    glDeleteBuffers(1, &mesh.vbo);
}
} // namespace

ChunkMeshStore::~ChunkMeshStore() {
    for (auto& [key, mesh] : meshMap) deleteMesh(mesh);
}

void ChunkMeshStore::upload(world::ChunkKey key, std::span<const world::ChunkVertex> vertices) {
    auto it = meshMap.find(key);
    if (vertices.empty()) {
        if (it != meshMap.end()) {
            deleteMesh(it->second);
            meshMap.erase(it);
        }
        return;
    }
    if (it == meshMap.end()) {
        ChunkMesh mesh;
        glGenVertexArrays(1, &mesh.vao);
        glGenBuffers(1, &mesh.vbo);
        glBindVertexArray(mesh.vao);
        glBindBuffer(GL_ARRAY_BUFFER, mesh.vbo);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, VERTEX_STRIDE,
                              byteOffset(offsetof(world::ChunkVertex, pos)));
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, VERTEX_STRIDE,
                              byteOffset(offsetof(world::ChunkVertex, texCoord)));
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, VERTEX_STRIDE,
                              byteOffset(offsetof(world::ChunkVertex, light)));
        glEnableVertexAttribArray(3);
        glVertexAttribIPointer(3, 1, GL_UNSIGNED_INT, VERTEX_STRIDE,
                               byteOffset(offsetof(world::ChunkVertex, ao)));
        it = meshMap.emplace(key, mesh).first;
    }
    // Refills keep the names: only the buffer's storage is re-specified, the VAO's bindings stay valid.
    ChunkMesh& mesh = it->second;
    mesh.vertexCount = vertices.size();
    glBindBuffer(GL_ARRAY_BUFFER, mesh.vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(world::ChunkVertex)), vertices.data(),
                 GL_STATIC_DRAW);
}

void ChunkMeshStore::draw(world::ChunkKey key) const {
    auto it = meshMap.find(key);
    if (it == meshMap.end()) return;
    glBindVertexArray(it->second.vao);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(it->second.vertexCount));
}

} // namespace render
