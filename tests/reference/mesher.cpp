// Straightforward chunk mesher: a plain transcription of the per-cell algorithm.
// Reads the chunk with Chunk::getBlock and every neighbour with World::getBlock; writes only its vector.
#include "reference/mesher.h"

#include "world/block_registry.h"
#include "world/detail_mesher.h"

namespace reference {

using world::Block;
using world::BlockFace;
using world::BlockInfo;
using world::BlockRegistry;
using world::ChunkVertex;

namespace {

// Indexed by face, vertex and axis, with faces in the order +X, -X, +Y, -Y, +Z, -Z. Each face is
// two triangles that share corners 0 and 2 (repeated as 5 and 3), wound counter-clockwise seen
// from outside. Changing the order also breaks the match with the texture tables.
const float CORNERS[6][6][3] = {
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 1, 1}, {1, 0, 1}, {1, 0, 0}},
    {{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}},
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0}},
    {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1}},
    {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},
};
// Tile-local (U, V) of vertices 0..5. Top, bottom and the ±X faces share one list; on the ±Z faces
// V follows y as well, so every side face carries its texture upright.
const float TEX_U[6] = {1, 1, 0, 0, 0, 1};
const float TEX_V[6] = {0, 1, 1, 1, 0, 0};
const float TEX_U_Z[6] = {0, 1, 1, 1, 0, 0};
const float TEX_V_Z[6] = {0, 0, 1, 1, 1, 0};

// First and second tangent of each face.
const int TANGENTS[6][2][3] = {
    {{0, 1, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 0, 1}},
    {{1, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}},
};

// Appends the six vertices of one face. The local x, y, z only place the vertices; the world
// coordinates wx, wy, wz serve the neighbour reads, which may fall in another chunk.
void emitFace(std::vector<ChunkVertex>& out, const world::World& world, Block c, int x, int y, int z, int wx,
              int wy, int wz, BlockFace face) {
    const BlockInfo& info = BlockRegistry::instance().get(c.id);
    BlockFace slot = face;
    int axis = c.state >> 6;
    // The top two bits of the state turn the block's textures. With 1, the X faces show the top
    // texture and the Y faces a side texture, while the Z faces keep their own; with 2, the Z
    // faces show the top texture and the other four the +Z one.
    if (axis == 1) {
        if (face == BlockFace::PosX || face == BlockFace::NegX)
            slot = BlockFace::PosY;
        else if (face == BlockFace::PosY || face == BlockFace::NegY)
            slot = BlockFace::PosX;
    } else if (axis == 2) {
        if (face == BlockFace::PosZ || face == BlockFace::NegZ)
            slot = BlockFace::PosY;
        else
            slot = BlockFace::PosZ;
    }
    int tile = info.textures[size_t(slot)];
    // The atlas is 16 tiles wide: tile 35 lies in column 3, row 2.
    int column = tile % 16;
    int row = tile / 16;
    int shape = (c.state & 0x18) >> 3;
    const int f = int(face);
    const int* n = world::FACE_DIRECTIONS[f];

    for (int i = 0; i < 6; ++i) {
        float kx = CORNERS[f][i][0];
        float ky = CORNERS[f][i][1];
        float kz = CORNERS[f][i][2];
        float kyShaped = ky;
        // Shape 1 lowers the top corners to half height, shape 2 raises the bottom corners to half
        // height, and shape 3 lowers the two top corners on the side chosen by the low three bits.
        // For shape 3, bit 0x20 or a direction above 3 leaves the full cube.
        if (shape == 1) {
            if (ky > 0) kyShaped = 0.5f;
        } else if (shape == 2) {
            if (ky < 1) kyShaped = 0.5f;
        } else if (shape == 3) {
            if ((c.state & 0x20) == 0 && ky > 0.5f) {
                int d = c.state & 7;
                if (d == 0 && kz > 0.5f) kyShaped = 0.5f;
                if (d == 1 && kz < 0.5f) kyShaped = 0.5f;
                if (d == 2 && kx < 0.5f) kyShaped = 0.5f;
                if (d == 3 && kx > 0.5f) kyShaped = 0.5f;
            }
        }

        int s[2][3];
        for (int t = 0; t < 2; ++t) {
            const int* tangent = TANGENTS[f][t];
            float coordinate = tangent[0] ? kx : (tangent[1] ? kyShaped : kz);
            // Each tangent points towards the side of the face the vertex lies on. The limit is
            // 0.4 so that a corner moved to 0.5 still counts as the upper side; with 0.5 as the
            // limit it would sample the cells below.
            int sign = coordinate > 0.4f ? 1 : -1;
            for (int a = 0; a < 3; ++a) s[t][a] = sign * tangent[a];
        }

        // Shading samples the layer in front of the face: the cell touching it, two side cells and
        // the diagonal one.
        int px = wx + n[0], py = wy + n[1], pz = wz + n[2];
        Block a = world.getBlock(px + s[0][0], py + s[0][1], pz + s[0][2]);
        Block b = world.getBlock(px + s[1][0], py + s[1][1], pz + s[1][2]);
        Block cc = world.getBlock(px + s[0][0] + s[1][0], py + s[0][1] + s[1][1], pz + s[0][2] + s[1][2]);
        bool aOccludes = a.state >= 8;
        bool bOccludes = b.state >= 8;
        bool cOccludes = cc.state >= 8;
        uint32_t ao;
        // Two occluding side cells hide the corner completely, whatever the diagonal holds.
        // Otherwise the open cells among the three are counted, giving 1 to 3, with 3 the unshaded
        // value.
        if (aOccludes && bOccludes) {
            ao = 0;
        } else {
            ao = 0;
            if (!aOccludes) ao++;
            if (!bOccludes) ao++;
            if (!cOccludes) ao++;
        }

        // sampleVertexLight
        Block l0 = world.getBlock(px, py, pz);
        Block l1 = world.getBlock(px + s[0][0], py + s[0][1], pz + s[0][2]);
        Block l2 = world.getBlock(px + s[1][0], py + s[1][1], pz + s[1][2]);
        Block l3 = world.getBlock(px + s[0][0] + s[1][0], py + s[0][1] + s[1][1], pz + s[0][2] + s[1][2]);
        // Plain sums over the four cells. Their maximum is 4 * 15 = 60, which the division below
        // turns into 1.0; dark solid cells are included and pull a corner down.
        int sky = l0.skyLight() + l1.skyLight() + l2.skyLight() + l3.skyLight();
        int blockLight = l0.blockLight() + l1.blockLight() + l2.blockLight() + l3.blockLight();

        ChunkVertex v;
        v.pos[0] = float(x) + kx;
        v.pos[1] = float(y) + kyShaped;
        v.pos[2] = float(z) + kz;
        const bool zFace = face == BlockFace::PosZ || face == BlockFace::NegZ;
        float tu = zFace ? TEX_U_Z[i] : TEX_U[i];
        float tv = zFace ? TEX_V_Z[i] : TEX_V[i];
        // Tile-local 0..1 is moved to the tile's column and scaled to the atlas: column 3 with tu
        // 1 gives 4 / 16 = 0.25.
        v.texCoord[0] = (tu + float(column)) / 16.0f;
        v.texCoord[1] = (tv + float(row)) / 16.0f;
        v.light[0] = float(sky) / 60.0f;
        v.light[1] = float(blockLight) / 60.0f;
        v.ao = ao;
        out.push_back(v);
    }
}

} // namespace

