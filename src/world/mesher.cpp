// Chunk mesher: the snapshot copy (main thread) and the triangle list of a snapshot (any thread).
// Meshing reads only the snapshot and the read-only block registry and writes only its own vector;
// its results are bit-identical to the straightforward per-cell world lookups.
#include "world/mesher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "world/block_registry.h"

namespace world {

namespace {

// --- Face tables ---

// Corners of vertices 0..5 per face, as offsets within the cell.
constexpr float FACE_CORNERS[6][6][3] = {
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 1, 1}, {1, 0, 1}, {1, 0, 0}}, // PosX
    {{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}}, // NegX
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0}}, // PosY
    {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, // NegY
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1}}, // PosZ
    {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, // NegZ
};
constexpr float TILE_U[6] = {1, 1, 0, 0, 0, 1};
constexpr float TILE_V[6] = {0, 1, 1, 1, 0, 0};
constexpr int TILE_UV_INDEX[6][2] = {{1, 0}, {1, 1}, {0, 1},
                                     {0, 1}, {0, 0}, {1, 0}}; // TILE_U, TILE_V as indices
static_assert(TILE_U[3] == TILE_U[2] && TILE_V[3] == TILE_V[2] && TILE_U[5] == TILE_U[0] &&
              TILE_V[5] == TILE_V[0]);

// Axes (0 = x, 1 = y, 2 = z) of the two tangents of each face.
constexpr int TANGENT_AXIS[6][2] = {{1, 2}, {1, 2}, {0, 2}, {0, 2}, {0, 1}, {0, 1}};

// Snapshot strides of the axes and of the face normals.
constexpr int AXIS_STRIDE[3] = {1, SNAPSHOT_LAYER, SNAPSHOT_WIDTH};
constexpr int FACE_STRIDE[6] = {1, -1, SNAPSHOT_LAYER, -SNAPSHOT_LAYER, SNAPSHOT_WIDTH, -SNAPSHOT_WIDTH};

constexpr int POS_X = int(BlockFace::PosX), NEG_X = int(BlockFace::NegX), POS_Y = int(BlockFace::PosY),
              NEG_Y = int(BlockFace::NegY), POS_Z = int(BlockFace::PosZ), NEG_Z = int(BlockFace::NegZ);

// sum / 60 for every possible sum of four nibbles, computed by the same float division the
// straightforward form performs, so the table lookup returns the identical bits.
const std::array<float, 61>& lightScale() {
    static const std::array<float, 61> table = [] {
        std::array<float, 61> t{};
        for (int k = 0; k <= 60; ++k) t[size_t(k)] = float(k) / 60.0f;
        return t;
    }();
    return table;
}

int textureSlot(int face, uint8_t state) {
    int axis = state >> 6;
    if (axis == 1) {
        if (face == POS_X || face == NEG_X) return POS_Y;
        if (face == POS_Y || face == NEG_Y) return POS_X;
        return face;
    }
    if (axis == 2) return (face == POS_Z || face == NEG_Z) ? POS_Y : POS_Z;
    return face;
}

float shapedCornerY(float kx, float ky, float kz, uint8_t state) {
    int shape = (state & 0x18) >> 3;
    if (shape == 1) return ky > 0 ? 0.5f : ky;
    if (shape == 2) return ky < 1 ? 0.5f : ky;
    if (shape == 3 && !(state & 0x20) && ky > 0.5f) {
        switch (state & 7) {
        case 0:
            return kz > 0.5f ? 0.5f : ky;
        case 1:
            return kz < 0.5f ? 0.5f : ky;
        case 2:
            return kx < 0.5f ? 0.5f : ky;
        case 3:
            return kx > 0.5f ? 0.5f : ky;
        default:
            return ky;
        }
    }
    return ky;
}

bool occludes(Block b) {
    return b.state >= 8;
}

