// GPU chunk mesh store: per chunk key a vertex array and static vertex buffer for the opaque pass,
// and one more for its translucent faces when it has any.
// Main thread, while the GL context exists. Reads the caller's vertex lists; owns every VAO and VBO in it.
#include "render/chunk_mesh_store.h"

#include <algorithm>
#include <cmath>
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

void deleteBuffer(uint32_t& vao, uint32_t& vbo) {
    if (vao != 0) glDeleteVertexArrays(1, &vao);
    if (vbo != 0) glDeleteBuffers(1, &vbo);
    vao = vbo = 0;
}

void deleteMesh(ChunkMesh& mesh) {
    deleteBuffer(mesh.vao, mesh.vbo);
    deleteBuffer(mesh.translucent.vao, mesh.translucent.vbo);
}

// A vertex array whose buffer feeds the world program's inputs at locations 0..3.
void createBuffer(uint32_t& vao, uint32_t& vbo) {
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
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
}

// Refills keep the names: only the buffer's storage is re-specified, the VAO's bindings stay valid.
void fill(uint32_t& vao, uint32_t& vbo, uint64_t& count, std::span<const world::ChunkVertex> vertices) {
    if (vertices.empty()) {
        deleteBuffer(vao, vbo);
        count = 0;
        return;
    }
    if (vao == 0) createBuffer(vao, vbo);
    count = vertices.size();
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(world::ChunkVertex)), vertices.data(),
                 GL_STATIC_DRAW);
}

} // namespace

ChunkMeshStore::~ChunkMeshStore() {
    for (auto& [key, mesh] : meshMap) deleteMesh(mesh);
}

void ChunkMeshStore::upload(world::ChunkKey key, std::span<const world::ChunkVertex> vertices,
                            std::span<const world::ChunkVertex> translucent) {
    auto it = meshMap.find(key);
    if (vertices.empty() && translucent.empty()) {
        if (it != meshMap.end()) {
            deleteMesh(it->second);
            meshMap.erase(it);
        }
        return;
    }
    if (it == meshMap.end()) it = meshMap.emplace(key, ChunkMesh{}).first;
    ChunkMesh& mesh = it->second;
    fill(mesh.vao, mesh.vbo, mesh.vertexCount, vertices);
    fill(mesh.translucent.vao, mesh.translucent.vbo, mesh.translucent.vertexCount, translucent);
    mesh.translucent.vertices.assign(translucent.begin(), translucent.end());
    mesh.translucent.sortedFor[0] = 1e30f; // not sorted for any eye yet
}

void ChunkMeshStore::sortTranslucent(world::ChunkKey key, const float (&eye)[3], float slack) {
    auto it = meshMap.find(key);
    if (it == meshMap.end() || it->second.translucent.vertexCount == 0) return;
    TranslucentBuffer& buffer = it->second.translucent;
    float moved = 0.0f;
    for (int k = 0; k < 3; ++k) moved = std::max(moved, std::abs(eye[k] - buffer.sortedFor[k]));
    if (moved < slack) return;
    world::sortQuadsFarToNear(buffer.vertices, eye);
    for (int k = 0; k < 3; ++k) buffer.sortedFor[k] = eye[k];
    glBindBuffer(GL_ARRAY_BUFFER, buffer.vbo);
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(buffer.vertices.size() * sizeof(world::ChunkVertex)),
                    buffer.vertices.data());
}

void ChunkMeshStore::draw(world::ChunkKey key) const {
    auto it = meshMap.find(key);
    if (it == meshMap.end() || it->second.vao == 0) return;
    glBindVertexArray(it->second.vao);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(it->second.vertexCount));
}

void ChunkMeshStore::drawTranslucent(world::ChunkKey key) const {
    auto it = meshMap.find(key);
    if (it == meshMap.end() || it->second.translucent.vao == 0) return;
    glBindVertexArray(it->second.translucent.vao);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(it->second.translucent.vertexCount));
}

bool ChunkMeshStore::hasTranslucent(world::ChunkKey key) const {
    auto it = meshMap.find(key);
    return it != meshMap.end() && it->second.translucent.vertexCount > 0;
}

} // namespace render
