// Chunk mesher: the snapshot copy (main thread) and the triangle list of a snapshot (any thread).
// Meshing reads only the snapshot and the read-only block registry and writes only its own vector;
// its results are bit-identical to the straightforward per-cell world lookups.
#include "world/mesher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "world/block_registry.h"
#include "world/detail_mesher.h"

namespace world {

namespace {

// Cells this mesher draws as cubes: every non-air cell but the detail cells (buildDetailMesh).
inline bool meshedAsCube(uint16_t id) {
    return id != 0 && !drawnAsDetail(id);
}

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

// Tile-local (U, V) of vertices 0..5 per face. On every side face V follows y, so textures stand
// upright on all four sides (U runs to the right seen from outside); top and bottom share the
// ±X list.
constexpr int FACE_UV[6][6][2] = {
    {{1, 0}, {1, 1}, {0, 1}, {0, 1}, {0, 0}, {1, 0}}, // PosX
    {{1, 0}, {1, 1}, {0, 1}, {0, 1}, {0, 0}, {1, 0}}, // NegX
    {{1, 0}, {1, 1}, {0, 1}, {0, 1}, {0, 0}, {1, 0}}, // PosY
    {{1, 0}, {1, 1}, {0, 1}, {0, 1}, {0, 0}, {1, 0}}, // NegY
    {{0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}}, // PosZ
    {{0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}}, // NegZ
};

// Axes (0 = x, 1 = y, 2 = z) of the two tangents of each face.
constexpr int TANGENT_AXIS[6][2] = {{1, 2}, {1, 2}, {0, 2}, {0, 2}, {0, 1}, {0, 1}};

// Snapshot strides of the axes and of the face normals.
constexpr int AXIS_STRIDE[3] = {1, SNAPSHOT_LAYER, SNAPSHOT_WIDTH};
constexpr int FACE_STRIDE[6] = {1, -1, SNAPSHOT_LAYER, -SNAPSHOT_LAYER, SNAPSHOT_WIDTH, -SNAPSHOT_WIDTH};

constexpr int POS_X = int(BlockFace::PosX), NEG_X = int(BlockFace::NegX), POS_Y = int(BlockFace::PosY),
              NEG_Y = int(BlockFace::NegY), POS_Z = int(BlockFace::PosZ), NEG_Z = int(BlockFace::NegZ);

// Texture slot of each face by the axis bits (state >> 6).
constexpr int TEXTURE_SLOT[4][6] = {
    {POS_X, NEG_X, POS_Y, NEG_Y, POS_Z, NEG_Z},
    {POS_Y, POS_Y, POS_X, POS_X, POS_Z, NEG_Z},
    {POS_Z, POS_Z, POS_Z, POS_Z, POS_Y, POS_Y},
    {POS_X, NEG_X, POS_Y, NEG_Y, POS_Z, NEG_Z},
};

// The list's vertices 0, 1, 2 and 4 are the face's four corners.
constexpr int CORNER_VERTEX[4] = {0, 1, 2, 4};

// Every vertex samples four cells of the 3 x 3 patch that the face looks at: the centre (P + N), one
// step along each tangent and the diagonal. Patch cell (i, j), i along the first tangent and j along
// the second (0, 1, 2 for -1, 0, +1), is entry 3 i + j.
constexpr int PATCH_CENTRE = 4;

constexpr int patchIndex(float along1, float along2) {
    return (along1 > 0.4f ? 2 : 0) * 3 + (along2 > 0.4f ? 2 : 0);
}

struct FaceTables {
    int patchOffset[6][9]; // snapshot offset of each patch cell from P + N
    int edge1[6][6];       // patch cell one step along the first tangent, per vertex
    int edge2[6][6];       // one step along the second tangent
    int diagonal[6][6];    // both steps
};

constexpr FaceTables makeFaceTables() {
    FaceTables t{};
    for (int f = 0; f < 6; ++f) {
        const int a1 = TANGENT_AXIS[f][0], a2 = TANGENT_AXIS[f][1];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                t.patchOffset[f][i * 3 + j] = (i - 1) * AXIS_STRIDE[a1] + (j - 1) * AXIS_STRIDE[a2];
        for (int v = 0; v < 6; ++v) {
            const float along1 = FACE_CORNERS[f][v][a1], along2 = FACE_CORNERS[f][v][a2];
            t.diagonal[f][v] = patchIndex(along1, along2);
            t.edge1[f][v] = t.diagonal[f][v] / 3 * 3 + 1;
            t.edge2[f][v] = 3 + t.diagonal[f][v] % 3;
        }
    }
    return t;
}
constexpr FaceTables FACES = makeFaceTables();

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

// --- Bit rows of one layer ---

// Two cells per 64-bit word: the id bits of both cells.
constexpr uint64_t ID_BITS = 0x0000FFFF0000FFFFull;

uint64_t loadPair(const Block* cell) {
    uint64_t pair;
    std::memcpy(&pair, cell, sizeof(pair));
    return pair;
}

// True when the `count` cells (an even number) all carry the first cell's id.
bool uniformIds(const Block* cell, int count) {
    const uint64_t want = uint64_t(cell[0].id) * 0x0000000100000001ull;
    uint64_t diff = 0;
    for (int i = 0; i < count; i += 2) diff |= loadPair(cell + i) ^ want;
    return (diff & ID_BITS) == 0;
}

// Opacity of the 18 cells of a padded row, bit px.
uint32_t opaqueBitsOfRow(const Block* cell, const uint8_t* opaque) {
    if (uniformIds(cell, SNAPSHOT_WIDTH)) return opaque[cell[0].id] ? (1u << SNAPSHOT_WIDTH) - 1 : 0u;
    uint32_t mask = 0;
    for (int px = 0; px < SNAPSHOT_WIDTH; ++px) mask |= uint32_t(opaque[cell[px].id]) << px;
    return mask;
}

// Bit count without relying on a hardware instruction the build may not enable.
int popcount32(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return int((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

// --- Column masks ---

// Per column of the snapshot, bit y of word y / 64 says whether cell y is opaque (all 18 x 18
// columns), and for the 16 x 16 columns of the chunk whether it is non-air ("solid") and whether its
// state forces every face. Each layer stores its majority value once for all columns ("common"
// words) and per column only the cells that differ from it (set and clear words), so ground made of
// whole layers costs nothing per column, and an edit touches only the columns around it.
constexpr int PADDED_COLUMNS = SNAPSHOT_LAYER; // 324
constexpr int CHUNK_COLUMNS = CHUNK_LAYER;     // 256
constexpr int WORDS = CHUNK_HEIGHT / 64;       // 6
constexpr uint32_t PADDED_ROW = (1u << SNAPSHOT_WIDTH) - 1;
constexpr uint32_t CHUNK_ROW = (1u << CHUNK_WIDTH) - 1;

struct ColumnMasks {
    std::array<uint64_t, WORDS * PADDED_COLUMNS> opaqueSet, opaqueClear;      // [word][padded column]
    std::array<uint64_t, WORDS * CHUNK_COLUMNS> solidSet, solidClear, forced; // [word][column]
    std::array<bool, PADDED_COLUMNS> paddedDiffers; // some set or clear bit in the column
    std::array<bool, CHUNK_COLUMNS> chunkDiffers;
    uint64_t commonOpaque[WORDS];
    uint64_t commonSolid[WORDS];
    bool anyDiffers = false; // some column differs from the common words
    int opaqueWords = 0;     // words holding layers 0 .. top + 1
    int solidWords = 0;      // words holding layers 0 .. top

    uint64_t opaqueAt(int word, int paddedColumn) const {
        const size_t i = size_t(word * PADDED_COLUMNS + paddedColumn);
        return (commonOpaque[word] | opaqueSet[i]) & ~opaqueClear[i];
    }
    uint64_t solidAt(int word, int column) const {
        const size_t i = size_t(word * CHUNK_COLUMNS + column);
        return (commonSolid[word] | solidSet[i]) & ~solidClear[i];
    }
    // True when the faces of chunk column (x, z) may differ from those of the common words.
    bool columnDiffers(int x, int z) const {
        const int padded = (z + 1) * SNAPSHOT_WIDTH + (x + 1);
        return chunkDiffers[size_t(z * CHUNK_WIDTH + x)] || paddedDiffers[size_t(padded)] ||
               paddedDiffers[size_t(padded + 1)] || paddedDiffers[size_t(padded - 1)] ||
               paddedDiffers[size_t(padded + SNAPSHOT_WIDTH)] ||
               paddedDiffers[size_t(padded - SNAPSHOT_WIDTH)];
    }
};

// Records the rows of one mixed layer (bit `bit` of the column words starting at `set` / `clear`,
// rows of `width` columns): the majority value goes to the common word, the other cells to their
// columns.
void recordMixedLayer(const uint32_t* rows, int rowCount, int width, uint64_t bit, uint64_t& common,
                      uint64_t* set, uint64_t* clear, bool* differs, bool& anyDiffers) {
    const uint32_t full = (1u << width) - 1;
    int count = 0;
    for (int r = 0; r < rowCount; ++r) count += popcount32(rows[r]);
    const bool majority = 2 * count > rowCount * width;
    if (majority) common |= bit;
    uint64_t* target = majority ? clear : set;
    for (int r = 0; r < rowCount; ++r) {
        uint32_t exceptions = majority ? ~rows[r] & full : rows[r];
        while (exceptions != 0) {
            const int column = r * width + std::countr_zero(exceptions);
            exceptions &= exceptions - 1;
            target[column] |= bit;
            differs[column] = true;
            anyDiffers = true;
        }
    }
}

void buildColumnMasks(const MeshSnapshot& snapshot, const uint8_t* opaque, ColumnMasks& masks) {
    const int top = snapshot.topLayer;
    const int lastLayer = std::min(top + 1, CHUNK_HEIGHT - 1);
    masks.opaqueWords = lastLayer / 64 + 1;
    masks.solidWords = top / 64 + 1;
    std::fill_n(masks.opaqueSet.begin(), masks.opaqueWords * PADDED_COLUMNS, 0);
    std::fill_n(masks.opaqueClear.begin(), masks.opaqueWords * PADDED_COLUMNS, 0);
    std::fill_n(masks.solidSet.begin(), masks.solidWords * CHUNK_COLUMNS, 0);
    std::fill_n(masks.solidClear.begin(), masks.solidWords * CHUNK_COLUMNS, 0);
    std::fill_n(masks.forced.begin(), masks.solidWords * CHUNK_COLUMNS, 0);
    masks.paddedDiffers.fill(false);
    masks.chunkDiffers.fill(false);
    masks.anyDiffers = false;
    std::fill_n(masks.commonOpaque, WORDS, 0);
    std::fill_n(masks.commonSolid, WORDS, 0);

    uint32_t rows[SNAPSHOT_WIDTH];
    for (int y = 0; y <= lastLayer; ++y) {
        const Block* layer = snapshot.cells.get() + SNAPSHOT_LAYER * (y + 1);
        const int word = y >> 6;
        const uint64_t bit = 1ull << (y & 63);
        const bool chunkLayer = y <= top;
        const uint8_t traits = snapshot.layerTraits[size_t(y + 1)];
        const bool uniform = (traits & MeshSnapshot::LAYER_MIXED_IDS) == 0;
        const bool anyForced = (traits & MeshSnapshot::LAYER_FORCED) != 0;
        if (uniform) {
            const uint16_t id = layer[0].id;
            if (opaque[id]) masks.commonOpaque[word] |= bit;
            if (meshedAsCube(id) && chunkLayer) masks.commonSolid[word] |= bit;
        } else {
            uint32_t all = PADDED_ROW, any = 0;
            for (int pz = 0; pz < SNAPSHOT_WIDTH; ++pz) {
                rows[pz] = opaqueBitsOfRow(layer + pz * SNAPSHOT_WIDTH, opaque);
                all &= rows[pz];
                any |= rows[pz];
            }
            if (all == PADDED_ROW)
                masks.commonOpaque[word] |= bit;
            else if (any != 0)
                recordMixedLayer(rows, SNAPSHOT_WIDTH, SNAPSHOT_WIDTH, bit, masks.commonOpaque[word],
                                 masks.opaqueSet.data() + word * PADDED_COLUMNS,
                                 masks.opaqueClear.data() + word * PADDED_COLUMNS, masks.paddedDiffers.data(),
                                 masks.anyDiffers);
            if (chunkLayer) {
                all = CHUNK_ROW;
                any = 0;
                for (int z = 0; z < CHUNK_WIDTH; ++z) {
                    const Block* row = layer + MeshSnapshot::index(0, -1, z);
                    uint32_t solid = 0;
                    for (int x = 0; x < CHUNK_WIDTH; ++x) solid |= uint32_t(meshedAsCube(row[x].id)) << x;
                    rows[z] = solid;
                    all &= solid;
                    any |= solid;
                }
                if (all == CHUNK_ROW)
                    masks.commonSolid[word] |= bit;
                else if (any != 0)
                    recordMixedLayer(rows, CHUNK_WIDTH, CHUNK_WIDTH, bit, masks.commonSolid[word],
                                     masks.solidSet.data() + word * CHUNK_COLUMNS,
                                     masks.solidClear.data() + word * CHUNK_COLUMNS,
                                     masks.chunkDiffers.data(), masks.anyDiffers);
            }
        }
        if (anyForced && chunkLayer) {
            uint64_t* forcedWord = masks.forced.data() + word * CHUNK_COLUMNS;
            for (int z = 0; z < CHUNK_WIDTH; ++z) {
                const Block* row = layer + MeshSnapshot::index(0, -1, z);
                for (int x = 0; x < CHUNK_WIDTH; ++x)
                    if (row[x].state >= 8 && meshedAsCube(row[x].id)) {
                        forcedWord[z * CHUNK_WIDTH + x] |= bit;
                        masks.chunkDiffers[size_t(z * CHUNK_WIDTH + x)] = true;
                        masks.anyDiffers = true;
                    }
            }
        }
    }
}

// --- Visible faces ---

constexpr std::array<uint8_t, 64> FACE_COUNT = [] {
    std::array<uint8_t, 64> t{};
    for (int code = 0; code < 64; ++code) t[size_t(code)] = uint8_t(std::popcount(unsigned(code)));
    return t;
}();

// Which faces show, as face bits per cell (bit f = BlockFace f). Columns whose masks equal the
// common words share one code per layer; the others ("differing" columns) have a code per cell
// and per row (y, z) the x bits of their cells with a face, so that emission walks every cell in
// the list's order (y, z, x).
struct VisibleCells {
    std::array<uint8_t, CHUNK_HEIGHT> commonCode;
    std::array<uint16_t, CHUNK_WIDTH> differingColumns; // x bits per z
    std::array<uint16_t, CHUNK_HEIGHT * CHUNK_WIDTH> differingRows;
    std::array<uint8_t, CHUNK_VOLUME> differingCode; // by chunkIndex; valid where differingRows says
    std::array<uint8_t, CHUNK_HEIGHT> layerFaces;    // every face bit some cell of the layer has
    bool anyDiffering = false;                       // else differingColumns and differingRows are 0
};

// The six face words of one column word: a face shows when the cell is not air and the cell it looks
// at is not opaque or the cell's own state is 8 or more. Layers -1 and 384 hold no opaque cell, so
// the bottom of layer 0 and the top of layer 383 always show.
struct ColumnWord {
    uint64_t solid, forced, here, above, below, posX, negX, posZ, negZ;
};
void faceWords(const ColumnWord& c, uint64_t face[6]) {
    const uint64_t shown = ~c.forced;
    face[POS_X] = c.posX;
    face[NEG_X] = c.negX;
    face[POS_Y] = (c.here >> 1) | (c.above << 63);
    face[NEG_Y] = (c.here << 1) | (c.below >> 63);
    face[POS_Z] = c.posZ;
    face[NEG_Z] = c.negZ;
    for (int f = 0; f < 6; ++f) face[f] = c.solid & ~(face[f] & shown);
}

uint32_t codeAt(const uint64_t face[6], int b) {
    uint32_t code = 0;
    for (int f = 0; f < 6; ++f) code |= uint32_t(face[f] >> b & 1u) << f;
    return code;
}

// Returns the number of visible faces.
size_t findVisibleFaces(const ColumnMasks& masks, int top, VisibleCells& visible) {
    const int words = masks.solidWords;
    // The common columns.
    std::fill_n(visible.commonCode.begin(), top + 1, uint8_t(0));
    size_t commonFaces = 0;
    for (int word = 0; word < words; ++word) {
        const uint64_t opaqueHere = masks.commonOpaque[word];
        ColumnWord c{masks.commonSolid[word],
                     0,
                     opaqueHere,
                     word + 1 < masks.opaqueWords ? masks.commonOpaque[word + 1] : 0,
                     word > 0 ? masks.commonOpaque[word - 1] : 0,
                     opaqueHere,
                     opaqueHere,
                     opaqueHere,
                     opaqueHere};
        uint64_t face[6];
        faceWords(c, face);
        uint64_t any = face[0] | face[1] | face[2] | face[3] | face[4] | face[5];
        while (any != 0) {
            const int b = std::countr_zero(any);
            any &= any - 1;
            const uint32_t code = codeAt(face, b);
            visible.commonCode[size_t(word * 64 + b)] = uint8_t(code);
            commonFaces += FACE_COUNT[code];
        }
    }

    // The differing columns.
    std::copy_n(visible.commonCode.begin(), top + 1, visible.layerFaces.begin());
    visible.anyDiffering = masks.anyDiffers;
    if (!masks.anyDiffers) {
        visible.differingColumns.fill(0);
        return commonFaces * CHUNK_COLUMNS;
    }
    std::fill_n(visible.differingRows.begin(), (top + 1) * CHUNK_WIDTH, uint16_t(0));
    size_t faceCount = 0;
    for (int z = 0; z < CHUNK_WIDTH; ++z) {
        uint32_t differing = 0;
        for (int x = 0; x < CHUNK_WIDTH; ++x) {
            if (!masks.columnDiffers(x, z)) {
                faceCount += commonFaces;
                continue;
            }
            differing |= 1u << x;
            const int column = z * CHUNK_WIDTH + x;
            const int padded = (z + 1) * SNAPSHOT_WIDTH + (x + 1);
            for (int word = 0; word < words; ++word) {
                ColumnWord c{masks.solidAt(word, column),
                             masks.forced[size_t(word * CHUNK_COLUMNS + column)],
                             masks.opaqueAt(word, padded),
                             word + 1 < masks.opaqueWords ? masks.opaqueAt(word + 1, padded) : 0,
                             word > 0 ? masks.opaqueAt(word - 1, padded) : 0,
                             masks.opaqueAt(word, padded + 1),
                             masks.opaqueAt(word, padded - 1),
                             masks.opaqueAt(word, padded + SNAPSHOT_WIDTH),
                             masks.opaqueAt(word, padded - SNAPSHOT_WIDTH)};
                if (c.solid == 0) continue;
                uint64_t face[6];
                faceWords(c, face);
                uint64_t any = face[0] | face[1] | face[2] | face[3] | face[4] | face[5];
                while (any != 0) {
                    const int b = std::countr_zero(any);
                    any &= any - 1;
                    const int y = word * 64 + b;
                    const uint32_t code = codeAt(face, b);
                    faceCount += FACE_COUNT[code];
                    visible.differingCode[size_t(chunkIndex(x, y, z))] = uint8_t(code);
                    visible.layerFaces[size_t(y)] |= uint8_t(code);
                    visible.differingRows[size_t(y * CHUNK_WIDTH + z)] |= uint16_t(1u << x);
                }
            }
        }
        visible.differingColumns[size_t(z)] = uint16_t(differing);
    }
    return faceCount;
}

// --- Vertex emission ---

// A patch cell as one number: its light as two 8-bit counters in bits 0..15 (block light low, sky
// light high) and 1 in bit 16 when it occludes (state 8 or more); sums of up to four stay in their
// fields (at most 60 each). From the cell's 32-bit word
// (id in bits 0..15, light 16..23, state 24..31) by shifts and masks only, so a layer converts as
// whole vectors: bit 16 is set when any of bits 27..31 is.
inline uint32_t packSample(uint32_t cell) {
    return ((cell >> 16) & 0x0Fu) | ((cell >> 12) & 0x0F00u) | ((((cell >> 27) + 31u) >> 5) << 16);
}

// The packed samples of the snapshot's cells, by snapshot index, converted a whole layer at a time
// the first time a face reads that layer: neighbouring faces read the same cells (a face's 3 x 3
// patch overlaps the next one's in six cells), so each cell is converted once instead of once for
// every patch it falls in.
struct SampleLayers {
    std::array<uint32_t, (CHUNK_HEIGHT + 2) * SNAPSHOT_LAYER> packed;
    std::array<bool, CHUNK_HEIGHT + 2> ready; // by y + 1

    const uint8_t* traits = nullptr; // MeshSnapshot::layerTraits

    void reset(int top, const uint8_t* layerTraits) {
        std::fill_n(ready.begin(), top + 3, false);
        traits = layerTraits;
    }
    // Converts layer y (-1 .. top + 1) unless done already.
    void prepare(const Block* cells, int y) {
        if (ready[size_t(y + 1)]) return;
        ready[size_t(y + 1)] = true;
        assert(!(traits[y + 1] & MeshSnapshot::LAYER_UNREAD) && "a face reads a layer left unwritten");
        uint32_t words[SNAPSHOT_LAYER];
        std::memcpy(words, cells + (y + 1) * SNAPSHOT_LAYER, sizeof(words));
        uint32_t* to = packed.data() + (y + 1) * SNAPSHOT_LAYER;
        for (int i = 0; i < SNAPSHOT_LAYER; ++i) to[i] = packSample(words[i]);
    }
    // The layers the faces `faces` (face bits) of a cell in layer y read: a top face only the layer
    // above, a bottom face the layer below, a side face the three around it.
    void prepareFor(const Block* cells, int y, uint32_t faces) {
        constexpr uint32_t SIDES = 1u << POS_X | 1u << NEG_X | 1u << POS_Z | 1u << NEG_Z;
        if (faces & (SIDES | 1u << NEG_Y)) prepare(cells, y - 1);
        if (faces & SIDES) prepare(cells, y);
        if (faces & (SIDES | 1u << POS_Y)) prepare(cells, y + 1);
    }
};

// One vertex as the two 16-byte halves it is stored in: (x, y, z, u) and (v, sky, block, ao bits).
// Written as two wide stores: a face's 192 bytes as 12 stores instead of 48 scalar ones, the scalar
// stores being what limited emission.
using Float4 = float __attribute__((vector_size(16)));
using Uint4 = uint32_t __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));
// The same vectors at any 4-byte boundary, for loads from the sample table and stores into the list.
// The lowered alignment must sit on the typedef itself: clang keeps a vector's natural 16-byte
// alignment when `aligned` is written inside an alias's type, and would emit aligned stores.
typedef Float4 Float4Unaligned __attribute__((aligned(4), may_alias));
typedef Uint4 Uint4Unaligned __attribute__((aligned(4), may_alias));
struct Corner {
    Float4 low, high;
};

inline Float4 highHalf(float v, float sky, float block, uint32_t ao) {
    return Float4{v, sky, block, std::bit_cast<float>(ao)};
}

// Light and occlusion of one corner from the centre's light pair and its three packed samples, with
// the texture's V in front.
inline Float4 shadeCorner(float v, uint32_t centre, uint32_t edge1, uint32_t edge2, uint32_t diagonal,
                          const float* scale) {
    const uint32_t edges = edge1 + edge2;
    const uint32_t all = edges + diagonal;
    const uint32_t sum = (centre + all) & 0xFFFF;
    // Both edges occluding darken the corner fully; otherwise each non-occluding sample adds one.
    const uint32_t ao = (edges >> 16) == 2 ? 0u : 3u - (all >> 16);
    return highHalf(v, scale[sum >> 8], scale[sum & 0xFF], ao);
}

// Faces whose 3 x 3 patch lies in whole layers (each layer the patch spans holds one cell throughout)
// shade alike across their layer: a top face's patch is the layer above, a bottom face's the layer
// below, a side face's the three around it. Their corners' light and occlusion are worked out once
// per layer and face, from the first such face met, and shared by the others.
struct LayerShades {
    uint32_t constant = 0; // face bits whose patch lies in whole layers
    uint32_t ready = 0;    // face bits whose corners are worked out
    Float4 corner[6][4];   // (0, sky, block, ao bits) per corner; lane 0 takes the texture's V

    void startLayer(const uint8_t* traits, int y) {
        constexpr uint32_t SIDES = 1u << POS_X | 1u << NEG_X | 1u << POS_Z | 1u << NEG_Z;
        const auto whole = [&](int l) { return (traits[l + 1] & MeshSnapshot::LAYER_WHOLE) != 0; };
        constant = (whole(y + 1) ? 1u << POS_Y : 0u) | (whole(y - 1) ? 1u << NEG_Y : 0u) |
                   (whole(y - 1) && whole(y) && whole(y + 1) ? SIDES : 0u);
        ready = 0;
    }
};

// What every face of one mesh shares.
struct EmitContext {
    const Block* cells;
    const uint32_t* packed; // SampleLayers::packed
    const float* scale;     // sum of four nibbles / 60
    LayerShades* shades;
};

// The corners of face F of the full cell at snapshot index cellIndex, V left out: its nine patch
// samples and the shading of each corner.
template <int F> void shadeFullFace(const EmitContext& context, int cellIndex, Float4 (&shade)[4]) {
    const uint32_t* base = context.packed + cellIndex + FACE_STRIDE[F];
    uint32_t patch[9];
    for (int n = 0; n < 9; ++n) patch[n] = base[FACES.patchOffset[F][n]];
    const uint32_t centre = patch[PATCH_CENTRE] & 0xFFFF;
    for (int c = 0; c < 4; ++c) {
        const int i = CORNER_VERTEX[c];
        shade[c] = shadeCorner(0.0f, centre, patch[FACES.edge1[F][i]], patch[FACES.edge2[F][i]],
                               patch[FACES.diagonal[F][i]], context.scale);
    }
}

// The same, worked out once per layer (kept out of line: the faces that share it need only the
// result).
template <int F> [[gnu::noinline]] void shadeLayerFaces(const EmitContext& context, int cellIndex) {
    context.shades->ready |= 1u << F;
    shadeFullFace<F>(context, cellIndex, context.shades->corner[F]);
}

// The corners shared by the layer's faces of kind F (their patch lies in whole layers).
template <int F> const Float4* cornerShades(const EmitContext& context, int cellIndex) {
    if (!(context.shades->ready >> F & 1u)) shadeLayerFaces<F>(context, cellIndex);
    return context.shades->corner[F];
}

// A shared corner with the texture's V in lane 0.
inline Float4 withV(float v, const Float4 shade) {
    return __builtin_shufflevector(Float4{v, 0, 0, 0}, shade, 0, 5, 6, 7);
}

// (U + column) / 16 and (V + row) / 16 for U, V in {0, 1}; U also in lane 3 of a zero vector.
struct TileCoords {
    float u[2], v[2];
    Float4 uLane[2];
    explicit TileCoords(int tile) {
        const float column = float(tile % 16), row = float(tile / 16);
        u[0] = (0.0f + column) / 16.0f;
        u[1] = (1.0f + column) / 16.0f;
        v[0] = (0.0f + row) / 16.0f;
        v[1] = (1.0f + row) / 16.0f;
        uLane[0] = Float4{0, 0, 0, u[0]};
        uLane[1] = Float4{0, 0, 0, u[1]};
    }
};

// The coordinates of the last tile asked for: runs of faces share a tile (a layer of one block),
// so they are worked out once per run rather than once per face.
class TileCache {
  public:
    const TileCoords& get(int tile) {
        if (tile != lastTile) {
            coords = TileCoords(tile);
            lastTile = tile;
        }
        return coords;
    }

  private:
    int lastTile = 0;
    TileCoords coords{0};
};

inline void storeVertex(ChunkVertex* to, const Float4& low, const Float4& high) {
    static_assert(sizeof(Corner) == sizeof(ChunkVertex));
    Float4Unaligned* halves = reinterpret_cast<Float4Unaligned*>(to->pos);
    halves[0] = low;
    halves[1] = high;
}

// Writes the six vertices of a face at `out` and moves past them: its corners 0, 1, 2, 2, 3, 0 (the
// list's vertices 3 and 5 repeat 2 and 0).
inline void writeQuad(ChunkVertex*& out, const Corner (&corner)[4]) {
    constexpr int CORNER_OF_VERTEX[6] = {0, 1, 2, 2, 3, 0};
    for (int v = 0; v < 6; ++v)
        storeVertex(out + v, corner[CORNER_OF_VERTEX[v]].low, corner[CORNER_OF_VERTEX[v]].high);
    out += 6;
}

// Writes the six vertices of face F of a full (unshaped) cell at local (x, y, z), snapshot index
// cellIndex. Every table index is a constant here. A corner's position is the cell's plus the
// corner's offset of 0 or 1 (exact, as float(x) + k is), and lane 3 adds U to a zero.
template <int F>
[[gnu::flatten]] void emitFullFace(ChunkVertex*& out, const EmitContext& context, int cellIndex,
                                   const TileCoords& tile, const Float4 cell) {
    const TileCoords tc = tile; // read before the stores, which may alias it
    Float4 own[4];
    const Float4* shade = own;
    if (context.shades->constant >> F & 1u)
        shade = cornerShades<F>(context, cellIndex);
    else
        shadeFullFace<F>(context, cellIndex, own);
    Corner corner[4];
    for (int c = 0; c < 4; ++c) {
        const int i = CORNER_VERTEX[c];
        const float* k = FACE_CORNERS[F][i];
        corner[c].low = cell + Float4{k[0], k[1], k[2], 0} + tc.uLane[FACE_UV[F][i][0]];
        corner[c].high = withV(tc.v[FACE_UV[F][i][1]], shade[c]);
    }
    writeQuad(out, corner);
}

// The same for a cell with a shape: its corners move first, and the samples follow the moved corner.
void emitShapedFace(ChunkVertex*& out, const EmitContext& context, int cellIndex, Block c,
                    const TileCoords& tc, int x, int y, int z, int face) {
    const uint32_t* base = context.packed + cellIndex + FACE_STRIDE[face];
    uint32_t patch[9];
    for (int n = 0; n < 9; ++n) patch[n] = base[FACES.patchOffset[face][n]];
    const uint32_t centre = patch[PATCH_CENTRE] & 0xFFFF;
    const int axis1 = TANGENT_AXIS[face][0], axis2 = TANGENT_AXIS[face][1];
    Corner corner[4];
    for (int n = 0; n < 4; ++n) {
        const int i = CORNER_VERTEX[n];
        const float* k = FACE_CORNERS[face][i];
        const float moved[3] = {k[0], shapedCornerY(k[0], k[1], k[2], c.state), k[2]};
        const int d = patchIndex(moved[axis1], moved[axis2]);
        corner[n].low =
            Float4{float(x) + k[0], float(y) + moved[1], float(z) + k[2], tc.u[FACE_UV[face][i][0]]};
        corner[n].high = shadeCorner(tc.v[FACE_UV[face][i][1]], centre, patch[d / 3 * 3 + 1],
                                     patch[3 + d % 3], patch[d], context.scale);
    }
    writeQuad(out, corner);
}

void emitCell(ChunkVertex*& out, const EmitContext& context, TileCache& tileCache,
              const std::array<int32_t, 6>& tiles, int x, int y, int z, uint32_t faces) {
    const int i = MeshSnapshot::index(x, y, z);
    const Block c = context.cells[i];
    const int* slot = TEXTURE_SLOT[c.state >> 6];
    if (c.state & 0x18) {
        for (; faces != 0; faces &= faces - 1) {
            const int face = std::countr_zero(faces);
            emitShapedFace(out, context, i, c, tileCache.get(tiles[size_t(slot[face])]), x, y, z, face);
        }
        return;
    }
    const Float4 cell{float(x), float(y), float(z), 0};
    for (; faces != 0; faces &= faces - 1) {
        const int face = std::countr_zero(faces);
        const TileCoords& tc = tileCache.get(tiles[size_t(slot[face])]);
        switch (face) {
        case POS_X:
            emitFullFace<POS_X>(out, context, i, tc, cell);
            break;
        case NEG_X:
            emitFullFace<NEG_X>(out, context, i, tc, cell);
            break;
        case POS_Y:
            emitFullFace<POS_Y>(out, context, i, tc, cell);
            break;
        case NEG_Y:
            emitFullFace<NEG_Y>(out, context, i, tc, cell);
            break;
        case POS_Z:
            emitFullFace<POS_Z>(out, context, i, tc, cell);
            break;
        default:
            emitFullFace<NEG_Z>(out, context, i, tc, cell);
            break;
        }
    }
}

// --- Runs of four cells ---

// Four cells side by side along x with the same block, state and faces (the common case of ground
// made of layers) are shaded together, one cell per lane: their patch cells lie side by side too, so
// each of the nine samples is one 16-byte load, and the light of a corner is float(sum) / 60 in all
// four lanes at once (the same correctly rounded division the table holds, so the same bits).

// Lanes j of (a, b, c, d) as four vectors (a[j], b[j], c[j], d[j]).
inline void transpose(const Float4& a, const Float4& b, const Float4& c, const Float4& d, Float4 (&out)[4]) {
    const Float4 ab01 = __builtin_shufflevector(a, b, 0, 4, 1, 5),
                 ab23 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const Float4 cd01 = __builtin_shufflevector(c, d, 0, 4, 1, 5),
                 cd23 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    out[0] = __builtin_shufflevector(ab01, cd01, 0, 1, 4, 5);
    out[1] = __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7);
    out[2] = __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5);
    out[3] = __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7);
}

