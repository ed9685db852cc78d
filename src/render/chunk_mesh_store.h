// GPU chunk mesh store: one vertex array + buffer per chunk key. Main thread, while the GL context exists.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "world/chunk_vertex.h"
#include "world/detail_mesher.h"
#include "world/world.h"

namespace render {

/// One vertex array and its buffer.
struct MeshBuffer {
    uint32_t vao = 0;
    uint32_t vbo = 0;
    uint64_t vertexCount = 0;
};

/// A translucent buffer with the copy of its vertices it is sorted from, and the eye it was sorted for.
struct TranslucentBuffer : MeshBuffer {
    world::VertexList vertices;
    float sortedFor[3] = {1e30f, 1e30f, 1e30f};
};

/// A chunk's meshes: what the opaque pass draws (its own vertex array and buffer) and what the
/// translucent pass blends over it.
struct ChunkMesh {
    uint32_t vao = 0;
    uint32_t vbo = 0;
    uint64_t vertexCount = 0;
    TranslucentBuffer translucent;
};

class ChunkMeshStore {
  public:
    ChunkMeshStore() = default;
    ~ChunkMeshStore();
    ChunkMeshStore(const ChunkMeshStore&) = delete;
    ChunkMeshStore& operator=(const ChunkMeshStore&) = delete;

    /// Creates or refills the key's meshes; two empty lists remove them. Copies the data.
    void upload(world::ChunkKey key, std::span<const world::ChunkVertex> vertices,
                std::span<const world::ChunkVertex> translucent = {});
    /// Draws the key's opaque mesh as triangles; nothing for a key without a mesh.
    void draw(world::ChunkKey key) const;
    /// Draws the key's translucent mesh as triangles (the caller sets up blending); nothing when it
    /// has none.
    void drawTranslucent(world::ChunkKey key) const;
    /// True when the key has translucent faces.
    bool hasTranslucent(world::ChunkKey key) const;
    /// Orders the key's translucent faces far to near for an eye at `eye` (chunk-local), unless they
    /// were sorted for an eye within `slack` blocks of it already.
    void sortTranslucent(world::ChunkKey key, const float (&eye)[3], float slack);

    const std::unordered_map<world::ChunkKey, ChunkMesh, world::ChunkKeyHash>& meshes() const {
        return meshMap;
    }

  private:
    std::unordered_map<world::ChunkKey, ChunkMesh, world::ChunkKeyHash> meshMap;
};

} // namespace render
