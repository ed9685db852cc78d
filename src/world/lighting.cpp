// Lighting: sky light and block light as breadth-first flood fills over the world's cells.
// Main thread only. Reads and writes cells through cached chunk pointers, in exactly the order (and
// with exactly the chunk creations and dirty/unsaved flags) of a fill that goes through
// World::getBlock / World::setBlockRaw for every cell.
#include <algorithm>
#include <cassert>

#include "world/block_registry.h"
#include "world/world.h"

namespace world {

namespace {

constexpr int DOWN = int(BlockFace::NegY);

/// Chunk pointers by chunk coordinates for the length of one light operation: a flood fill visits
/// the same few chunks over and over, so a hash lookup per visited cell is replaced by a compare.
/// Every write of the operation goes through write(), which keeps the cached entries current when it
/// creates a chunk.
class ChunkCache {
  public:
    explicit ChunkCache(World& w) : world(w) {}

    Chunk* find(int32_t cx, int32_t cz) {
        Slot& slot = slotFor(cx, cz);
        if (!slot.valid || slot.cx != cx || slot.cz != cz) slot = Slot{cx, cz, world.findChunk(cx, cz), true};
        return slot.chunk;
    }

    /// The cell at a world position, air where no chunk is loaded or y is outside 0..383.
    Block read(int32_t x, int32_t y, int32_t z) {
        if (!Chunk::inRange(0, y, 0)) return Block{};
        const Chunk* chunk = find(x >> 4, z >> 4);
        return chunk ? chunk->blocks[chunkIndex(x & 15, y, z & 15)] : Block{};
    }

    /// What World::setBlockRaw does: create the chunk when missing (loading its file), store the cell,
    /// mark the holder and the loaded neighbours that mesh a border cell dirty. `chunk` is the holder
    /// when the caller already has it, else null.
    void write(Chunk* chunk, int32_t x, int32_t y, int32_t z, Block block) {
        int32_t cx = x >> 4, cz = z >> 4;
        if (!chunk) chunk = create(cx, cz);
        if (!Chunk::inRange(0, y, 0)) return;
        int lx = x & 15, lz = z & 15;
        chunk->setAt(chunkIndex(lx, y, lz), block);
        markBorder(cx, cz, lx, lz);
    }

    Chunk* create(int32_t cx, int32_t cz) {
        if (Chunk* chunk = find(cx, cz)) return chunk;
        Chunk* chunk = world.getOrCreateChunk(cx, cz).get();
        slotFor(cx, cz) = Slot{cx, cz, chunk, true};
        return chunk;
    }

    void markBorder(int32_t cx, int32_t cz, int lx, int lz) {
        int dx = lx == 0 ? -1 : (lx == CHUNK_WIDTH - 1 ? 1 : 0);
        int dz = lz == 0 ? -1 : (lz == CHUNK_WIDTH - 1 ? 1 : 0);
        if (dx == 0 && dz == 0) return;
        if (dx != 0)
            if (Chunk* n = find(cx + dx, cz)) n->dirty = true;
        if (dz != 0)
            if (Chunk* n = find(cx, cz + dz)) n->dirty = true;
        if (dx != 0 && dz != 0)
            if (Chunk* n = find(cx + dx, cz + dz)) n->dirty = true;
    }

  private:
    struct Slot {
        int32_t cx = 0, cz = 0;
        Chunk* chunk = nullptr;
        bool valid = false;
    };
    // Direct-mapped by the low three bits of each coordinate: any 8 x 8 block of chunks fits without
    // evictions, which covers every fill that starts inside one chunk.
    Slot& slotFor(int32_t cx, int32_t cz) { return slots[(cx & 7) | ((cz & 7) << 3)]; }