// Face F of four full cells from snapshot index cellIndex on (the first at `cell`): cell j's six
// vertices go to out + j * cellStride.
template <int F>
[[gnu::flatten]] void emitFaceOfFour(ChunkVertex* out, int cellStride, const EmitContext& context,
                                     int cellIndex, const TileCoords& tile, const Float4 cell) {
    // Everything is read before the first vertex is stored: the stores may alias any memory, and a
    // read after one would have to wait for it.
    const TileCoords tc = tile;
    // Where each corner's vertex goes in a face's six: corners 0 and 2 twice.
    constexpr int SLOTS[4][2] = {{0, 5}, {1, 1}, {2, 3}, {4, 4}};
    if (context.shades->constant >> F & 1u) {
        const Float4* shade = cornerShades<F>(context, cellIndex);
        Float4 high[4];
        for (int c = 0; c < 4; ++c) high[c] = withV(tc.v[FACE_UV[F][CORNER_VERTEX[c]][1]], shade[c]);
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
            const int i = CORNER_VERTEX[c];
            const float* k = FACE_CORNERS[F][i];
            const Float4 low = cell + Float4{k[0], k[1], k[2], 0} + tc.uLane[FACE_UV[F][i][0]];
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                const Float4 lowJ = low + Float4{float(j), 0, 0, 0};
                storeVertex(out + j * cellStride + SLOTS[c][0], lowJ, high[c]);
                if (SLOTS[c][1] != SLOTS[c][0])
                    storeVertex(out + j * cellStride + SLOTS[c][1], lowJ, high[c]);
            }
        }
        return;
    }
    const uint32_t* base = context.packed + cellIndex + FACE_STRIDE[F];
    Uint4 patch[9];