// Bit count without relying on a hardware instruction the build may not enable.
int popcount32(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return int((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

// Terrain is mostly layers of one block type, so rows are first tested as a whole: two cells per
// 64-bit word, the id bits compared against the first cell's id.
constexpr uint64_t ID_BITS = 0x0000FFFF0000FFFFull;
constexpr uint64_t SHAPE_BITS = 0xF8000000F8000000ull; // state bits 3..7 of both cells

uint64_t loadPair(const Block* cell) {
    uint64_t pair;
    std::memcpy(&pair, cell, sizeof(pair));
    return pair;
}

// True when the `count` cells (an even number) all carry the first cell's id.
bool uniformIds(const Block* cell, int count) {
    const uint64_t want = uint64_t(cell[0].id) * 0x0000000100000001ull;
    uint64_t diff = 0;
    for (int i = 0; i < count; i += 2) diff |= (loadPair(cell + i) & ID_BITS) ^ want;
    return diff == 0;
}

// Opacity of the 18 cells of a padded row, bit px.
uint32_t opaqueBitsOfRow(const Block* cell, const uint8_t* opaque) {
    if (uniformIds(cell, SNAPSHOT_WIDTH)) return opaque[cell[0].id] ? (1u << SNAPSHOT_WIDTH) - 1 : 0u;
    uint32_t mask = 0;
    for (int px = 0; px < SNAPSHOT_WIDTH; ++px) mask |= uint32_t(opaque[cell[px].id]) << px;
    return mask;
}

// Non-air cells and cells with state 8 or more among the 16 cells of a chunk row, bit x + 1.
void solidBitsOfRow(const Block* cell, uint32_t& solid, uint32_t& forced) {
    uint64_t shapes = 0;
    for (int i = 0; i < CHUNK_WIDTH; i += 2) shapes |= loadPair(cell + i) & SHAPE_BITS;
    if (uniformIds(cell, CHUNK_WIDTH)) {
        solid = cell[0].id != 0 ? 0x1FFFEu : 0u;
        if (shapes == 0) {
            forced = 0;
            return;
        }
    } else {
        solid = 0;
        for (int x = 0; x < CHUNK_WIDTH; ++x) solid |= uint32_t(cell[x].id != 0) << (x + 1);
    }
    forced = 0;
    if (shapes != 0)
        for (int x = 0; x < CHUNK_WIDTH; ++x) forced |= uint32_t(cell[x].state >= 8) << (x + 1);
}

// Snapshot offsets of the two tangent samples (S1, S2) of each vertex of a full-height face; shaped
// cells compute theirs from the moved corner instead.
struct TangentOffsets {
    int first[6][6];
    int second[6][6];
};
constexpr TangentOffsets FULL_OFFSETS = [] {
    TangentOffsets t{};
    for (int f = 0; f < 6; ++f)
        for (int i = 0; i < 6; ++i) {
            int a1 = TANGENT_AXIS[f][0], a2 = TANGENT_AXIS[f][1];
            t.first[f][i] = FACE_CORNERS[f][i][a1] > 0.4f ? AXIS_STRIDE[a1] : -AXIS_STRIDE[a1];
            t.second[f][i] = FACE_CORNERS[f][i][a2] > 0.4f ? AXIS_STRIDE[a2] : -AXIS_STRIDE[a2];
        }
    return t;
}();

// What every face of one mesh shares: the registry, the light table and the snapshot.
struct FaceContext {
    const BlockRegistry& registry;
    const std::array<float, 61>& scale;
    const Block* cells;
};

// Writes the six vertices of `face` of cell c (snapshot index cellIndex, local x, y, z) to `out`.
ChunkVertex* emitFace(ChunkVertex* out, const FaceContext& context, int cellIndex, Block c, int x, int y,
                      int z, int face) {
    const BlockInfo& info = context.registry.get(c.id);
    const int tile = info.textures[size_t(textureSlot(face, c.state))];
    // (U + column) / 16 with U in {0, 1}: the same two values per axis for every vertex.
    const float column = float(tile % 16), row = float(tile / 16);
    const float u[2] = {(0.0f + column) / 16.0f, (1.0f + column) / 16.0f};
    const float v[2] = {(0.0f + row) / 16.0f, (1.0f + row) / 16.0f};
    const Block* base = context.cells + cellIndex + FACE_STRIDE[face];
    const Block l0 = base[0];
    const bool shaped = (c.state & 0x18) != 0;
    const int axis1 = TANGENT_AXIS[face][0], axis2 = TANGENT_AXIS[face][1];
    const float fx = float(x), fy = float(y), fz = float(z);
    // Vertices 3 and 5 repeat the corners of 2 and 0, so they are copied, not sampled again.
    for (int i : {0, 1, 2, 4}) {
        const float* k = FACE_CORNERS[face][i];
        float cornerY = k[1];
        int offset1 = FULL_OFFSETS.first[face][i], offset2 = FULL_OFFSETS.second[face][i];
        if (shaped) {
            cornerY = shapedCornerY(k[0], k[1], k[2], c.state);
            const float corner[3] = {k[0], cornerY, k[2]};
            offset1 = corner[axis1] > 0.4f ? AXIS_STRIDE[axis1] : -AXIS_STRIDE[axis1];
            offset2 = corner[axis2] > 0.4f ? AXIS_STRIDE[axis2] : -AXIS_STRIDE[axis2];
        }
        const Block a = base[offset1], b = base[offset2], d = base[offset1 + offset2];
        const bool occA = occludes(a), occB = occludes(b), occC = occludes(d);
        const int sky = l0.skyLight() + a.skyLight() + b.skyLight() + d.skyLight();
        const int blockLight = l0.blockLight() + a.blockLight() + b.blockLight() + d.blockLight();
        ChunkVertex& vertex = out[i];
        vertex.pos[0] = fx + k[0];
        vertex.pos[1] = fy + cornerY;
        vertex.pos[2] = fz + k[2];
        vertex.texCoord[0] = u[TILE_UV_INDEX[i][0]];
        vertex.texCoord[1] = v[TILE_UV_INDEX[i][1]];
        vertex.light[0] = context.scale[size_t(sky)];
        vertex.light[1] = context.scale[size_t(blockLight)];
        vertex.ao = (occA && occB) ? 0u : uint32_t(!occA) + uint32_t(!occB) + uint32_t(!occC);
    }
    out[3] = out[2];
    out[5] = out[0];
    return out + 6;
}

} // namespace

// --- Snapshot ---

void takeMeshSnapshot(const Chunk& chunk, const World& world, MeshSnapshot& out) {
    const int32_t cx = chunk.position.x, cz = chunk.position.z;
    out.key = ChunkKey{cx, cz};
    out.topLayer = chunk.topNonAirLayer();
    out.cellCount = 0;
    if (out.topLayer < 0) return;
    // The mesher visits layers up to topLayer and reads one layer beyond.
    const int layers = out.topLayer + 3;
    const size_t count = size_t(layers) * SNAPSHOT_LAYER;
    if (out.capacity < count) {
        out.cells.reset(static_cast<Block*>(std::malloc(count * sizeof(Block))));
        if (!out.cells) throw std::bad_alloc();
        out.capacity = count;
    }
    out.cellCount = count;

    // The 3 x 3 chunks around, by (dz + 1, dx + 1); missing ones read as zero cells.
    const Block* source[3][3];
    for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx) {
            const Chunk* c = (dx == 0 && dz == 0) ? &chunk : world.findChunk(cx + dx, cz + dz);
            source[dz + 1][dx + 1] = c ? c->blocks.get() : nullptr;
        }

    // Every cell of the buffer is written exactly once, layer by layer, row by row: the row's
    // west cell, its sixteen cells, its east cell. Layers -1 and 384 are zero cells.
    Block* to = out.cells.get();
    for (int y = -1; y < layers - 1; ++y, to += SNAPSHOT_LAYER) {
        if (y < 0 || y >= CHUNK_HEIGHT) {
            std::memset(static_cast<void*>(to), 0, SNAPSHOT_LAYER * sizeof(Block));
            continue;
        }
        for (int pz = 0; pz < SNAPSHOT_WIDTH; ++pz) {
            const int sz = pz == 0 ? 0 : (pz == SNAPSHOT_WIDTH - 1 ? 2 : 1);
            const int lz = pz == 0 ? CHUNK_WIDTH - 1 : (pz == SNAPSHOT_WIDTH - 1 ? 0 : pz - 1);
            const int rowStart = chunkIndex(0, y, lz);
            Block* row = to + pz * SNAPSHOT_WIDTH;
            const Block* west = source[sz][0];
            const Block* middle = source[sz][1];
            const Block* east = source[sz][2];
            row[0] = west ? west[rowStart + CHUNK_WIDTH - 1] : Block{};
            if (middle)
                std::memcpy(static_cast<void*>(row + 1), middle + rowStart, CHUNK_WIDTH * sizeof(Block));
            else
                std::memset(static_cast<void*>(row + 1), 0, CHUNK_WIDTH * sizeof(Block));
            row[SNAPSHOT_WIDTH - 1] = east ? east[rowStart] : Block{};
        }
    }
}

MeshSnapshot takeMeshSnapshot(const Chunk& chunk, const World& world) {
    MeshSnapshot snapshot;
    takeMeshSnapshot(chunk, world, snapshot);
    return snapshot;
}

// --- Meshing ---

std::vector<ChunkVertex> buildChunkMesh(const MeshSnapshot& snapshot) {
    std::vector<ChunkVertex> vertices;
    if (snapshot.topLayer < 0) return vertices;
    const Block* cells = snapshot.cells.get();
    const uint8_t* opaque = BlockRegistry::instance().opacityTable().data();
    const int top = snapshot.topLayer;
    const int layers = top + 3;

    // Face visibility is worked out sixteen cells at a time on bit rows (bit px = padded x):
    // one opacity row per padded row of every layer, then per chunk row six masks of visible faces.
    thread_local std::vector<uint32_t> opaqueRows;
    thread_local std::vector<std::array<uint32_t, 6>> faceRows;
    opaqueRows.resize(size_t(layers) * SNAPSHOT_WIDTH);
    faceRows.resize(size_t(top + 1) * CHUNK_WIDTH);
    uint32_t* const opaqueBits = opaqueRows.data();
    std::array<uint32_t, 6>* const faceBits = faceRows.data();
    for (int row = 0; row < layers * SNAPSHOT_WIDTH; ++row)
        opaqueBits[row] = opaqueBitsOfRow(cells + row * SNAPSHOT_WIDTH, opaque);
    auto opaqueRow = [opaqueBits](int y, int z) { return opaqueBits[(y + 1) * SNAPSHOT_WIDTH + z + 1]; };

    size_t faceCount = 0;
    for (int y = 0; y <= top; ++y) {
        for (int z = 0; z < CHUNK_WIDTH; ++z) {
            const Block* cell = cells + MeshSnapshot::index(0, y, z);
            uint32_t solid, forced;
            solidBitsOfRow(cell, solid, forced);
            std::array<uint32_t, 6>& faces = faceBits[y * CHUNK_WIDTH + z];
            if (solid == 0) {
                faces = {};
                continue;
            }
            const uint32_t here = opaqueRow(y, z);
            // A face shows when the cell it looks at is not opaque, when the cell's own state is 8
            // or more, and always on the bottom of layer 0 and the top of layer 383.
            faces[POS_X] = ~(here >> 1);
            faces[NEG_X] = ~(here << 1);
            faces[POS_Y] = y == CHUNK_HEIGHT - 1 ? ~0u : ~opaqueRow(y + 1, z);
            faces[NEG_Y] = y == 0 ? ~0u : ~opaqueRow(y - 1, z);
            faces[POS_Z] = ~opaqueRow(y, z + 1);
            faces[NEG_Z] = ~opaqueRow(y, z - 1);
            uint32_t any = 0;
            for (uint32_t& mask : faces) {
                mask = (mask | forced) & solid;
                any |= mask;
            }
            if (any != 0)
                for (uint32_t mask : faces) faceCount += size_t(popcount32(mask));
        }
    }

    vertices.resize(faceCount * 6);
    ChunkVertex* out = vertices.data();
    const FaceContext context{BlockRegistry::instance(), lightScale(), cells};
    for (int y = 0; y <= top; ++y) {
        for (int z = 0; z < CHUNK_WIDTH; ++z) {
            const std::array<uint32_t, 6>& faces = faceBits[y * CHUNK_WIDTH + z];
            uint32_t any = faces[0] | faces[1] | faces[2] | faces[3] | faces[4] | faces[5];
            while (any) {
                const int px = std::countr_zero(any);
                any &= any - 1;
                const int x = px - 1;
                const int i = MeshSnapshot::index(x, y, z);
                const Block c = cells[i];
                for (int face = 0; face < 6; ++face)
                    if (faces[size_t(face)] >> px & 1u) out = emitFace(out, context, i, c, x, y, z, face);
            }
        }
    }
    return vertices;
}

std::vector<ChunkVertex> buildChunkMesh(const Chunk& chunk, const World& world) {
    return buildChunkMesh(takeMeshSnapshot(chunk, world));
}

} // namespace world
