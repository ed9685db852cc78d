// GPU store of packed chunk meshes: every chunk's records and entries in one pooled buffer (allocated
// on upload, given back on removal; no vertex array or buffer per chunk), drawn with one
// multi-draw-indirect call per pass whose commands the caller's visible chunks fill.
// Main thread, while the GL context exists.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "world/packed_quad.h"
#include "world/world.h"

namespace render {

/// The world program's sources for packed quads (see packed_shaders.cpp).
std::string packedWorldVertexSource();
std::string packedWorldFragmentSource();

/// First-fit allocation of word ranges in a pool, neighbouring free ranges joined. No GL.
class PoolRanges {
  public:
    explicit PoolRanges(uint32_t capacityWords = 0);
    /// The offset of `words` free words, or UINT32_MAX when no free range is large enough.
    uint32_t allocate(uint32_t words);
    void release(uint32_t offset, uint32_t words);
    /// Adds `words` at the end of the pool (it has grown); joined to a free range that ends there.
    void grow(uint32_t words);
    uint32_t capacity() const { return total; }
    uint32_t used() const { return inUse; }

  private:
    std::map<uint32_t, uint32_t> freeRanges; // offset -> length
    uint32_t total = 0, inUse = 0;
};

class PackedMeshStore {
  public:
    PackedMeshStore();
    ~PackedMeshStore();
    PackedMeshStore(const PackedMeshStore&) = delete;
    PackedMeshStore& operator=(const PackedMeshStore&) = delete;

    /// Replaces the key's mesh; an empty mesh removes it.
    void upload(world::ChunkKey key, world::PackedMesh&& mesh);
    void remove(world::ChunkKey key);
    bool has(world::ChunkKey key) const { return chunks.count(key) != 0; }
    bool hasTranslucent(world::ChunkKey key) const;

    /// Draws the opaque pass of `keys` (those without a mesh are skipped) with one
    /// glMultiDrawArraysIndirect. The world program for packed quads is current.
    void drawOpaque(const std::vector<world::ChunkKey>& keys);
    /// The translucent pass of `keys`, in that order (far to near), with one multi-draw.
    void drawTranslucent(const std::vector<world::ChunkKey>& keys);
    /// Orders the key's translucent records far to near for an eye at `eye` (chunk-local), unless
    /// they were sorted for an eye within `slack` blocks of it already.
    void sortTranslucent(world::ChunkKey key, const float (&eye)[3], float slack);

    /// Bytes of the pool buffer on the GPU, and of it the bytes chunks hold.
    size_t poolBytes() const { return size_t(ranges.capacity()) * 4; }
    size_t usedBytes() const { return size_t(ranges.used()) * 4; }
    /// Bytes the key's mesh holds in the pool (0 without one).
    size_t chunkBytes(world::ChunkKey key) const;
    size_t chunkCount() const { return chunks.size(); }

  private:
    struct PassPlace {
        uint32_t quads = 0, shades = 0, frees = 0; // word offsets in the pool
        std::vector<world::PackedPass::Run> runs;
    };
    struct StoredChunk {
        uint32_t offset = 0, words = 0;
        PassPlace opaque, translucent;
        world::PackedPass translucentCopy; // what sorting reorders
        float sortedFor[3] = {1e30f, 1e30f, 1e30f};
    };
    struct IndexedCommand {
        uint32_t count, instanceCount, firstIndex;
        int32_t baseVertex;
        uint32_t baseInstance;
    };
    struct DrawRecord {
        int32_t originX, originZ; // the chunk's origin in cells
        uint32_t shades, frees;   // the pass's first shade and free entry (texels)
        uint32_t quads, cells;    // the run's first record (texels), cells per record
        float reciprocal;         // 1 / cells
        uint32_t unused;
    };

    void ensureCapacity(uint32_t words);
    void attachPool(); // the pool's buffer texture takes the current pool buffer
    void addCommands(const PassPlace& pass, world::ChunkKey key);
    void submit();
    void ensureIndices(uint32_t cells);

    std::unordered_map<world::ChunkKey, StoredChunk, world::ChunkKeyHash> chunks;
    PoolRanges ranges;
    uint32_t poolBuffer = 0, drawBuffer = 0, commandBuffer = 0, indexBuffer = 0, emptyVertexArray = 0;
    uint32_t poolTexture = 0, drawTexture = 0; // buffer textures over the pool and the draw table
    uint32_t longestRun = 0;                   // the most cells a run of this frame's commands has
    uint32_t coveredCells = 0;                 // cells the index buffer covers
    std::vector<IndexedCommand> commands;
    std::vector<DrawRecord> draws;
};

} // namespace render