#pragma GCC unroll 9
    for (int n = 0; n < 9; ++n)
        patch[n] = *reinterpret_cast<const Uint4Unaligned*>(base + FACES.patchOffset[F][n]);
    const Uint4 centre = patch[PATCH_CENTRE] & 0xFFFF;
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        const int i = CORNER_VERTEX[c];
        const Uint4 edges = patch[FACES.edge1[F][i]] + patch[FACES.edge2[F][i]];
        const Uint4 all = edges + patch[FACES.diagonal[F][i]];
        const Uint4 sum = (centre + all) & 0xFFFF;
        const Float4 sky = __builtin_convertvector(Int4(sum >> 8), Float4) / 60.0f;
        const Float4 block = __builtin_convertvector(Int4(sum & 0xFF), Float4) / 60.0f;
        // Both edges occluding darken the corner fully; otherwise each non-occluding sample adds one.
        const Uint4 fullyDark = Uint4((edges >> 16) == 2);
        const Uint4 ao = (3u - (all >> 16)) & ~fullyDark;
        Float4 high[4];
        transpose(Float4{} + tc.v[FACE_UV[F][i][1]], sky, block, Float4(ao), high);
        const float* k = FACE_CORNERS[F][i];
        const Float4 low = cell + Float4{k[0], k[1], k[2], 0} + tc.uLane[FACE_UV[F][i][0]];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            // x + j + k[0] in the same exact integers as float(x + j) + k[0].
            const Float4 lowJ = low + Float4{float(j), 0, 0, 0};
            storeVertex(out + j * cellStride + SLOTS[c][0], lowJ, high[j]);
            if (SLOTS[c][1] != SLOTS[c][0]) storeVertex(out + j * cellStride + SLOTS[c][1], lowJ, high[j]);
        }
    }
}

