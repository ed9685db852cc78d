// Detail mesher: fluids, glass, dust, torches and relays from a chunk snapshot, as quads of the
// designed vertex format, into an opaque and a translucent list.
// Any thread; reads only the snapshot and the read-only block registry, writes only its own lists.
#include "world/detail_mesher.h"

#include <algorithm>
#include <array>

#include "world/block_registry.h"

namespace world {

namespace {

// Corners of each face as offsets within the cell (the designed face table's vertices 0, 1, 2 and
// 4), counter-clockwise seen from outside, and their tile-local (U, V): on side faces V follows y.
constexpr int FACE_CORNER[6][4][3] = {
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}, // PosX
    {{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}}, // NegX
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}, // PosY
    {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {1, 0, 1}}, // NegY
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, // PosZ
    {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}}, // NegZ
};
constexpr float FACE_UV[6][4][2] = {
    {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, {{1, 0}, {1, 1}, {0, 1}, {0, 0}},
    {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
};
constexpr int NORMAL[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
constexpr int TANGENT_AXIS[6][2] = {{1, 2}, {1, 2}, {0, 2}, {0, 2}, {0, 1}, {0, 1}};
constexpr int POS_Y = int(BlockFace::PosY), NEG_Y = int(BlockFace::NegY);

struct Vec3 {
    float v[3];
};

// One quad: its corners in chunk-local space, their texture coordinates, light and occlusion.
struct Quad {
    Vec3 pos[4];
    float uv[4][2];
    float light[4][2];
    uint32_t ao[4] = {3, 3, 3, 3};
};

// Two triangles: corners 0, 1, 2 and 2, 3, 0 (as the designed list repeats them). `flip` reverses
// the winding, for a face seen from its back (a water surface from below).
void emit(VertexList& out, const Quad& q, bool flip = false) {
    constexpr int ORDER[6] = {0, 1, 2, 2, 3, 0};
    constexpr int FLIPPED[6] = {0, 3, 2, 2, 1, 0};
    for (int i : flip ? FLIPPED : ORDER) {
        ChunkVertex v;
        for (int a = 0; a < 3; ++a) v.pos[a] = q.pos[i].v[a];
        v.texCoord[0] = q.uv[i][0];
        v.texCoord[1] = q.uv[i][1];
        v.light[0] = q.light[i][0];
        v.light[1] = q.light[i][1];
        v.ao = q.ao[i];
        out.push_back(v);
    }
}

// Atlas coordinates of tile-local (u, v).
void tileUv(int tile, float u, float v, float (&out)[2]) {
    out[0] = (u + float(tile % 16)) / 16.0f;
    out[1] = (v + float(tile / 16)) / 16.0f;
}

class Cells {
  public:
    explicit Cells(const MeshSnapshot& s) : snapshot(s) {}
    Block at(int x, int y, int z) const {
        if (y < -1 || y > snapshot.topLayer + 1) return Block{};
        return snapshot.at(x, y, z);
    }

  private:
    const MeshSnapshot& snapshot;
};

// The designed vertex light and occlusion of face f of the cell at (x, y, z), for a corner at
// cell-local `corner`: the four cells around the one the face looks at, on the corner's side.
void shadeCorner(const Cells& cells, int x, int y, int z, int f, const float (&corner)[3], float (&light)[2],
                 uint32_t& ao) {
    int s[2][3] = {{0, 0, 0}, {0, 0, 0}};
    for (int t = 0; t < 2; ++t) {
        const int axis = TANGENT_AXIS[f][t];
        s[t][axis] = corner[axis] > 0.4f ? 1 : -1;
    }
    const int px = x + NORMAL[f][0], py = y + NORMAL[f][1], pz = z + NORMAL[f][2];
    const Block l0 = cells.at(px, py, pz);
    const Block l1 = cells.at(px + s[0][0], py + s[0][1], pz + s[0][2]);
    const Block l2 = cells.at(px + s[1][0], py + s[1][1], pz + s[1][2]);
    const Block l3 = cells.at(px + s[0][0] + s[1][0], py + s[0][1] + s[1][1], pz + s[0][2] + s[1][2]);
    light[0] = float(l0.skyLight() + l1.skyLight() + l2.skyLight() + l3.skyLight()) / 60.0f;
    light[1] = float(l0.blockLight() + l1.blockLight() + l2.blockLight() + l3.blockLight()) / 60.0f;
    const bool a = l1.state >= 8, b = l2.state >= 8, c = l3.state >= 8;
    ao = (a && b) ? 0u : uint32_t(!a) + uint32_t(!b) + uint32_t(!c);
}

// Face f of the box [lo, hi] (cell-local) of the cell at (x, y, z), textured with the part of
// `tile` the box covers on that face. `ownLight` shades it with the cell's own light (models inside
// a cell), otherwise the face is shaded like a block face.
Quad boxFace(const Cells& cells, int x, int y, int z, int f, const float (&lo)[3], const float (&hi)[3],
             int tile, bool ownLight) {
    Quad q;
    const Block self = cells.at(x, y, z);
    for (int c = 0; c < 4; ++c) {
        float local[3];
        for (int a = 0; a < 3; ++a) local[a] = FACE_CORNER[f][c][a] ? hi[a] : lo[a];
        q.pos[c] = Vec3{{float(x) + local[0], float(y) + local[1], float(z) + local[2]}};
        // The texture follows the box: U along the face's horizontal axis, V along y (or z on top and
        // bottom), each as far as the box reaches in the cell.
        const int uAxis = (f == 0 || f == 1) ? 2 : 0;
        const int vAxis = (f == POS_Y || f == NEG_Y) ? 2 : 1;
        const float uFull = FACE_UV[f][c][0], vFull = FACE_UV[f][c][1];
        const float u = FACE_CORNER[f][c][uAxis] == int(uFull) ? local[uAxis] : 1.0f - local[uAxis];
        const float v = FACE_CORNER[f][c][vAxis] == int(vFull) ? local[vAxis] : 1.0f - local[vAxis];
        tileUv(tile, u, v, q.uv[c]);
        if (ownLight) {
            q.light[c][0] = float(self.skyLight()) / 15.0f;
            q.light[c][1] = float(self.blockLight()) / 15.0f;
        } else {
            shadeCorner(cells, x, y, z, f, local, q.light[c], q.ao[c]);
        }
    }
    return q;
}

// --- Fluids ---

// The surface height at the corner shared by the four columns around (cx, cz) (cell corners, in
// chunk-local units) of the fluid layer y: the mean of the fluid cells among them, or full height
// where fluid of its kind lies above one of them.
float cornerHeight(const Cells& cells, uint16_t fluid, int y, int cx, int cz) {
    float sum = 0.0f;
    int count = 0;
    for (int dx = -1; dx <= 0; ++dx)
        for (int dz = -1; dz <= 0; ++dz) {
            const Block c = cells.at(cx + dx, y, cz + dz);
            if (!sameFluid(c.id, fluid)) continue;
            if (sameFluid(cells.at(cx + dx, y + 1, cz + dz).id, fluid)) return 1.0f;
            sum += fluidSurfaceHeight(c);
            ++count;
        }
    return count > 0 ? sum / float(count) : 0.0f;
}

void fluidCell(const Cells& cells, const std::vector<uint8_t>& opaque, int x, int y, int z, Block cell,
               VertexList& out) {
    // Inside a body of fluid (its own kind or opaque cells all around) nothing shows: the common
    // case of a sea, settled before any corner is worked out.
    bool anyFace = false;
    for (int f = 0; f < 6 && !anyFace; ++f) {
        const uint16_t n = cells.at(x + NORMAL[f][0], y + NORMAL[f][1], z + NORMAL[f][2]).id;
        anyFace = !sameFluid(n, cell.id) && (f == POS_Y || !opaque[n]);
    }
    if (!anyFace) return;
    const int tile = BlockRegistry::instance().get(cell.id).textures[size_t(POS_Y)];
    const bool coveredByItsFluid = sameFluid(cells.at(x, y + 1, z).id, cell.id);
    // Corner heights of the top, by (kx, kz).
    float height[2][2];
    for (int kx = 0; kx < 2; ++kx)
        for (int kz = 0; kz < 2; ++kz)
            height[kx][kz] = coveredByItsFluid ? 1.0f : cornerHeight(cells, cell.id, y, x + kx, z + kz);
    const bool water = isWaterId(cell.id);
    for (int f = 0; f < 6; ++f) {
        const int nx = x + NORMAL[f][0], ny = y + NORMAL[f][1], nz = z + NORMAL[f][2];
        const Block n = cells.at(nx, ny, nz);
        if (sameFluid(n.id, cell.id)) continue; // one body of fluid: no face inside it
        if (f == POS_Y) {
            // A lowered surface shows under a block; a full one against an opaque cell does not.
            const bool full =
                height[0][0] == 1.0f && height[0][1] == 1.0f && height[1][0] == 1.0f && height[1][1] == 1.0f;
            if (full && opaque[n.id]) continue;
        } else if (opaque[n.id]) {
            continue;
        }
        Quad q;
        for (int c = 0; c < 4; ++c) {
            const int* k = FACE_CORNER[f][c];
            float local[3] = {float(k[0]), float(k[1]), float(k[2])};
            if (k[1] == 1) local[1] = height[k[0]][k[2]];
            q.pos[c] = Vec3{{float(x) + local[0], float(y) + local[1], float(z) + local[2]}};
            // Sides show the part of the tile below the surface.
            const float v = (f == POS_Y || f == NEG_Y) ? FACE_UV[f][c][1] : local[1];
            tileUv(tile, FACE_UV[f][c][0], v, q.uv[c]);
            shadeCorner(cells, x, y, z, f, local, q.light[c], q.ao[c]);
        }
        emit(out, q);
        // Seen from inside the water, the surface and the sides towards open cells show too.
        if (water) emit(out, q, true);
    }
}

// --- Glass ---

void glassCell(const Cells& cells, const std::vector<uint8_t>& opaque, int x, int y, int z, Block cell,
               VertexList& out) {
    const auto& tiles = BlockRegistry::instance().get(cell.id).textures;
    const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    for (int f = 0; f < 6; ++f) {
        const Block n = cells.at(x + NORMAL[f][0], y + NORMAL[f][1], z + NORMAL[f][2]);
        if (n.id == cell.id || opaque[n.id]) continue; // one pane through a wall of glass
        emit(out, boxFace(cells, x, y, z, f, lo, hi, tiles[size_t(f)], false));
    }
}

// --- Shaped blocks ---

void dustCell(const Cells& cells, int x, int y, int z, Block cell, VertexList& out) {
    // Flat on the ground, a sixteenth above it so it never fights with the floor's top face.
    const float lo[3] = {0, 0, 0}, hi[3] = {1, 1.0f / 16.0f, 1};
    emit(out, boxFace(cells, x, y, z, POS_Y, lo, hi, DUST_POWER_TILE + (cell.state & 15), true));
}

void torchCell(const Cells& cells, int x, int y, int z, Block cell, VertexList& out) {
    // A post two texels wide, as tall as the torch picture (its stick and head, texels 3 .. 15 from
    // the top of the tile), cut from the middle of the tile.
    const int tile = BlockRegistry::instance().get(cell.id).textures[size_t(POS_Y)];
    constexpr float HALF = 1.0f / 16.0f, HEIGHT = 13.0f / 16.0f;
    const float lo[3] = {0.5f - HALF, 0, 0.5f - HALF}, hi[3] = {0.5f + HALF, HEIGHT, 0.5f + HALF};
    for (int f = 0; f < 6; ++f) {
        if (f == NEG_Y) continue; // stands on its floor
        Quad q = boxFace(cells, x, y, z, f, lo, hi, tile, true);
        if (f == POS_Y) {
            // The cap shows the head's topmost texels.
            for (int c = 0; c < 4; ++c) {
                const float u = FACE_CORNER[f][c][0] ? 0.5f + HALF : 0.5f - HALF;
                const float v = FACE_CORNER[f][c][2] ? HEIGHT : HEIGHT - 2.0f * HALF;
                tileUv(tile, u, v, q.uv[c]);
            }
        }
        emit(out, q);
    }
}

void relayCell(const Cells& cells, const std::vector<uint8_t>& opaque, int x, int y, int z, Block cell,
               VertexList& out) {
    const auto& tiles = BlockRegistry::instance().get(cell.id).textures;
    const float lo[3] = {0, 0, 0}, hi[3] = {1, 0.5f, 1};
    for (int f = 0; f < 6; ++f) {
        if (f != POS_Y && opaque[cells.at(x + NORMAL[f][0], y + NORMAL[f][1], z + NORMAL[f][2]).id]) continue;
        Quad q = boxFace(cells, x, y, z, f, lo, hi, tiles[size_t(f)], true);
        if (f == POS_Y) {
            // The top picture's upper edge lies on the output side.
            constexpr int OUTPUT[4][2] = {{0, 1}, {-1, 0}, {0, -1}, {1, 0}}; // (x, z) by facing
            const int* o = OUTPUT[cell.state & 3];
            for (int c = 0; c < 4; ++c) {
                const float cx = float(FACE_CORNER[f][c][0]) - 0.5f, cz = float(FACE_CORNER[f][c][2]) - 0.5f;
                const float v = 0.5f + cx * float(o[0]) + cz * float(o[1]);
                const float u = 0.5f - cx * float(o[1]) + cz * float(o[0]);
                tileUv(tiles[size_t(f)], u, v, q.uv[c]);
            }
        }
        emit(out, q);
    }
}

} // namespace

void sortQuadsFarToNear(VertexList& quads, const float (&eye)[3]) {
    const size_t count = quads.size() / 6;
    std::vector<std::pair<float, uint32_t>> order(count);
    for (size_t q = 0; q < count; ++q) {
        // A quad's centre: the mean of its first and third corner (a diagonal).
        const ChunkVertex& a = quads[q * 6];
        const ChunkVertex& c = quads[q * 6 + 2];
        float d = 0.0f;
        for (int k = 0; k < 3; ++k) {
            const float centre = 0.5f * (a.pos[k] + c.pos[k]) - eye[k];
            d += centre * centre;
        }
        order[q] = {d, uint32_t(q)};
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    VertexList sorted;
    sorted.reserve(count * 6);
    for (const auto& [distance, q] : order)
        sorted.insert(sorted.end(), quads.begin() + ptrdiff_t(q) * 6, quads.begin() + ptrdiff_t(q) * 6 + 6);
    quads.swap(sorted);
}

float fluidSurfaceHeight(Block cell) {
    const int maxLevel = isWaterId(cell.id) ? 7 : 3;
    const int level = std::min(fluidLevel(cell), maxLevel);
    return 0.875f - 0.75f * float(level) / float(maxLevel);
}

DetailMesh buildDetailMesh(const MeshSnapshot& snapshot) {
    DetailMesh mesh;
    if (snapshot.topLayer < 0) return mesh;
    const std::vector<uint8_t>& opaque = BlockRegistry::instance().opacityTable();
    const Cells cells(snapshot);
    for (int y = 0; y <= snapshot.topLayer; ++y) {
        // A layer of one cell throughout holds no detail cell unless that cell is one.
        const uint8_t traits = snapshot.layerTraits[size_t(y + 1)];
        if ((traits & MeshSnapshot::LAYER_WHOLE) && !drawnAsDetail(snapshot.at(0, y, 0).id)) continue;
        if ((traits & MeshSnapshot::LAYER_UNREAD) != 0) continue;
        for (int z = 0; z < CHUNK_WIDTH; ++z)
            for (int x = 0; x < CHUNK_WIDTH; ++x) {
                const Block c = snapshot.at(x, y, z);
                if (!drawnAsDetail(c.id)) continue;
                if (isWaterId(c.id))
                    fluidCell(cells, opaque, x, y, z, c, mesh.translucent);
                else if (isLavaId(c.id))
                    fluidCell(cells, opaque, x, y, z, c, mesh.opaque);
                else if (c.id == GLASS_ID)
                    glassCell(cells, opaque, x, y, z, c, mesh.translucent);
                else if (c.id == REDSTONE_DUST)
                    dustCell(cells, x, y, z, c, mesh.opaque);
                else if (c.id == REDSTONE_TORCH)
                    torchCell(cells, x, y, z, c, mesh.opaque);
                else
                    relayCell(cells, opaque, x, y, z, c, mesh.opaque);
            }
    }
    return mesh;
}

} // namespace world