    World& world;
    Slot slots[64];
};

/// The holder of a neighbour cell: the current chunk when the step stays inside it, else a lookup.
inline Chunk* neighbourChunk(ChunkCache& cache, Chunk* current, int dir, int lx, int lz, int32_t nx,
                             int32_t nz) {
    if (dir == 0) return lx < 15 ? current : cache.find(nx >> 4, nz >> 4);
    if (dir == 1) return lx > 0 ? current : cache.find(nx >> 4, nz >> 4);
    if (dir == 4) return lz < 15 ? current : cache.find(nx >> 4, nz >> 4);
    if (dir == 5) return lz > 0 ? current : cache.find(nx >> 4, nz >> 4);
    return current;
}

} // namespace

// --- Spreading ---

void World::runSkySpread() {
    ChunkCache cache(*this);
    const uint8_t* opaque = BlockRegistry::instance().opacityTable().data();
    std::vector<LightNode>& queue = spreadQueue;
    for (size_t head = 0; head < queue.size(); ++head) {
        LightNode q = queue[head];
        if (!Chunk::inRange(0, q.y, 0)) continue; // reads as air: nothing to spread
        Chunk* chunk = cache.find(q.x >> 4, q.z >> 4);
        if (!chunk) continue;
        int lx = q.x & 15, lz = q.z & 15;
        int s = chunk->blocks[chunkIndex(lx, q.y, lz)].light >> 4;
        if (s < 2) continue;
        for (int dir = 0; dir < 6; ++dir) {
            int32_t nx = q.x + FACE_DIRECTIONS[dir][0], ny = q.y + FACE_DIRECTIONS[dir][1];
            int32_t nz = q.z + FACE_DIRECTIONS[dir][2];
            if (!Chunk::inRange(0, ny, 0)) continue;
            Chunk* holder = neighbourChunk(cache, chunk, dir, lx, lz, nx, nz);
            Block nb = holder ? holder->blocks[chunkIndex(nx & 15, ny, nz & 15)] : Block{};
            if (opaque[nb.id]) continue;
            int candidate = (dir == DOWN && s == 15) ? 15 : s - 1;
            if ((nb.light >> 4) < candidate) {
                nb.setSkyLight(uint8_t(candidate));
                cache.write(holder, nx, ny, nz, nb);
                queue.push_back({nx, ny, nz});
            }
        }
    }
    queue.clear();
}

void World::runBlockSpread() {
    ChunkCache cache(*this);
    const uint8_t* opaque = BlockRegistry::instance().opacityTable().data();
    std::vector<LightNode>& queue = spreadQueue;
    for (size_t head = 0; head < queue.size(); ++head) {
        LightNode q = queue[head];
        if (!Chunk::inRange(0, q.y, 0)) continue;
        Chunk* chunk = cache.find(q.x >> 4, q.z >> 4);
        if (!chunk) continue;
        int lx = q.x & 15, lz = q.z & 15;
        int b = chunk->blocks[chunkIndex(lx, q.y, lz)].light & 0x0F;
        if (b < 2) continue;
        for (int dir = 0; dir < 6; ++dir) {
            int32_t nx = q.x + FACE_DIRECTIONS[dir][0], ny = q.y + FACE_DIRECTIONS[dir][1];
            int32_t nz = q.z + FACE_DIRECTIONS[dir][2];
            if (!Chunk::inRange(0, ny, 0)) continue;
            Chunk* holder = neighbourChunk(cache, chunk, dir, lx, lz, nx, nz);
            Block nb = holder ? holder->blocks[chunkIndex(nx & 15, ny, nz & 15)] : Block{};
            if (opaque[nb.id]) continue;
            if ((nb.light & 0x0F) < b - 1) {
                nb.setBlockLight(uint8_t(b - 1));
                cache.write(holder, nx, ny, nz, nb);
                queue.push_back({nx, ny, nz});
            }
        }
    }
    queue.clear();
}

void World::propagateSkyLight(PositionQueue& queue) {
    assert(spreadQueue.empty() && "light operations do not nest");
    for (const glm::ivec3& p : queue) spreadQueue.push_back({p.x, p.y, p.z});
    queue.clear();
    runSkySpread();
}

void World::propagateBlockLight(PositionQueue& queue) {
    assert(spreadQueue.empty() && "light operations do not nest");
    for (const glm::ivec3& p : queue) spreadQueue.push_back({p.x, p.y, p.z});
    queue.clear();
    runBlockSpread();
}

// --- Sky light of a whole chunk ---

void World::initChunkSkyLight(int32_t cx, int32_t cz) {
    skyFillChunk(cx, cz, true);
}

void World::skyFillChunk(int32_t cx, int32_t cz, bool spread) {
    ChunkCache cache(*this);
    const uint8_t* opaque = BlockRegistry::instance().opacityTable().data();

    // A missing chunk reads as air, so its first cell (top of column 0) is open; writing it creates
    // (and loads) the chunk, and that cell is then stored as air with full sky whatever the file held.
    Chunk* chunk = cache.find(cx, cz);
    bool firstCellFromAir = false;
    if (!chunk) {
        chunk = cache.create(cx, cz);
        firstCellFromAir = true;
    }
    Block* blocks = chunk->blocks.get();

    // The columns are independent while they are filled, so walk layer by layer (contiguous memory)
    // instead of column by column (a 1 KiB stride).
    bool open[CHUNK_LAYER];
    bool columnWritten[CHUNK_LAYER];
    int bottom[CHUNK_LAYER]; // lowest open level, CHUNK_HEIGHT when the top cell is already closed
    std::fill(std::begin(open), std::end(open), true);
    std::fill(std::begin(columnWritten), std::end(columnWritten), false);
    std::fill(std::begin(bottom), std::end(bottom), CHUNK_HEIGHT);
    int firstColumn = 0;
    if (firstCellFromAir) {
        chunk->setAt(chunkIndex(0, CHUNK_HEIGHT - 1, 0), Block{0, 0xF0, 0});
        columnWritten[0] = true;
        bottom[0] = CHUNK_HEIGHT - 1;
        firstColumn = 1;
    }
    // Above the highest non-air layer every column is open air: set the sky nibble in bulk.
    int y = CHUNK_HEIGHT - 1;
    int bulkDown = std::max(chunk->topNonAirLayer() + 1, 0);
    if (bulkDown <= y) {
        for (; y >= bulkDown; --y) {
            Block* layer = blocks + CHUNK_LAYER * y;
            for (int i = (y == CHUNK_HEIGHT - 1 ? firstColumn : 0); i < CHUNK_LAYER; ++i)
                layer[i].light = uint8_t(layer[i].light | 0xF0);
        }
        std::fill(std::begin(bottom) + firstColumn, std::end(bottom), bulkDown);
        std::fill(std::begin(columnWritten), std::end(columnWritten), true);
        if (firstColumn == 1) bottom[0] = bulkDown;
    }
    int openColumns = CHUNK_LAYER;
    for (; y >= 0 && openColumns > 0; --y) {
        Block* layer = blocks + CHUNK_LAYER * y;
        for (int i = (y == CHUNK_HEIGHT - 1 ? firstColumn : 0); i < CHUNK_LAYER; ++i) {
            Block& cell = layer[i];
            if (open[i] && !opaque[cell.id]) {
                cell.light = uint8_t(cell.light | 0xF0);
                bottom[i] = y;
                columnWritten[i] = true;
            } else {
                openColumns -= int(open[i]);
                open[i] = false;
                if (cell.light & 0xF0) {
                    cell.light = uint8_t(cell.light & 0x0F);
                    columnWritten[i] = true;
                }
            }
        }
    }
    // Every column is closed from here down: only sky left in closed cells is cleared.
    for (; y >= 0; --y) {
        Block* layer = blocks + CHUNK_LAYER * y;
        for (int i = 0; i < CHUNK_LAYER; ++i) {
            if (layer[i].light & 0xF0) {
                layer[i].light = uint8_t(layer[i].light & 0x0F);
                columnWritten[i] = true;
            }
        }
    }
    // Ids stay as they are, so the chunk's bookkeeping is unchanged; only the flags of the writes remain.
    for (int i = 0; i < CHUNK_LAYER; ++i) {
        if (!columnWritten[i]) continue;
        chunk->dirty = true;
        chunk->unsaved = true;
        cache.markBorder(cx, cz, i & 15, i >> 4);
    }

    if (!spread) return;

    // Queue the open cells in column order (x outer, z inner, top down), but leave out those whose
    // spreading can change nothing. An open cell holds 15 for the whole spread; the cell above it is
    // open (15) and the one below open or opaque, so only sideways neighbours can take light (14),
    // and a neighbour that is opaque or already at 14 or more stays so, because a spread only raises
    // levels. Dropping such entries keeps every write of the spread, in the same order.
    const int32_t baseX = 16 * cx, baseZ = 16 * cz;
    std::vector<LightNode>& queue = spreadQueue;
    assert(queue.empty() && "light operations do not nest");
    for (int x = 0; x < CHUNK_WIDTH; ++x) {
        for (int z = 0; z < CHUNK_WIDTH; ++z) {
            int i = x + CHUNK_WIDTH * z;
            if (bottom[i] >= CHUNK_HEIGHT) continue;
            // Sideways neighbours: the column index inside this chunk, or the neighbour chunk.
            int inner[4];
            int innerCount = 0;
            const Chunk* outer[4];
            int outerIndex[4];
            bool outerMissing[4];
            int outerCount = 0;
            int innerTop = bottom[i]; // inner neighbours can take light only below their own bottom
            for (int dir : {0, 1, 4, 5}) {
                int nx = x + FACE_DIRECTIONS[dir][0], nz = z + FACE_DIRECTIONS[dir][2];
                if (nx >= 0 && nx < CHUNK_WIDTH && nz >= 0 && nz < CHUNK_WIDTH) {
                    int j = nx + CHUNK_WIDTH * nz;
                    inner[innerCount++] = j;
                    innerTop = std::max(innerTop, std::min(bottom[j], CHUNK_HEIGHT));
                } else {
                    const Chunk* n = cache.find((baseX + nx) >> 4, (baseZ + nz) >> 4);
                    outer[outerCount] = n;
                    outerMissing[outerCount] = n == nullptr;
                    outerIndex[outerCount] = (nx & 15) + CHUNK_WIDTH * (nz & 15);
                    ++outerCount;
                }
            }
            int top = outerCount > 0 ? CHUNK_HEIGHT - 1 : std::min(CHUNK_HEIGHT - 1, innerTop - 1);
            for (int cellY = top; cellY >= bottom[i]; --cellY) {
                bool keep = false;
                for (int k = 0; k < innerCount && !keep; ++k) {
                    if (cellY >= bottom[inner[k]]) continue;
                    Block nb = blocks[inner[k] + CHUNK_LAYER * cellY];
                    keep = !opaque[nb.id] && (nb.light >> 4) < 14;
                }
                for (int k = 0; k < outerCount && !keep; ++k) {
                    if (outerMissing[k]) {
                        keep = true;
                        break;
                    }
                    Block nb = outer[k]->blocks[outerIndex[k] + CHUNK_LAYER * cellY];
                    keep = !opaque[nb.id] && (nb.light >> 4) < 14;
                }
                if (keep) queue.push_back({baseX + x, cellY, baseZ + z});
            }
        }
    }
    runSkySpread();
}

// --- Sky light around the start area ---

void World::lightStartAreaRim() {
    // Box of 9 x 9 chunks (the area and its rim) in layers of SIDE x SIDE levels, x fastest.
    constexpr int SIDE = 9 * CHUNK_WIDTH;
    constexpr int AREA_LO = -48, AREA_HI = 63, BOX_LO = -64, EDGE = AREA_HI - AREA_LO + 1;
    constexpr int LAYER = SIDE * SIDE;
    const uint8_t* opaque = BlockRegistry::instance().opacityTable().data();
    const Chunk* area[7][7];
    for (int32_t cx = -3; cx <= 3; ++cx)
        for (int32_t cz = -3; cz <= 3; ++cz) area[cx + 3][cz + 3] = findChunk(cx, cz);
    auto cellAt = [&area](int x, int y, int z) {
        return area[(x >> 4) + 3][(z >> 4) + 3]->blocks[chunkIndex(x & 15, y, z & 15)];
    };

    // A layer's levels are kept once however many layers share them (on flat ground all layers above
    // it do): `fields` holds the distinct ones, each layer names its field, -1 for a layer in the dark.
    std::vector<std::vector<uint8_t>> fields;
    auto keep = [&fields](std::vector<uint8_t>&& field, int same) {
        if (std::all_of(field.begin(), field.end(), [](uint8_t v) { return v == 0; })) return -1;
        if (same >= 0 && fields[size_t(same)] == field) return same;
        fields.push_back(std::move(field));
        return int(fields.size()) - 1;
    };

    // Every non-opaque cell on the area's border holds 15 and gives 14 to the rim cell beside it.
    // Per layer: the 2-D distance fill from those seeds; consecutive layers with the same seeds
    // (all of them on flat ground) share the previous layer's result.
    int flat[CHUNK_HEIGHT];
    std::vector<uint8_t> seeds(4 * EDGE), previousSeeds;
    int previousField = -1;
    bool havePrevious = false;
    for (int y = 0; y < CHUNK_HEIGHT; ++y) {
        bool any = false;
        for (int k = 0; k < EDGE; ++k) {
            int along = AREA_LO + k;
            seeds[k] = !opaque[cellAt(AREA_LO, y, along).id];
            seeds[EDGE + k] = !opaque[cellAt(AREA_HI, y, along).id];
            seeds[2 * EDGE + k] = !opaque[cellAt(along, y, AREA_LO).id];
            seeds[3 * EDGE + k] = !opaque[cellAt(along, y, AREA_HI).id];
            any = any || seeds[k] || seeds[EDGE + k] || seeds[2 * EDGE + k] || seeds[3 * EDGE + k];
        }
        if (!any) {
            flat[y] = -1;
            continue;
        }
        if (havePrevious && seeds == previousSeeds) {
            flat[y] = previousField;
            continue;
        }
        std::vector<uint8_t> layer2d(LAYER, 0);
        auto at = [&](int x, int z) -> uint8_t& {
            return layer2d[size_t(x - BOX_LO) + size_t(SIDE) * size_t(z - BOX_LO)];
        };
        for (int k = 0; k < EDGE; ++k) {
            int along = AREA_LO + k;
            if (seeds[k]) at(AREA_LO - 1, along) = 14;
            if (seeds[EDGE + k]) at(AREA_HI + 1, along) = 14;
            if (seeds[2 * EDGE + k]) at(along, AREA_LO - 1) = 14;
            if (seeds[3 * EDGE + k]) at(along, AREA_HI + 1) = 14;
        }
        // Light loses one level per step in the open rim, so the result is 14 minus the L1
        // distance to the nearest seed: two sweeps per axis.
        for (int z = 0; z < SIDE; ++z) {
            uint8_t* row = &layer2d[size_t(SIDE) * z];
            for (int x = 1; x < SIDE; ++x)
                row[x] = std::max<uint8_t>(row[x], row[x - 1] ? row[x - 1] - 1 : 0);
            for (int x = SIDE - 2; x >= 0; --x)
                row[x] = std::max<uint8_t>(row[x], row[x + 1] ? row[x + 1] - 1 : 0);
        }
        for (int z = 1; z < SIDE; ++z)
            for (int x = 0; x < SIDE; ++x) {
                uint8_t up = layer2d[size_t(SIDE) * (z - 1) + x];
                uint8_t& v = layer2d[size_t(SIDE) * z + x];
                v = std::max<uint8_t>(v, up ? up - 1 : 0);
            }
        for (int z = SIDE - 2; z >= 0; --z)
            for (int x = 0; x < SIDE; ++x) {
                uint8_t down = layer2d[size_t(SIDE) * (z + 1) + x];
                uint8_t& v = layer2d[size_t(SIDE) * z + x];
                v = std::max<uint8_t>(v, down ? down - 1 : 0);
            }
        flat[y] = keep(std::move(layer2d), -1);
        previousSeeds = seeds;
        previousField = flat[y];
        havePrevious = true;
    }

    // And along y, both ways (below 15 nothing runs down without loss): level = max(own, next - 1),
    // first from above, then from below. Equal neighbours give the same field, max(f, f - 1) = f.
    auto step = [&](int own, int next) {
        if (next < 0 || own == next) return own;
        std::vector<uint8_t> out(LAYER);
        const uint8_t* n = fields[size_t(next)].data();
        if (own < 0) {
            for (int i = 0; i < LAYER; ++i) out[i] = n[i] ? uint8_t(n[i] - 1) : 0;
        } else {
            const uint8_t* o = fields[size_t(own)].data();
            for (int i = 0; i < LAYER; ++i) out[i] = std::max<uint8_t>(o[i], n[i] ? uint8_t(n[i] - 1) : 0);
        }
        return keep(std::move(out), own);
    };
    int down[CHUNK_HEIGHT], level[CHUNK_HEIGHT];
    down[CHUNK_HEIGHT - 1] = flat[CHUNK_HEIGHT - 1];
    for (int y = CHUNK_HEIGHT - 2; y >= 0; --y) down[y] = step(flat[y], down[y + 1]);
    level[0] = down[0];
    for (int y = 1; y < CHUNK_HEIGHT; ++y) level[y] = step(down[y], level[y - 1]);

    // The rim chunks are created by their first lit cell, as a spread writing into them would.
    // They are new and all air, so a lit cell is stored as air with its sky level (what setAt would
    // store, with nothing to count) and dark cells are left alone; new chunks are dirty and unsaved.
    // The cells they mark dirty on their borders belong to the area (dirty from the fill) or to other
    // rim chunks; the light never reaches the rim's outer border.
    for (int32_t cx = -4; cx <= 4; ++cx) {
        for (int32_t cz = -4; cz <= 4; ++cz) {
            if (cx > -4 && cx < 4 && cz > -4 && cz < 4) continue;
            Block* cells = nullptr;
            for (int y = 0; y < CHUNK_HEIGHT; ++y) {
                if (level[y] < 0) continue;
                const uint8_t* field = fields[size_t(level[y])].data();
                for (int lz = 0; lz < CHUNK_WIDTH; ++lz) {
                    const uint8_t* row =
                        field + size_t(SIDE) * size_t(16 * cz + lz - BOX_LO) + size_t(16 * cx - BOX_LO);
                    for (int lx = 0; lx < CHUNK_WIDTH; ++lx) {
                        if (row[lx] == 0) continue;
                        if (!cells) cells = getOrCreateChunk(cx, cz)->blocks.get();
                        cells[chunkIndex(lx, y, lz)] = Block{0, uint8_t(row[lx] << 4), 0};
                    }
                }
            }
        }
    }
}

// --- Block light ---

void World::addBlockLight(glm::ivec3 p, uint8_t level) {
    ChunkCache cache(*this);
    Block b = cache.read(p.x, p.y, p.z);
    b.setBlockLight(level);
    cache.write(nullptr, p.x, p.y, p.z, b);
    assert(spreadQueue.empty() && "light operations do not nest");
    spreadQueue.push_back({p.x, p.y, p.z});
    runBlockSpread();
}

void World::removeBlockLight(glm::ivec3 p) {
    ChunkCache cache(*this);
    Block b = cache.read(p.x, p.y, p.z);
    uint8_t level = b.blockLight();
    b.setBlockLight(0);
    cache.write(nullptr, p.x, p.y, p.z, b);
    assert(spreadQueue.empty() && removalQueue.empty() && "light operations do not nest");
    removalQueue.push_back({p.x, p.y, p.z, level});
    // The refill entries go straight into the spread queue, in the order they are found.
    for (size_t head = 0; head < removalQueue.size(); ++head) {
        LightRemoval r = removalQueue[head];
        for (int dir = 0; dir < 6; ++dir) {
            int32_t nx = r.x + FACE_DIRECTIONS[dir][0], ny = r.y + FACE_DIRECTIONS[dir][1];
            int32_t nz = r.z + FACE_DIRECTIONS[dir][2];
            if (!Chunk::inRange(0, ny, 0)) continue;
            Chunk* holder = cache.find(nx >> 4, nz >> 4);
            Block nb = holder ? holder->blocks[chunkIndex(nx & 15, ny, nz & 15)] : Block{};
            uint8_t m = nb.blockLight();
            if (m != 0 && m < r.level) {
                nb.setBlockLight(0);
                cache.write(holder, nx, ny, nz, nb);
                removalQueue.push_back({nx, ny, nz, m});
            } else if (m != 0 || r.level == 0) {
                spreadQueue.push_back({nx, ny, nz});
            }
        }
    }
    removalQueue.clear();
    runBlockSpread();
}

// --- Sky light after edits ---

void World::removeSkyLight(glm::ivec3 p, uint8_t level) {
    ChunkCache cache(*this);
    Block b = cache.read(p.x, p.y, p.z);
    b.setSkyLight(0);
    cache.write(nullptr, p.x, p.y, p.z, b);
    assert(spreadQueue.empty() && removalQueue.empty() && "light operations do not nest");
    removalQueue.push_back({p.x, p.y, p.z, uint8_t(level & 0x0F)});
    for (size_t head = 0; head < removalQueue.size(); ++head) {
        LightRemoval r = removalQueue[head];
        for (int dir = 0; dir < 6; ++dir) {
            int32_t nx = r.x + FACE_DIRECTIONS[dir][0], ny = r.y + FACE_DIRECTIONS[dir][1];
            int32_t nz = r.z + FACE_DIRECTIONS[dir][2];
            if (!Chunk::inRange(0, ny, 0)) continue;
            Chunk* holder = cache.find(nx >> 4, nz >> 4);
            Block nb = holder ? holder->blocks[chunkIndex(nx & 15, ny, nz & 15)] : Block{};
            uint8_t m = nb.skyLight();
            // Full sky light below full sky light came straight down through the removed cell.
            bool fed = m < r.level || (dir == DOWN && r.level == 15);
            if (m != 0 && fed) {
                nb.setSkyLight(0);
                cache.write(holder, nx, ny, nz, nb);
                removalQueue.push_back({nx, ny, nz, m});
            } else if (m != 0 || r.level == 0) {
                spreadQueue.push_back({nx, ny, nz});
            }
        }
    }
    removalQueue.clear();
    runSkySpread();
}

void World::spreadSkyInto(glm::ivec3 p) {
    assert(spreadQueue.empty() && "light operations do not nest");
    for (int dir = 0; dir < 6; ++dir) {
        int32_t ny = p.y + FACE_DIRECTIONS[dir][1];
        if (!Chunk::inRange(0, ny, 0)) continue;
        spreadQueue.push_back({p.x + FACE_DIRECTIONS[dir][0], ny, p.z + FACE_DIRECTIONS[dir][2]});
    }
    runSkySpread();
}

} // namespace world