// The faces `faces` of four full cells with the same block and state, the first at (x, y, z). The
// list holds each cell's faces in BlockFace order, cell after cell.
void emitFourCells(ChunkVertex*& out, const EmitContext& context, TileCache& tileCache,
                   const std::array<int32_t, 6>& tiles, int x, int y, int z, uint32_t faces) {
    const int i = MeshSnapshot::index(x, y, z);
    const int* slot = TEXTURE_SLOT[context.cells[i].state >> 6];
    const int cellStride = 6 * FACE_COUNT[faces];
    const Float4 cell{float(x), float(y), float(z), 0};
    ChunkVertex* face = out;
    for (; faces != 0; faces &= faces - 1, face += 6) {
        const int f = std::countr_zero(faces);
        const TileCoords& tc = tileCache.get(tiles[size_t(slot[f])]);
        switch (f) {
        case POS_X:
            emitFaceOfFour<POS_X>(face, cellStride, context, i, tc, cell);
            break;
        case NEG_X:
            emitFaceOfFour<NEG_X>(face, cellStride, context, i, tc, cell);
            break;
        case POS_Y:
            emitFaceOfFour<POS_Y>(face, cellStride, context, i, tc, cell);
            break;
        case NEG_Y:
            emitFaceOfFour<NEG_Y>(face, cellStride, context, i, tc, cell);
            break;
        case POS_Z:
            emitFaceOfFour<POS_Z>(face, cellStride, context, i, tc, cell);
            break;
        default:
            emitFaceOfFour<NEG_Z>(face, cellStride, context, i, tc, cell);
            break;
        }
    }
    out += 4 * cellStride;
}

