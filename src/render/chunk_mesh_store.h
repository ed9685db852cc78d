// GPU chunk mesh store: one vertex array + buffer per chunk key. Main thread, while the GL context exists.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "world/chunk_vertex.h"
#include "world/world.h"

namespace render {

struct ChunkMesh {
    uint32_t vao = 0;
    uint32_t vbo = 0;
    uint64_t vertexCount = 0;
};

class ChunkMeshStore {
  public:
    ChunkMeshStore() = default;
    ~ChunkMeshStore();
    ChunkMeshStore(const ChunkMeshStore&) = delete;
    ChunkMeshStore& operator=(const ChunkMeshStore&) = delete;

    /// Creates or refills the key's mesh; an empty list removes it. Copies the data.
    void upload(world::ChunkKey key, std::span<const world::ChunkVertex> vertices);
    /// Draws the key's mesh as triangles; nothing for a key without a mesh.
    void draw(world::ChunkKey key) const;

    const std::unordered_map<world::ChunkKey, ChunkMesh, world::ChunkKeyHash>& meshes() const {
        return meshMap;
    }

  private:
    std::unordered_map<world::ChunkKey, ChunkMesh, world::ChunkKeyHash> meshMap;
};

} // namespace render
