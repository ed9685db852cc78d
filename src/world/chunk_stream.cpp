// Streamed chunks: flat generation (any thread, one chunk) and linking with seam light (main thread).
#include "world/chunk_stream.h"

#include "world/block_registry.h"

#include <algorithm>
#include <vector>

namespace world {

// Fills and lights chunks in isolation, then joins them to the loaded world. Generation and
// lightLoneChunk touch only the chunk they are given, and light stops at its borders. linkChunk
// then inserts the chunk and calls spreadAcrossSeams, which queues border cells bright enough to
// light the other side and lets spreadWithinLoaded carry on from them. The flood fills only raise
// levels, so they can add light but not remove it; lightLoneChunk alone resets old light first.
void generateFlatChunk(Chunk& chunk) {
    chunk.fillLayers(0, 0, Block{7, 0, 0});
    chunk.fillLayers(1, 54, Block{1, 0, 0});
    chunk.fillLayers(55, 59, Block{3, 0, 0});
    chunk.fillLayers(60, 60, Block{2, 0, 0});
    // Light 0xF0 is sky 15 in the high four bits and block light 0 in the low four. The air is
    // thus fully lit already, and the opaque layer 60 beneath lets none further down.
    chunk.fillLayers(61, CHUNK_HEIGHT - 1, Block{0, 0xF0, 0});
    chunk.dirty = true;
    // Has to follow the fills, since fillLayers sets unsaved.
    chunk.unsaved = false;
}

namespace {

// One light kind's flood fill inside a lone chunk's flat cells, from the cell indices in `queue`.
template <bool SKY> void spreadInsideChunk(Block* cells, std::vector<int>& queue, const uint8_t* opaque) {
    auto levelOf = [](Block b) { return SKY ? int(b.skyLight()) : int(b.blockLight()); };
    for (size_t head = 0; head < queue.size(); ++head) {
        const int at = queue[head];
        const int s = levelOf(cells[at]);
        if (s < 2) continue;
        const int x = at & 15, z = (at >> 4) & 15, y = at >> 8;
        for (int dir = 0; dir < 6; ++dir) {
            const int nx = x + FACE_DIRECTIONS[dir][0], ny = y + FACE_DIRECTIONS[dir][1],
                      nz = z + FACE_DIRECTIONS[dir][2];
            if (nx < 0 || nx > 15 || nz < 0 || nz > 15 || !Chunk::inRange(0, ny, 0)) continue;
            const int index = chunkIndex(nx, ny, nz);
            Block& cell = cells[index];
            if (opaque[cell.id]) continue;
            const int candidate = (SKY && dir == int(BlockFace::NegY) && s == 15) ? 15 : s - 1;
            if (levelOf(cell) >= candidate) continue;
            if (SKY)
                cell.setSkyLight(uint8_t(candidate));
            else
                cell.setBlockLight(uint8_t(candidate));
            queue.push_back(index);
        }
    }
    queue.clear();
}

// One light kind's flood fill through loaded chunks; the chunk of the previous step is kept, so a
// lookup happens only where a step crosses a border.
template <bool SKY> size_t spreadKind(World& world, PositionQueue& queue, const uint8_t* opaque) {
    // Counts raises, not distinct cells: a cell raised twice counts twice.
    size_t raised = 0;
    // A chunk coordinate is a cell coordinate divided by 16, so it cannot equal INT32_MIN and the
    // first lookup is sure to run.
    int32_t cachedCx = INT32_MIN, cachedCz = INT32_MIN;
    Chunk* cached = nullptr;
    auto chunkAt = [&](int32_t x, int32_t z) {
        int32_t cx = chunkCoord(x), cz = chunkCoord(z);
        if (cx != cachedCx || cz != cachedCz) {
            // A null result is kept as well, so repeated steps into the same unloaded chunk cost
            // one lookup.
            cached = world.findChunk(cx, cz);
            cachedCx = cx;
            cachedCz = cz;
        }
        return cached;
    };
    auto levelOf = [](Block b) { return SKY ? int(b.skyLight()) : int(b.blockLight()); };
    while (!queue.empty()) {
        glm::ivec3 q = queue.front();
        queue.pop_front();
        if (!Chunk::inRange(0, q.y, 0)) continue;
        Chunk* chunk = chunkAt(q.x, q.z);
        if (!chunk) continue;
        // The level is read when the entry is taken out, not when it was queued, so an entry whose
        // cell has risen since spreads the newer level.
        int s = levelOf(chunk->blocks[chunkIndex(localCoord(q.x), q.y, localCoord(q.z))]);
        if (s < 2) continue;
        for (int dir = 0; dir < 6; ++dir) {
            glm::ivec3 n{q.x + FACE_DIRECTIONS[dir][0], q.y + FACE_DIRECTIONS[dir][1],
                         q.z + FACE_DIRECTIONS[dir][2]};
            if (!Chunk::inRange(0, n.y, 0)) continue;
            Chunk* holder = chunkAt(n.x, n.z);
            if (!holder) continue;
            int index = chunkIndex(localCoord(n.x), n.y, localCoord(n.z));
            Block cell = holder->blocks[index];
            if (opaque[cell.id]) continue;
            int candidate = (SKY && dir == int(BlockFace::NegY) && s == 15) ? 15 : s - 1;
            if (levelOf(cell) >= candidate) continue;
            if (SKY)
                cell.setSkyLight(uint8_t(candidate));
            else
                cell.setBlockLight(uint8_t(candidate));
            // setAt marks the holder dirty and unsaved; the id is unchanged, so its ticked count
            // stays the same.
            holder->setAt(index, cell);
            // Meshes include a ring of cells from the chunks around them, so a change at a border
            // can also outdate a mesh other than the holder's.
            world.markNeighboursDirty(chunkCoord(n.x), chunkCoord(n.z), localCoord(n.x), localCoord(n.z));
            queue.push_back(n);
            ++raised;
        }
    }
    return raised;
}

} // namespace

void lightLoneCells(Block* cells) {
    const BlockRegistry& registry = BlockRegistry::instance();
    const uint8_t* opaque = registry.opacityTable().data();
    // Full sky from the top of each column down to its first opaque cell; no light anywhere else.
    int bottom[CHUNK_LAYER];
    std::vector<int> queue;
    for (int column = 0; column < CHUNK_LAYER; ++column) {
        bool open = true;
        bottom[column] = CHUNK_HEIGHT;
        for (int y = CHUNK_HEIGHT - 1; y >= 0; --y) {
            Block& cell = cells[column + CHUNK_LAYER * y];
            open = open && !opaque[cell.id];
            cell.light = open ? 0xF0 : 0;
            if (open) bottom[column] = y;
            const uint8_t emitted = registry.get(cell.id).lightLevel;
            if (emitted != 0) {
                cell.setBlockLight(emitted);
                queue.push_back(column + CHUNK_LAYER * y);
            }
        }
    }
    spreadInsideChunk<false>(cells, queue, opaque);
    // Sky spreads sideways from the open cells beside a column that is closed lower down.
    for (int column = 0; column < CHUNK_LAYER; ++column) {
        const int x = column & 15, z = column >> 4;
        int lowestSide = bottom[column];
        if (x > 0) lowestSide = std::max(lowestSide, bottom[column - 1]);
        if (x < 15) lowestSide = std::max(lowestSide, bottom[column + 1]);
        if (z > 0) lowestSide = std::max(lowestSide, bottom[column - 16]);
        if (z < 15) lowestSide = std::max(lowestSide, bottom[column + 16]);
        for (int y = bottom[column]; y < lowestSide; ++y) queue.push_back(column + CHUNK_LAYER * y);
    }
    spreadInsideChunk<true>(cells, queue, opaque);
}

void lightLoneChunk(Chunk& chunk) {
    // Column by column over a flat copy: the fill writes every cell, far apart in the sections.
    FlatCells flat;
    chunk.blocks.copyTo(flat.get());
    lightLoneCells(flat.get());
    chunk.blocks.copyFrom(flat.get());
    chunk.dirty = true;
}

// Queued cells must already hold their level, because the fill reads it from the cell. Both queues
// are empty afterwards.
size_t spreadWithinLoaded(World& world, PositionQueue& sky, PositionQueue& block) {
    const uint8_t* opaque = BlockRegistry::instance().opacityTable().data();
    return spreadKind<true>(world, sky, opaque) + spreadKind<false>(world, block, opaque);
}

// Returns the number of border sources queued, not of cells raised, and 0 when the chunk is not
// loaded.
size_t spreadAcrossSeams(World& world, int32_t cx, int32_t cz) {
    const Chunk* chunk = world.findChunk(cx, cz);
    if (!chunk) return 0;
    const uint8_t* opaque = BlockRegistry::instance().opacityTable().data();
    PositionQueue sky, block;
    // Side by side: (dx, dz) of the neighbour, and the local column pair on each side of the seam.
    struct Side {
        int dx, dz;
    };
    // Diagonal neighbours are absent because light moves only through faces; it reaches them by
    // way of a side chunk.
    constexpr Side SIDES[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const Side& side : SIDES) {
        const Chunk* other = world.findChunk(cx + side.dx, cz + side.dz);
        if (!other) continue;
        for (int i = 0; i < CHUNK_WIDTH; ++i) {
            // Local (x, z) of the border column here and across the seam.
            int hx = side.dx == 0 ? i : (side.dx > 0 ? CHUNK_WIDTH - 1 : 0);
            int hz = side.dz == 0 ? i : (side.dz > 0 ? CHUNK_WIDTH - 1 : 0);
            // Mirrors the border coordinate: for the +x side, hx = 15 and ox = 0.
            int ox = side.dx == 0 ? i : CHUNK_WIDTH - 1 - hx;
            int oz = side.dz == 0 ? i : CHUNK_WIDTH - 1 - hz;
            glm::ivec3 here{16 * cx + hx, 0, 16 * cz + hz};
            glm::ivec3 there{16 * (cx + side.dx) + ox, 0, 16 * (cz + side.dz) + oz};
            for (int y = 0; y < CHUNK_HEIGHT; ++y) {
                Block a = chunk->blocks[chunkIndex(hx, y, hz)];
                Block b = other->blocks[chunkIndex(ox, y, oz)];
                // Equal bytes mean both levels match, so neither side can light the other.
                if (a.light == b.light) continue;
                int skyA = a.skyLight(), skyB = b.skyLight();
                int blockA = a.blockLight(), blockB = b.blockLight();
                here.y = there.y = y;
                // Crossing costs one level, so a gap of one is already settled: 9 beside 8 changes
                // nothing, while 9 beside 7 raises the 7 to 8.
                if (skyA > skyB + 1 && !opaque[b.id]) sky.push_back(here);
                if (skyB > skyA + 1 && !opaque[a.id]) sky.push_back(there);
                if (blockA > blockB + 1 && !opaque[b.id]) block.push_back(here);
                if (blockB > blockA + 1 && !opaque[a.id]) block.push_back(there);
            }
        }
    }
    // Taken before the spread, which empties the queues.
    size_t sources = sky.size() + block.size();
    spreadWithinLoaded(world, sky, block);
    return sources;
}

bool linkChunk(World& world, std::shared_ptr<Chunk> chunk) {
    const int32_t cx = chunk->position.x, cz = chunk->position.z;
    chunk->meshing = false;
    if (!world.insertChunk(std::move(chunk))) return false;
    world.findChunk(cx, cz)->dirty = true;
    spreadAcrossSeams(world, cx, cz);
    // The eight neighbours mesh a ring of this chunk's cells (faces, light, corner shading).
    for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx)
            if (Chunk* n = world.findChunk(cx + dx, cz + dz)) n->dirty = true;
    // The seam light may have given sections of this chunk and its neighbours cells of their own.
    world.compactTouched();
    return true;
}

} // namespace world