// True when the four cells from snapshot index i on share id and state (light may differ) and have
// no shape: then their faces differ only in position and light.
inline bool fourAlike(const Block* cells, int i) {
    uint32_t word[4];
    std::memcpy(word, cells + i, sizeof(word));
    constexpr uint32_t ID_AND_STATE = 0xFF00FFFFu, SHAPE = 0x18000000u;
    return (word[0] & SHAPE) == 0 && ((word[0] ^ word[1]) & ID_AND_STATE) == 0 &&
           ((word[0] ^ word[2]) & ID_AND_STATE) == 0 && ((word[0] ^ word[3]) & ID_AND_STATE) == 0;
}

} // namespace

// --- Snapshot ---

namespace {

// A layer's traits (MeshSnapshot::layerTraits) gathered while its cells are copied: the XOR of every
// cell with the first cell's id and the OR of every cell, four cells per vector; the id and state
// fields are masked out once at the end.
class LayerFold {
  public:
    void start(Block first) {
        want = Uint4{} + uint32_t(first.id);
        wantWord = first.id;
    }
    // Copies sixteen cells from `from` (zero cells when null) to `to`.
    void copySixteen(Block* to, const Block* from) {
        Uint4Unaligned* target = reinterpret_cast<Uint4Unaligned*>(to);
        if (!from) {
            for (int k = 0; k < 4; ++k) target[k] = Uint4{};
            diff[0] |= want;
            return;
        }
        const Uint4Unaligned* source = reinterpret_cast<const Uint4Unaligned*>(from);
        for (int k = 0; k < 4; ++k) {
            const Uint4 cells = source[k];
            target[k] = cells;
            diff[k] |= cells ^ want;
            states[k] |= cells;
        }
    }
    void addCell(Block cell) {
        uint32_t word;
        std::memcpy(&word, &cell, sizeof(word));
        cellDiff |= word ^ wantWord;
        cellStates |= word;
    }
    uint8_t traits() const {
        const Uint4 d4 = diff[0] | diff[1] | diff[2] | diff[3],
                    st4 = states[0] | states[1] | states[2] | states[3];
        const uint32_t d = d4[0] | d4[1] | d4[2] | d4[3] | cellDiff;
        const uint32_t st = st4[0] | st4[1] | st4[2] | st4[3] | cellStates;
        return uint8_t(((d & 0xFFFFu) != 0 ? MeshSnapshot::LAYER_MIXED_IDS : 0) |
                       ((st & 0xF8000000u) != 0 ? MeshSnapshot::LAYER_FORCED : 0));
    }

