// Packed quads: the compact form of a chunk's geometry that the world program expands on the GPU.
// One record of 8 bytes per face, or per merged rectangle of faces; faces whose four corners differ
// keep those corners in a shade entry of 8 bytes beside the records, and faces that are no unit cube
// face (shaped cells, fluid surfaces, torches, dust, relays) keep their four designed corners exactly
// in a free entry. Built from the designed vertex lists, so the picture is the designed one.
// Any thread: pure functions of their inputs.
//
// Record (two 32-bit words):
//   word 0: x 0..3 | z 4..7 | y 8..16 | face 17..19 | tile 20..27 | kind 28..29 | lowered 30 (a top
//           face an eighth below the cell's top: a fluid source's surface; never merged)
//   word 1, kind QUAD_UNIFORM: sky sum 0..5 | block sum 6..11 | ao 12..13 | width - 1 14..17 |
//           height - 1 18..21 (the corners' light sums 0..60 and occlusion 0..3, equal at all four)
//   word 1, kind QUAD_SHADED:  index of the face's shade entry
//   word 1, kind QUAD_FREE:    index of the face's free entry
// Shade entry (two words): corner c's sky sum, block sum and occlusion (14 bits) at bit 14 c of the
// 64-bit pair, corners in the designed order (the list's vertices 0, 1, 2 and 4).
// Free entry (32 words): the four corners as designed vertices (ChunkVertex, bit for bit).
//
// Merging: faces of one direction in one plane with the same tile and the same light and occlusion
// at every corner are merged into rectangles of at most 16 x 16 cells, greedily, first along the face's
// first tangent, then along its second. The rasterisation-safe layout: the shader expands a rectangle
// into the two triangles of every cell it covers, at the cells' own corners with the cells' own
// texture coordinates, so the triangles are exactly the designed ones (no T-junctions, where a vertex
// of one quad lies inside the edge of another and the two edges round apart, and no interpolation
// across a larger triangle, which rounds texture coordinates, occlusion and fog differently from the
// designed faces and changes up to 1 % of the pixels). Merging saves memory and upload, not vertices.
#pragma once

#include <cstdint>
#include <vector>

#include "world/chunk_vertex.h"
#include "world/world.h"