// Vertices come out by y, then z, then x, then face number. A comparison of lists vertex by vertex
// depends on this order.
std::vector<ChunkVertex> buildChunkMesh(const world::Chunk& chunk, const world::World& world) {
    std::vector<ChunkVertex> vertices;
    const BlockRegistry& registry = BlockRegistry::instance();
    int cx = chunk.position.x;
    int cz = chunk.position.z;
    for (int y = 0; y < world::CHUNK_HEIGHT; ++y) {
        for (int z = 0; z < world::CHUNK_WIDTH; ++z) {
            for (int x = 0; x < world::CHUNK_WIDTH; ++x) {
                Block c = chunk.getBlock(x, y, z);
                if (c.id == 0 || world::drawnAsDetail(c.id)) continue; // drawn by the detail mesher
                int wx = 16 * cx + x;
                int wy = y;
                int wz = 16 * cz + z;
                for (int f = 0; f < 6; ++f) {
                    BlockFace face = BlockFace(f);
                    const int* n = world::FACE_DIRECTIONS[f];
                    bool visible = false;
                    // The outermost faces at the top and bottom of the world are drawn whatever
                    // the read beyond the height limit returns.
                    if (face == BlockFace::PosY && y == 383) visible = true;
                    if (face == BlockFace::NegY && y == 0) visible = true;
                    Block neighbour = world.getBlock(wx + n[0], wy + n[1], wz + n[2]);
                    if (!registry.get(neighbour.id).isOpaque) visible = true;
                    // A state of 8 or more covers the shaped cells, which may not fill their
                    // space, so a solid neighbour does not hide their faces. Blocks with turned
                    // textures (state 64 and up) fall under it too and get all six faces.
                    if (c.state >= 8) visible = true;
                    if (visible) emitFace(vertices, world, c, x, y, z, wx, wy, wz, face);
                }
            }
        }
    }
    return vertices;
}

} // namespace reference