  private:
    // One accumulator per vector of a row, so no OR waits on the one before it.
    Uint4 want{}, diff[4]{}, states[4]{};
    uint32_t wantWord = 0, cellDiff = 0, cellStates = 0;
};

// One padded row: row lz of the layers `chunks` (west, middle, east; missing ones are null and read as
// zero cells) between its neighbours' cells. The layer's first row starts the fold.
inline void copyRow(LayerFold& fold, Block* row, const Block* const (&chunks)[3], int lz, bool first) {
    const int rowStart = CHUNK_WIDTH * lz;
    row[0] = chunks[0] ? chunks[0][rowStart + CHUNK_WIDTH - 1] : Block{};
    if (first) fold.start(row[0]);
    fold.copySixteen(row + 1, chunks[1] ? chunks[1] + rowStart : nullptr);
    row[SNAPSHOT_WIDTH - 1] = chunks[2] ? chunks[2][rowStart] : Block{};
    fold.addCell(row[0]);
    fold.addCell(row[SNAPSHOT_WIDTH - 1]);
}

// Which layers of a snapshot hold one cell throughout (all nine chunks uniform in the layer, with one
// value), from the chunks' layer summaries, so that neither they nor the mesher read those cells.
struct WholeLayers {
    // By y + 1, for layers -1 .. top + 1.
    std::array<uint8_t, CHUNK_HEIGHT + 2> whole;
    std::array<uint32_t, CHUNK_HEIGHT + 2> cell; // the layer's cell as its 32-bit word
    std::array<uint8_t, CHUNK_HEIGHT + 2> faceless;