namespace world {

struct PackedQuad {
    uint32_t word0 = 0;
    uint32_t word1 = 0;
};
static_assert(sizeof(PackedQuad) == 8, "a packed quad is 8 bytes");

inline constexpr uint32_t QUAD_UNIFORM = 0, QUAD_SHADED = 1, QUAD_FREE = 2;
/// How far a lowered top lies below the cell's top: where a fluid source's surface is.
inline constexpr float LOWERED_TOP = 0.125f;
/// The longest side of a merged rectangle, in cells.
inline constexpr int MAX_MERGED_SIDE = 16;

struct ShadeEntry {
    uint32_t low = 0;
    uint32_t high = 0;
};
static_assert(sizeof(ShadeEntry) == 8);

/// A free entry: the four corners of a face exactly as the designed list holds them.
struct FreeEntry {
    ChunkVertex corner[4];
};
static_assert(sizeof(FreeEntry) == 128);

/// Corners of each face as offsets within the cell, in the designed order (the list's vertices 0, 1,
/// 2 and 4; counter-clockwise seen from outside), and their tile-local (U, V).
inline constexpr int FACE_CORNER_OFFSETS[6][4][3] = {
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}, // PosX
    {{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}}, // NegX
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}, // PosY
    {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {1, 0, 1}}, // NegY
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, // PosZ
    {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}}, // NegZ
};
inline constexpr int FACE_CORNER_UV[6][4][2] = {
    {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, {{1, 0}, {1, 1}, {0, 1}, {0, 0}},
    {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
};
/// Axes (0 = x, 1 = y, 2 = z) of a face's first and second tangent: a record's width runs along the
/// first, its height along the second.
inline constexpr int FACE_TANGENTS[6][2] = {{1, 2}, {1, 2}, {0, 2}, {0, 2}, {0, 1}, {0, 1}};

/// A face direction's frame: its tangent axes and normal axis, where its plane lies in the cell (0 or
/// 1 along the normal), each designed corner's place (0 or 1) along the tangents, and the tile-local
/// coordinates as affine functions of the place (s, t) along the tangents: U = u00 + uA s + uB t,
/// V = v00 + vA s + vB t. Extended to a merged rectangle, the texture repeats per cell.
struct FaceFrame {
    int axisA = 0, axisB = 0, axisN = 0, planeOffset = 0;
    int cornerA[4] = {}, cornerB[4] = {};
    int u00 = 0, uA = 0, uB = 0, v00 = 0, vA = 0, vB = 0;
};
const FaceFrame& faceFrame(int face);

/// Decoded fields of a record.
struct QuadFields {
    int x = 0, y = 0, z = 0, face = 0, tile = 0;
    uint32_t kind = QUAD_UNIFORM;
    bool lowered = false;      // a top face at 7/8 of the cell
    int width = 1, height = 1; // cells along the face's first and second tangent
    uint32_t shade = 0;        // QUAD_UNIFORM: sky | block << 6 | ao << 12
    uint32_t index = 0;        // QUAD_SHADED, QUAD_FREE: the entry
};
QuadFields decodeQuad(PackedQuad quad);
PackedQuad encodeQuad(const QuadFields& fields);

/// The cells a record covers (1 unless it is a merged rectangle); the shader draws 6 vertices a cell.
int quadCellCount(PackedQuad quad);

/// One pass of a chunk in packed form: records grouped by their vertex count (ascending), and the
/// entries they refer to.
struct PackedPass {
    std::vector<PackedQuad> quads;
    std::vector<ShadeEntry> shades;
    std::vector<FreeEntry> frees;
    /// Runs of `quads` with one cell count: (cells per record, first record, record count), each of
    /// at most MAX_RUN_CELLS cells.
    struct Run {
        uint32_t cells = 1;
        uint32_t first = 0;
        uint32_t count = 0;
    };
    static constexpr uint32_t MAX_RUN_CELLS = 1u << 20;
    std::vector<Run> runs;

    bool empty() const { return quads.empty(); }
    /// What the pass occupies on the GPU.
    size_t bytes() const {
        return quads.size() * sizeof(PackedQuad) + shades.size() * sizeof(ShadeEntry) +
               frees.size() * sizeof(FreeEntry);
    }
};

/// A chunk's two passes in packed form.
struct PackedMesh {
    PackedPass opaque;
    PackedPass translucent;
    size_t bytes() const { return opaque.bytes() + translucent.bytes(); }
};

/// What packing may leave out: faces no one can ever see.
struct PackOptions {
    ChunkKey key{};
    bool merge = true;
};

/// The records of a designed list (six vertices per quad, corners at vertices 0, 1, 2 and 4): each
/// quad becomes a unit face record when it is one (QUAD_UNIFORM when its corners agree, else
/// QUAD_SHADED) and a free record otherwise, in the list's order. The underside of level 0 and faces
/// that look out of the world's border are left out. With `merge`, uniform faces are merged into
/// rectangles. Records are grouped into runs by cell count.
PackedPass packQuads(const VertexList& designed, const PackOptions& options);

/// Whether the game merges its opaque faces.
inline constexpr bool MERGE_OPAQUE_FACES = true;

/// Both passes; the opaque one merged when `merge` says so. The translucent pass is never merged and
/// keeps the designed order (it is sorted far to near as a list of quads).
PackedMesh packChunkMeshes(const VertexList& opaque, const VertexList& translucent, ChunkKey key,
                           bool merge = MERGE_OPAQUE_FACES);

/// The designed six vertices of every face a pass shows, merged rectangles as their unit faces, for
/// tests and for the frame comparison: a pass unpacked equals the list it was packed from with the
/// faces no one can see left out (merged faces in an order of their own).
VertexList unpackQuads(const PackedPass& pass);

/// Reorders a translucent pass's records so that the farthest from `eye` (chunk-local) comes first,
/// by the same measure and the same stable order as sortQuadsFarToNear on the designed list.
void sortPackedFarToNear(PackedPass& pass, const float (&eye)[3]);

} // namespace world
