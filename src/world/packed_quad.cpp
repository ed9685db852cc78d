// Packed quads from designed lists: recognising unit cube faces, merging uniform ones into
// rectangles, unpacking for comparison, and the far-to-near order of the translucent pass.
// Any thread; pure functions of their inputs.
#include "world/packed_quad.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include "world/chunk.h"
#include "world/world_limits.h"

namespace world {

namespace {

constexpr int NEG_Y = int(BlockFace::NegY);

// Layout of word 0 and of a uniform word 1.
constexpr uint32_t X_SHIFT = 0, Z_SHIFT = 4, Y_SHIFT = 8, FACE_SHIFT = 17, TILE_SHIFT = 20, KIND_SHIFT = 28,
                   LOWERED_SHIFT = 30;
constexpr int POS_Y = int(BlockFace::PosY);
constexpr uint32_t WIDTH_SHIFT = 14, HEIGHT_SHIFT = 18;

constexpr int CORNER_VERTEX[4] = {0, 1, 2, 4};

} // namespace

const FaceFrame& faceFrame(int face) {
    static const std::array<FaceFrame, 6> frames = [] {
        std::array<FaceFrame, 6> t{};
        for (int f = 0; f < 6; ++f) {
            FaceFrame& frame = t[size_t(f)];
            frame.axisA = FACE_TANGENTS[f][0];
            frame.axisB = FACE_TANGENTS[f][1];
            frame.axisN = 3 - frame.axisA - frame.axisB;
            frame.planeOffset = FACE_CORNER_OFFSETS[f][0][frame.axisN];
            int u[2][2] = {}, v[2][2] = {};
            for (int c = 0; c < 4; ++c) {
                const int a = FACE_CORNER_OFFSETS[f][c][frame.axisA],
                          b = FACE_CORNER_OFFSETS[f][c][frame.axisB];
                frame.cornerA[c] = a;
                frame.cornerB[c] = b;
                u[a][b] = FACE_CORNER_UV[f][c][0];
                v[a][b] = FACE_CORNER_UV[f][c][1];
            }
            frame.u00 = u[0][0];
            frame.uA = u[1][0] - u[0][0];
            frame.uB = u[0][1] - u[0][0];
            frame.v00 = v[0][0];
            frame.vA = v[1][0] - v[0][0];
            frame.vB = v[0][1] - v[0][0];
        }
        return t;
    }();
    return frames[size_t(face)];
}

QuadFields decodeQuad(PackedQuad quad) {
    QuadFields f;
    f.x = int(quad.word0 >> X_SHIFT & 15u);
    f.z = int(quad.word0 >> Z_SHIFT & 15u);
    f.y = int(quad.word0 >> Y_SHIFT & 511u);
    f.face = int(quad.word0 >> FACE_SHIFT & 7u);
    f.tile = int(quad.word0 >> TILE_SHIFT & 255u);
    f.kind = quad.word0 >> KIND_SHIFT & 3u;
    f.lowered = (quad.word0 >> LOWERED_SHIFT & 1u) != 0;
    if (f.kind == QUAD_UNIFORM) {
        f.shade = quad.word1 & 0x3FFFu;
        f.width = int(quad.word1 >> WIDTH_SHIFT & 15u) + 1;
        f.height = int(quad.word1 >> HEIGHT_SHIFT & 15u) + 1;
    } else {
        f.index = quad.word1;
    }
    return f;
}

PackedQuad encodeQuad(const QuadFields& f) {
    PackedQuad q;
    q.word0 = uint32_t(f.x) << X_SHIFT | uint32_t(f.z) << Z_SHIFT | uint32_t(f.y) << Y_SHIFT |
              uint32_t(f.face) << FACE_SHIFT | uint32_t(f.tile) << TILE_SHIFT | f.kind << KIND_SHIFT |
              uint32_t(f.lowered) << LOWERED_SHIFT;
    if (f.kind == QUAD_UNIFORM)
        q.word1 = (f.shade & 0x3FFFu) | uint32_t(f.width - 1) << WIDTH_SHIFT |
                  uint32_t(f.height - 1) << HEIGHT_SHIFT;
    else
        q.word1 = f.index;
    return q;
}

int quadCellCount(PackedQuad quad) {
    if ((quad.word0 >> KIND_SHIFT & 3u) != QUAD_UNIFORM) return 1;
    return (int(quad.word1 >> WIDTH_SHIFT & 15u) + 1) * (int(quad.word1 >> HEIGHT_SHIFT & 15u) + 1);
}

namespace {

// The exact light sum k with float(k) / 60 == value, or -1.
int lightSum(float value) {
    const long k = std::lround(double(value) * 60.0);
    if (k < 0 || k > 60 || float(k) / 60.0f != value) return -1;
    return int(k);
}

// The 14-bit shade of a corner (sky | block << 6 | ao << 12), or -1 when it is not one the
// designed mesher writes.
int cornerShade(const ChunkVertex& v) {
    const int sky = lightSum(v.light[0]), block = lightSum(v.light[1]);
    if (sky < 0 || block < 0 || v.ao > 3) return -1;
    return sky | block << 6 | int(v.ao) << 12;
}

bool samePosition(const ChunkVertex& a, const ChunkVertex& b) {
    return std::memcmp(&a, &b, sizeof(ChunkVertex)) == 0;
}

// Recognises quad `q` of a designed list as face f of a unit cell with a whole tile: fills `out`
// (kind QUAD_UNIFORM or QUAD_SHADED, index unset) and the shade entry; false for anything else.
bool recogniseCubeFace(const ChunkVertex* quad, QuadFields& out, ShadeEntry& entry) {
    if (!samePosition(quad[3], quad[2]) || !samePosition(quad[5], quad[0])) return false;
    const ChunkVertex* corner[4] = {&quad[0], &quad[1], &quad[2], &quad[4]};
    // A unit face lies in the plane of the axis its corners share; of that axis's two faces, the
    // corners' order tells which.
    int normal = -1;
    for (int a = 0; a < 3 && normal < 0; ++a)
        if (corner[0]->pos[a] == corner[1]->pos[a] && corner[0]->pos[a] == corner[2]->pos[a]) normal = a;
    if (normal < 0) return false;
    for (int candidate = 4 * normal; candidate < 4 * normal + 4; ++candidate) {
        // Each face of the axis, and the top also lowered by an eighth (the surface of a fluid source
        // and of a body of them).
        const int f = candidate / 2;
        const bool lowered = candidate % 2 == 1;
        if (lowered && f != POS_Y) continue;
        auto offset = [&](int c, int a) {
            return float(FACE_CORNER_OFFSETS[f][c][a]) - (lowered && a == 1 ? LOWERED_TOP : 0.0f);
        };
        int cell[3];
        bool fits = true;
        for (int a = 0; a < 3 && fits; ++a) {
            const float base = corner[0]->pos[a] - offset(0, a);
            cell[a] = int(base);
            fits = float(cell[a]) == base;
        }
        if (!fits || cell[0] < 0 || cell[0] >= CHUNK_WIDTH || cell[2] < 0 || cell[2] >= CHUNK_WIDTH ||
            cell[1] < 0 || cell[1] >= CHUNK_HEIGHT)
            continue;
        for (int c = 0; c < 4 && fits; ++c)
            for (int a = 0; a < 3 && fits; ++a) fits = corner[c]->pos[a] == float(cell[a]) + offset(c, a);
        if (!fits) continue;
        // The tile, from corner 0, then every corner's coordinates as the mesher computes them.
        const long column = std::lround(double(corner[0]->texCoord[0]) * 16.0 - FACE_CORNER_UV[f][0][0]);
        const long row = std::lround(double(corner[0]->texCoord[1]) * 16.0 - FACE_CORNER_UV[f][0][1]);
        if (column < 0 || column > 15 || row < 0 || row > 15) return false;
        for (int c = 0; c < 4 && fits; ++c)
            fits = corner[c]->texCoord[0] == (float(FACE_CORNER_UV[f][c][0]) + float(column)) / 16.0f &&
                   corner[c]->texCoord[1] == (float(FACE_CORNER_UV[f][c][1]) + float(row)) / 16.0f;
        if (!fits) return false;
        int shade[4];
        for (int c = 0; c < 4; ++c)
            if ((shade[c] = cornerShade(*corner[c])) < 0) return false;
        out = QuadFields{};
        out.lowered = lowered;
        out.x = cell[0];
        out.y = cell[1];
        out.z = cell[2];
        out.face = f;
        out.tile = int(row * 16 + column);
        if (shade[0] == shade[1] && shade[0] == shade[2] && shade[0] == shade[3]) {
            out.kind = QUAD_UNIFORM;
            out.shade = uint32_t(shade[0]);
        } else {
            out.kind = QUAD_SHADED;
            uint64_t bits = 0;
            for (int c = 0; c < 4; ++c) bits |= uint64_t(shade[c]) << (14 * c);
            entry.low = uint32_t(bits);
            entry.high = uint32_t(bits >> 32);
        }
        return true;
    }
    return false;
}

// Faces no one can see: the underside of level 0 (nothing is ever below it) and the side faces of
// the outermost chunks that look out of the world's border (nothing beyond it ever loads).
bool neverSeen(const QuadFields& f, ChunkKey key) {
    if (f.face == NEG_Y && f.y == 0) return true;
    const FaceFrame& frame = faceFrame(f.face);
    if (frame.axisN == 1) return false;
    const int along = frame.axisN == 0 ? f.x : f.z;
    const int chunk = frame.axisN == 0 ? key.cx : key.cz;
    if (frame.planeOffset == 1) return chunk == WORLD_BORDER_CHUNKS - 1 && along == CHUNK_WIDTH - 1;
    return chunk == -WORLD_BORDER_CHUNKS && along == 0;
}

// The cell coordinate of a record along an axis.
int along(const QuadFields& f, int axis) {
    return axis == 0 ? f.x : axis == 1 ? f.y : f.z;
}

void setAlong(QuadFields& f, int axis, int value) {
    (axis == 0 ? f.x : axis == 1 ? f.y : f.z) = value;
}

// Greedy rectangles over one plane's uniform faces (all of one face direction and plane); `grid` is
// scratch space.
void mergePlane(std::span<const QuadFields> faces, std::vector<uint32_t>& grid,
                std::vector<QuadFields>& out) {
    const FaceFrame& frame = faceFrame(faces.front().face);
    int minA = 1 << 30, maxA = -1, minB = 1 << 30, maxB = -1;
    for (const QuadFields& f : faces) {
        minA = std::min(minA, along(f, frame.axisA));
        maxA = std::max(maxA, along(f, frame.axisA));
        minB = std::min(minB, along(f, frame.axisB));
        maxB = std::max(maxB, along(f, frame.axisB));
    }
    const int spanA = maxA - minA + 1, spanB = maxB - minB + 1;
    // Cell key: tile and shade, +1 so that 0 is "no face"; a used cell is cleared.
    grid.assign(size_t(spanA) * size_t(spanB), 0);
    auto at = [&](int a, int b) -> uint32_t& { return grid[size_t(b) * size_t(spanA) + size_t(a)]; };
    for (const QuadFields& f : faces)
        at(along(f, frame.axisA) - minA, along(f, frame.axisB) - minB) =
            (uint32_t(f.tile) | f.shade << 8) + 1;
    const QuadFields& first = faces.front();
    for (int b = 0; b < spanB; ++b)
        for (int a = 0; a < spanA; ++a) {
            const uint32_t key = at(a, b);
            if (key == 0) continue;
            int width = 1;
            while (width < MAX_MERGED_SIDE && a + width < spanA && at(a + width, b) == key) ++width;
            int height = 1;
            while (height < MAX_MERGED_SIDE && b + height < spanB) {
                bool row = true;
                for (int k = 0; k < width && row; ++k) row = at(a + k, b + height) == key;
                if (!row) break;
                ++height;
            }
            for (int j = 0; j < height; ++j)
                for (int k = 0; k < width; ++k) at(a + k, b + j) = 0;
            QuadFields merged = first;
            setAlong(merged, frame.axisA, minA + a);
            setAlong(merged, frame.axisB, minB + b);
            merged.tile = int((key - 1) & 255u);
            merged.shade = (key - 1) >> 8;
            merged.width = width;
            merged.height = height;
            out.push_back(merged);
        }
}

// Merges the uniform faces of `faces` plane by plane; the others pass unchanged.
std::vector<QuadFields> mergeUniformQuads(const std::vector<QuadFields>& faces) {
    std::vector<QuadFields> out;
    out.reserve(faces.size());
    // The uniform faces by plane (face direction, then the cell coordinate along its normal), a
    // counting sort.
    constexpr int PLANES = CHUNK_HEIGHT;
    std::vector<uint32_t> start(6 * PLANES + 1, 0);
    auto plane = [](const QuadFields& f) { return f.face * PLANES + along(f, faceFrame(f.face).axisN); };
    auto merged = [](const QuadFields& f) { return f.kind == QUAD_UNIFORM && !f.lowered; };
    for (const QuadFields& f : faces)
        if (merged(f))
            ++start[size_t(plane(f)) + 1];
        else
            out.push_back(f);
    for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<QuadFields> uniform(start.back());
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (const QuadFields& f : faces)
        if (merged(f)) uniform[next[size_t(plane(f))]++] = f;
    std::vector<uint32_t> grid;
    for (size_t p = 0; p + 1 < start.size(); ++p)
        if (start[p + 1] > start[p])
            mergePlane(std::span<const QuadFields>(uniform.data() + start[p], start[p + 1] - start[p]), grid,
                       out);
    return out;
}

// Orders the records by cell count (stable, a counting sort) and notes the runs.
void groupRuns(PackedPass& pass) {
    constexpr size_t MOST = MAX_MERGED_SIDE * MAX_MERGED_SIDE;
    std::array<uint32_t, MOST + 2> start{};
    for (PackedQuad q : pass.quads) ++start[size_t(quadCellCount(q)) + 1];
    for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<PackedQuad> sorted(pass.quads.size());
    std::array<uint32_t, MOST + 2> next = start;
    for (PackedQuad q : pass.quads) sorted[next[size_t(quadCellCount(q))]++] = q;
    pass.quads.swap(sorted);
    pass.runs.clear();
    for (uint32_t cells = 1; cells <= MOST; ++cells)
        for (uint32_t first = start[cells]; first < start[cells + 1];) {
            const uint32_t count = std::min(start[cells + 1] - first, PackedPass::MAX_RUN_CELLS / cells);
            pass.runs.push_back({cells, first, count});
            first += count;
        }
}

} // namespace

PackedPass packQuads(const VertexList& designed, const PackOptions& options) {
    PackedPass pass;
    std::vector<QuadFields> faces;
    faces.reserve(designed.size() / 6);
    for (size_t q = 0; q + 6 <= designed.size(); q += 6) {
        QuadFields f;
        ShadeEntry entry;
        if (recogniseCubeFace(designed.data() + q, f, entry)) {
            if (neverSeen(f, options.key)) continue;
            if (f.kind == QUAD_SHADED) {
                f.index = uint32_t(pass.shades.size());
                pass.shades.push_back(entry);
            }
        } else {
            f = QuadFields{};
            f.kind = QUAD_FREE;
            f.index = uint32_t(pass.frees.size());
            FreeEntry free;
            for (int c = 0; c < 4; ++c) free.corner[c] = designed[q + size_t(CORNER_VERTEX[c])];
            pass.frees.push_back(free);
        }
        faces.push_back(f);
    }
    if (options.merge) faces = mergeUniformQuads(faces);
    pass.quads.reserve(faces.size());
    for (const QuadFields& f : faces) pass.quads.push_back(encodeQuad(f));
    groupRuns(pass);
    return pass;
}

PackedMesh packChunkMeshes(const VertexList& opaque, const VertexList& translucent, ChunkKey key,
                           bool merge) {
    PackedMesh mesh;
    mesh.opaque = packQuads(opaque, PackOptions{key, merge});
    mesh.translucent = packQuads(translucent, PackOptions{key, false});
    return mesh;
}

namespace {

// Corner `corner` of the unit face `i` cells along the first tangent and `j` along the second from
// the record's cell, as the designed mesher writes it.
ChunkVertex cubeCorner(const QuadFields& f, int corner, int i, int j, uint32_t shade) {
    const FaceFrame& frame = faceFrame(f.face);
    ChunkVertex v;
    int cell[3] = {f.x, f.y, f.z};
    cell[frame.axisA] += i;
    cell[frame.axisB] += j;
    for (int a = 0; a < 3; ++a) v.pos[a] = float(cell[a]) + float(FACE_CORNER_OFFSETS[f.face][corner][a]);
    if (f.lowered) v.pos[1] = float(cell[1]) + (1.0f - LOWERED_TOP);
    v.texCoord[0] = (float(FACE_CORNER_UV[f.face][corner][0]) + float(f.tile % 16)) / 16.0f;
    v.texCoord[1] = (float(FACE_CORNER_UV[f.face][corner][1]) + float(f.tile / 16)) / 16.0f;
    v.light[0] = float(shade & 63u) / 60.0f;
    v.light[1] = float(shade >> 6 & 63u) / 60.0f;
    v.ao = shade >> 12 & 3u;
    return v;
}

} // namespace

VertexList unpackQuads(const PackedPass& pass) {
    constexpr int CORNER_OF_VERTEX[6] = {0, 1, 2, 2, 3, 0};
    VertexList out;
    for (PackedQuad q : pass.quads) {
        const QuadFields f = decodeQuad(q);
        if (f.kind == QUAD_FREE) {
            for (int k : CORNER_OF_VERTEX) out.push_back(pass.frees[f.index].corner[k]);
            continue;
        }
        uint64_t shades = 0;
        if (f.kind == QUAD_SHADED)
            shades = uint64_t(pass.shades[f.index].low) | uint64_t(pass.shades[f.index].high) << 32;
        for (int j = 0; j < f.height; ++j)
            for (int i = 0; i < f.width; ++i)
                for (int k : CORNER_OF_VERTEX) {
                    const uint32_t shade =
                        f.kind == QUAD_SHADED ? uint32_t(shades >> (14 * k) & 0x3FFFu) : f.shade;
                    out.push_back(cubeCorner(f, k, i, j, shade));
                }
    }
    return out;
}

void sortPackedFarToNear(PackedPass& pass, const float (&eye)[3]) {
    // The measure of sortQuadsFarToNear: the mean of corners 0 and 2 (a diagonal).
    std::vector<std::pair<float, uint32_t>> order(pass.quads.size());
    for (uint32_t q = 0; q < pass.quads.size(); ++q) {
        const QuadFields f = decodeQuad(pass.quads[q]);
        ChunkVertex a, c;
        if (f.kind == QUAD_FREE) {
            a = pass.frees[f.index].corner[0];
            c = pass.frees[f.index].corner[2];
        } else {
            a = cubeCorner(f, 0, 0, 0, 0); // translucent records are single faces
            c = cubeCorner(f, 2, 0, 0, 0);
        }
        float d = 0.0f;
        for (int k = 0; k < 3; ++k) {
            const float centre = 0.5f * (a.pos[k] + c.pos[k]) - eye[k];
            d += centre * centre;
        }
        order[q] = {d, q};
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<PackedQuad> sorted;
    sorted.reserve(pass.quads.size());
    for (const auto& [distance, q] : order) sorted.push_back(pass.quads[q]);
    pass.quads.swap(sorted);
}

} // namespace world