    Block cellOf(int y) const { return std::bit_cast<Block>(cell[size_t(y + 1)]); }

    void find(const Chunk* const (&around)[3][3], int top, const uint8_t* opaque) {
        const int layers = top + 3;                                 // -1 .. top + 1
        const int chunkLayers = std::min(layers - 1, CHUNK_HEIGHT); // 0 .. chunkLayers - 1
        std::fill_n(whole.begin(), layers, uint8_t(1));
        std::fill_n(cell.begin(), layers, 0u);
        const ChunkCells::Summary centre = around[1][1]->blocks.summary(chunkLayers);
        for (int y = 0; y < chunkLayers; ++y) {
            whole[size_t(y + 1)] = centre.uniform[y];
            cell[size_t(y + 1)] = std::bit_cast<uint32_t>(centre.cell[y]);
        }
        for (int k = 0; k < 9; ++k) {
            if (k == 4) continue; // the centre, above
            const Chunk* c = around[k / 3][k % 3];
            if (!c) { // a missing neighbour reads as zero cells
                for (int y = 0; y < chunkLayers; ++y)
                    whole[size_t(y + 1)] &= uint8_t(cell[size_t(y + 1)] == 0);
                continue;
            }
            const ChunkCells::Summary s = c->blocks.summary(chunkLayers);
            for (int y = 0; y < chunkLayers; ++y)
                whole[size_t(y + 1)] = uint8_t(whole[size_t(y + 1)] & s.uniform[y] &
                                               (std::bit_cast<uint32_t>(s.cell[y]) == cell[size_t(y + 1)]));
        }
        // No cell of chunk layer y has a face when the layer is air, or opaque cells that no state
        // forces to show between whole opaque layers.
        const auto opaqueLayer = [&](int y) { return whole[size_t(y + 1)] && opaque[cellOf(y).id]; };
        for (int y = 0; y <= top; ++y) {
            const Block c = cellOf(y);
            faceless[size_t(y + 1)] =
                whole[size_t(y + 1)] &&
                (c.id == 0 || (c.state < 8 && opaqueLayer(y) && opaqueLayer(y - 1) && opaqueLayer(y + 1)));
        }
    }
    // True when meshing reads no cell of layer y but its first (the masks take a whole layer's
    // opacity from it): no face in the layers y - 1 .. y + 1 of the chunk (0 .. top).
    bool unread(int y, int top) const {
        if (y < 0 || !whole[size_t(y + 1)] || cellOf(y).state >= 8) return false;
        for (int l = std::max(y - 1, 0); l <= std::min(y + 1, top); ++l)
            if (!faceless[size_t(l + 1)]) return false;
        return true;
    }
};

} // namespace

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
    const Chunk* around[3][3];
    for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx)
            around[dz + 1][dx + 1] = (dx == 0 && dz == 0) ? &chunk : world.findChunk(cx + dx, cz + dz);
    WholeLayers whole;
    whole.find(around, out.topLayer, BlockRegistry::instance().opacityTable().data());

    // Every cell of the buffer that meshing reads is written exactly once, layer by layer. A layer of
    // one cell throughout is filled with it, or, when no face reads it, only its first cell is; the
    // others are copied row by row: the row's west cell, its sixteen cells, its east cell. Of the
    // neighbours only that one-cell ring is read. Each copied layer's traits are folded in as its
    // cells pass through registers, so the mesher need not read the layer again to find them.
    Block* to = out.cells.get();
    for (int y = -1; y < layers - 1; ++y, to += SNAPSHOT_LAYER) {
        const size_t entry = size_t(y + 1);
        if (whole.whole[entry]) {
            const Block cell = whole.cellOf(y);
            const bool unread = whole.unread(y, out.topLayer);
            if (unread) {
                to[0] = cell;
            } else {
                const Uint4 four = Uint4{} + std::bit_cast<uint32_t>(cell);
                Uint4Unaligned* vectors = reinterpret_cast<Uint4Unaligned*>(to);
                for (int i = 0; i < SNAPSHOT_LAYER / 4; ++i) vectors[i] = four;
            }
            out.layerTraits[entry] =
                uint8_t(MeshSnapshot::LAYER_WHOLE | (cell.state >= 8 ? MeshSnapshot::LAYER_FORCED : 0) |
                        (unread ? MeshSnapshot::LAYER_UNREAD : 0));
            continue;
        }
        // Layer y of the nine chunks, by (dz + 1, dx + 1).
        const Block* source[3][3];
        for (int k = 0; k < 9; ++k) {
            const Chunk* c = around[k / 3][k % 3];
            source[k / 3][k % 3] = c ? c->blocks.layer(y) : nullptr;
        }
        LayerFold fold;
        copyRow(fold, to, source[0], CHUNK_WIDTH - 1, true);
        const Block* const(&middle)[3] = source[1];
        Block* row = to + SNAPSHOT_WIDTH;
        for (int lz = 0; lz < CHUNK_WIDTH; ++lz, row += SNAPSHOT_WIDTH) copyRow(fold, row, middle, lz, false);
        copyRow(fold, row, source[2], 0, false);
        out.layerTraits[entry] = fold.traits();
    }
}

MeshSnapshot takeMeshSnapshot(const Chunk& chunk, const World& world) {
    MeshSnapshot snapshot;
    takeMeshSnapshot(chunk, world, snapshot);
    return snapshot;
}

