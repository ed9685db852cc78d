// Chunk mesher: copies a chunk and the ring of neighbour cells it reads into a snapshot, and turns
// that snapshot into the chunk's triangle list. Snapshots are taken on the main thread; meshing a
// snapshot reads nothing else (no world, no chunk), so pool workers run it without a lock.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "world/block.h"
#include "world/chunk.h"
#include "world/chunk_vertex.h"
#include "world/world.h"

namespace world {

// Padded snapshot geometry: x and z run from -1 to 16 (18 cells), y from -1 up to one layer above
// the chunk's highest non-air layer. Neighbour offsets are constant strides.
inline constexpr int SNAPSHOT_WIDTH = CHUNK_WIDTH + 2;                 // 18
inline constexpr int SNAPSHOT_LAYER = SNAPSHOT_WIDTH * SNAPSHOT_WIDTH; // 324 cells per layer

/// The cells one chunk's mesh depends on, owned by the mesh job: the chunk's own cells plus the
/// one-cell ring of its eight neighbours, layers -1 .. topLayer + 1. Cells of missing neighbours,
/// of layer -1 and of layer 384 are zero cells. Layers marked LAYER_UNREAD hold only their first
/// cell.
struct MeshSnapshot {
    // A raw buffer that the snapshot writes exactly once per cell: a Block has member initialisers,
    // so a std::vector would first zero it one field at a time, which costs more than the whole copy.
    struct FreeCells {
        void operator()(Block* memory) const { std::free(memory); }
    };

    ChunkKey key;
    /// Highest layer the mesher visits (the chunk's topNonAirLayer), -1 for an all-air chunk.
    int topLayer = -1;
    /// (topLayer + 3) layers of SNAPSHOT_LAYER cells; none when topLayer is -1.
    std::unique_ptr<Block[], FreeCells> cells;
    size_t cellCount = 0;
    size_t capacity = 0; // cells allocated, kept when the snapshot is refilled
    /// Per layer y (entry y + 1, layers -1 .. topLayer + 1), found while copying: LAYER_MIXED_IDS
    /// when its cells do not all carry the first cell's id, LAYER_FORCED when some cell's state is
    /// 8 or more. The mesher's masks start from these instead of reading every layer once more.
    /// LAYER_WHOLE marks a layer known to hold one cell throughout (from the chunks' layer
    /// summaries); LAYER_UNREAD one of those that no face reads (deep inside opaque ground, or air
    /// far from any block): only its first cell is written.
    std::array<uint8_t, CHUNK_HEIGHT + 2> layerTraits{};
    static constexpr uint8_t LAYER_MIXED_IDS = 1, LAYER_FORCED = 2, LAYER_UNREAD = 4, LAYER_WHOLE = 8;

    /// Index of padded local (x, y, z), each coordinate in -1 .. 16 (y up to topLayer + 1).
    static constexpr int index(int x, int y, int z) {
        return (x + 1) + SNAPSHOT_WIDTH * (z + 1) + SNAPSHOT_LAYER * (y + 1);
    }
    Block at(int x, int y, int z) const { return cells[size_t(index(x, y, z))]; }
};

/// Copies what meshing `chunk` reads. `chunk` is the world's chunk at its position; neighbours are
/// found in `world` (missing ones read as zero cells). Main thread.
MeshSnapshot takeMeshSnapshot(const Chunk& chunk, const World& world);

/// Same, refilling `out` (its buffer is reused when large enough).
void takeMeshSnapshot(const Chunk& chunk, const World& world, MeshSnapshot& out);

/// The triangle list of a snapshot's cube cells (all but the detail cells: see detail_mesher.h):
/// six vertices per visible face, cells by y, z, x, faces in BlockFace order. Reads only the snapshot and the
/// (read-only) block registry; any thread. The list's storage comes from the recycled lists when one is large
/// enough.
VertexList buildChunkMesh(const MeshSnapshot& snapshot);

/// Hands a list's storage back once its vertices are no longer needed (after the upload): later
/// meshes write into it instead of into fresh memory. Kept up to a bound, else freed. Any thread.
void recycleMeshVertices(VertexList&& vertices);

/// A chunk's two lists: what the opaque pass draws (the cube faces, then the opaque detail cells)
/// and what the translucent pass blends over it (water and glass).
struct ChunkMeshes {
    VertexList opaque;
    VertexList translucent;
};

/// Everything a snapshot shows: buildChunkMesh's faces and buildDetailMesh's. Any thread.
ChunkMeshes meshChunk(const MeshSnapshot& snapshot);

/// Snapshot, then mesh: the list the chunk has with the world as it is now.
VertexList buildChunkMesh(const Chunk& chunk, const World& world);

} // namespace world