// --- Meshing ---

namespace {

struct MeshScratch {
    ColumnMasks masks;
    VisibleCells visible;
    SampleLayers samples;
};

// Buffers (scratch masks of a few hundred KiB, snapshot copies) lent to one mesh at a time and kept
// for the next, so meshing stops allocating once every worker has meshed once. Shared under a lock
// rather than thread-local: a thread-local object's destructor runs as its worker thread ends, and
// with mingw-w64's emulated TLS that happens after the object's storage is freed (a crash when the
// pool shuts down).
template <class T> class Lease {
  public:
    Lease() {
        {
            std::lock_guard lock(mutex());
            if (!idle().empty()) {
                item = std::move(idle().back());
                idle().pop_back();
            }
        }
        if (!item) item = std::make_unique<T>();
    }
    ~Lease() {
        std::lock_guard lock(mutex());
        try {
            idle().push_back(std::move(item));
        } catch (...) { // no room to keep it: it is freed instead
        }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    T* operator->() const { return item.get(); }
    T& operator*() const { return *item; }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::unique_ptr<T>>& idle() {
        static std::vector<std::unique_ptr<T>> buffers;
        return buffers;
    }
    std::unique_ptr<T> item;
};
using ScratchLease = Lease<MeshScratch>;

} // namespace

// --- Recycled vertex lists ---

namespace {

// Lists handed back after their upload, kept for later meshes: a list the size of a chunk's mesh is
// otherwise fresh memory that the system faults in page by page on every mesh (a fifth of the
// meshing time for a dense chunk). Bounded in number and bytes; a list beyond the bound is freed.
class VertexListStore {
  public:
    static constexpr size_t KEPT_LISTS = 64;
    static constexpr size_t KEPT_BYTES = size_t(96) << 20;

    // The smallest kept list that holds `count` vertices, emptied; an empty list when none does.
    VertexList take(size_t count) {
        std::lock_guard lock(mutex);
        size_t best = idle.size();
        for (size_t i = 0; i < idle.size(); ++i)
            if (idle[i].capacity() >= count &&
                (best == idle.size() || idle[i].capacity() < idle[best].capacity()))
                best = i;
        if (best == idle.size()) return {};
        VertexList list = std::move(idle[best]);
        idle[best] = std::move(idle.back());
        idle.pop_back();
        keptBytes -= list.capacity() * sizeof(ChunkVertex);
        list.clear();
        return list;
    }

    void give(VertexList&& list) {
        const size_t bytes = list.capacity() * sizeof(ChunkVertex);
        if (bytes == 0) return;
        VertexList freed; // released outside the lock
        std::lock_guard lock(mutex);
        if (idle.size() >= KEPT_LISTS || keptBytes + bytes > KEPT_BYTES) {
            freed = std::move(list);
            return;
        }
        try {
            idle.push_back(std::move(list));
            keptBytes += bytes;
        } catch (...) { // no room to keep it: it is freed instead
        }
    }

  private:
    std::mutex mutex;
    std::vector<VertexList> idle;
    size_t keptBytes = 0;
};

VertexListStore& vertexLists() {
    static VertexListStore store;
    return store;
}

} // namespace

void recycleMeshVertices(VertexList&& vertices) {
    vertexLists().give(std::move(vertices));
}

VertexList buildChunkMesh(const MeshSnapshot& snapshot) {
    if (snapshot.topLayer < 0) return {};
    const BlockRegistry& registry = BlockRegistry::instance();
    const std::array<int32_t, 6>* textures = registry.textureTable().data();
    const uint32_t lastTextureEntry = uint32_t(registry.textureTable().size() - 1);
    const int top = snapshot.topLayer;

    ScratchLease scratch;
    ColumnMasks& masks = scratch->masks;
    VisibleCells& visible = scratch->visible;
    SampleLayers& samples = scratch->samples;

    buildColumnMasks(snapshot, registry.opacityTable().data(), masks);
    const size_t vertexCount = findVisibleFaces(masks, top, visible) * 6;
    VertexList vertices = vertexLists().take(vertexCount);
    vertices.resize(vertexCount); // not zeroed: every vertex is written below
    ChunkVertex* out = vertices.data();

    const Block* cells = snapshot.cells.get();
    samples.reset(top, snapshot.layerTraits.data());
    LayerShades shades;
    const EmitContext context{cells, samples.packed.data(), lightScale().data(), &shades};
    TileCache tileCache;
    for (int y = 0; y <= top; ++y) {
        const uint32_t common = visible.commonCode[size_t(y)];
        if (visible.layerFaces[size_t(y)] == 0) continue;
        samples.prepareFor(cells, y, visible.layerFaces[size_t(y)]);
        shades.startLayer(snapshot.layerTraits.data(), y);
        for (int z = 0; z < CHUNK_WIDTH; ++z) {
            const uint32_t differing = visible.differingColumns[size_t(z)];
            uint32_t row = (common != 0 ? CHUNK_ROW & ~differing : 0) |
                           (visible.anyDiffering ? visible.differingRows[size_t(y * CHUNK_WIDTH + z)] : 0u);
            const auto facesAt = [&](int x) -> uint32_t {
                return (differing >> x & 1u) ? visible.differingCode[size_t(chunkIndex(x, y, z))] : common;
            };
            while (row != 0) {
                const int x = std::countr_zero(row);
                const int i = MeshSnapshot::index(x, y, z);
                const Block c = cells[i];
                const std::array<int32_t, 6>& tiles = textures[std::min<uint32_t>(c.id, lastTextureEntry)];
                const uint32_t faces = facesAt(x);
                if ((row >> x & 0xFu) == 0xFu && fourAlike(cells, i) && facesAt(x + 1) == faces &&
                    facesAt(x + 2) == faces && facesAt(x + 3) == faces) {
                    emitFourCells(out, context, tileCache, tiles, x, y, z, faces);
                    row &= ~(0xFu << x);
                    continue;
                }
                row &= row - 1;
                emitCell(out, context, tileCache, tiles, x, y, z, faces);
            }
        }
    }
    assert(out == vertices.data() + vertices.size() && "every counted face is written");
    return vertices;
}

ChunkMeshes meshChunk(const MeshSnapshot& snapshot) {
    ChunkMeshes meshes;
    meshes.opaque = buildChunkMesh(snapshot);
    DetailMesh detail = buildDetailMesh(snapshot);
    meshes.opaque.insert(meshes.opaque.end(), detail.opaque.begin(), detail.opaque.end());
    meshes.translucent = std::move(detail.translucent);
    return meshes;
}

VertexList buildChunkMesh(const Chunk& chunk, const World& world) {
    // The snapshot's buffer is kept for the next call: a fresh 80 KiB copy per call, freed again
    // next to the list, would let the allocator hand memory back and fault it in anew every time.
    Lease<MeshSnapshot> snapshot;
    takeMeshSnapshot(chunk, world, *snapshot);
    return buildChunkMesh(*snapshot);
}

} // namespace world
