// Lighting: sky light and block light as breadth-first flood fills over the world's cells.
// Main thread only. Reads and writes cells through cached chunk pointers, in exactly the order (and
// with exactly the chunk creations and dirty/unsaved flags) of a fill that goes through
// World::getBlockOrLoad / World::setBlockRaw for every cell. Every read that can lead to a write
// loads a chunk that has a saved file first, so a write never lands over a saved cell unread.
#include <algorithm>
#include <array>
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

    /// The loaded chunk, or null: for dirty marks, which never load.
    Chunk* find(int32_t cx, int32_t cz) {
        Slot& slot = slotFor(cx, cz);
        if (!slot.valid || slot.cx != cx || slot.cz != cz) slot = Slot{cx, cz, world.findChunk(cx, cz), true};
        return slot.chunk;
    }

    /// The chunk whose cells a read sees (World::findOrLoadChunk): null when there is neither a
    /// loaded chunk nor a file.
    Chunk* source(int32_t cx, int32_t cz) {
        Slot& slot = slotFor(cx, cz);
        if (slot.valid && slot.cx == cx && slot.cz == cz && (slot.chunk || slot.fileChecked))
            return slot.chunk;
        slot = Slot{cx, cz, world.findOrLoadChunk(cx, cz), true, true};
        return slot.chunk;
    }

    /// The cell at a world position, air outside 0..383 or where source() finds no chunk.
    Block read(int32_t x, int32_t y, int32_t z) {
        if (!Chunk::inRange(0, y, 0)) return Block{};
        const Chunk* chunk = source(x >> 4, z >> 4);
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
        slotFor(cx, cz) = Slot{cx, cz, chunk, true, true};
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
        bool fileChecked = false; // a null chunk was looked up by source(): it has no file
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
    if (dir == 0) return lx < 15 ? current : cache.source(nx >> 4, nz >> 4);
    if (dir == 1) return lx > 0 ? current : cache.source(nx >> 4, nz >> 4);
    if (dir == 4) return lz < 15 ? current : cache.source(nx >> 4, nz >> 4);
    if (dir == 5) return lz > 0 ? current : cache.source(nx >> 4, nz >> 4);
    return current;
}

template <bool SKY> int levelOf(uint8_t light) {
    return SKY ? light >> 4 : light & 0x0F;
}
template <bool SKY> void setLevel(Block& b, int level) {
    if (SKY)
        b.setSkyLight(uint8_t(level));
    else
        b.setBlockLight(uint8_t(level));
}

using LightNode = World::LightNode;
using LightRemoval = World::LightRemoval;

// --- Straightforward fills over world positions (the fallback of the window fills below) ---

/// Spreads sky or block light from queue[head..] through the chunk cache; empties the queue.
template <bool SKY> void spreadByPosition(World& world, std::vector<LightNode>& queue, size_t head) {
    ChunkCache cache(world);
    const uint8_t* opaque = BlockRegistry::instance().opacityTable().data();
    for (; head < queue.size(); ++head) {
        LightNode q = queue[head];
        if (!Chunk::inRange(0, q.y, 0)) continue; // reads as air: nothing to spread
        Chunk* chunk = cache.source(q.x >> 4, q.z >> 4);
        if (!chunk) continue;
        int lx = q.x & 15, lz = q.z & 15;
        int s = levelOf<SKY>(chunk->blocks[chunkIndex(lx, q.y, lz)].light);
        if (s < 2) continue;
        for (int dir = 0; dir < 6; ++dir) {
            int32_t nx = q.x + FACE_DIRECTIONS[dir][0], ny = q.y + FACE_DIRECTIONS[dir][1];
            int32_t nz = q.z + FACE_DIRECTIONS[dir][2];
            if (!Chunk::inRange(0, ny, 0)) continue;
            Chunk* holder = neighbourChunk(cache, chunk, dir, lx, lz, nx, nz);
            Block nb = holder ? holder->blocks[chunkIndex(nx & 15, ny, nz & 15)] : Block{};
            if (opaque[nb.id]) continue;
            int candidate = (SKY && dir == DOWN && s == 15) ? 15 : s - 1;
            if (levelOf<SKY>(nb.light) < candidate) {
                setLevel<SKY>(nb, candidate);
                cache.write(holder, nx, ny, nz, nb);
                queue.push_back({nx, ny, nz});
            }
        }
    }
    queue.clear();
}

/// Removal from removal[head..]; refill positions are appended to `refill`. Empties `removal`.
template <bool SKY>
void removeByPosition(World& world, std::vector<LightRemoval>& removal, size_t head,
                      std::vector<LightNode>& refill) {
    ChunkCache cache(world);
    for (; head < removal.size(); ++head) {
        LightRemoval r = removal[head];
        for (int dir = 0; dir < 6; ++dir) {
            int32_t nx = r.x + FACE_DIRECTIONS[dir][0], ny = r.y + FACE_DIRECTIONS[dir][1];
            int32_t nz = r.z + FACE_DIRECTIONS[dir][2];
            if (!Chunk::inRange(0, ny, 0)) continue;
            Chunk* holder = cache.source(nx >> 4, nz >> 4);
            Block nb = holder ? holder->blocks[chunkIndex(nx & 15, ny, nz & 15)] : Block{};
            int m = levelOf<SKY>(nb.light);
            // Full sky light below full sky light came straight down through the removed cell.
            bool fed = m < r.level || (SKY && dir == DOWN && r.level == 15);
            if (m != 0 && fed) {
                setLevel<SKY>(nb, 0);
                cache.write(holder, nx, ny, nz, nb);
                removal.push_back({nx, ny, nz, uint8_t(m)});
            } else if (m != 0 || r.level == 0) {
                refill.push_back({nx, ny, nz});
            }
        }
    }
    removal.clear();
}

// --- Window fills ---

// Window marks per chunk. Bit 0: the chunk was written. Bits 1-8: a written cell lies on the border towards
// neighbour k.
constexpr int NEIGHBOUR[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
constexpr std::array<uint16_t, 256> BORDER_MARKS = [] {
    std::array<uint16_t, 256> table{};
    for (int lz = 0; lz < 16; ++lz)
        for (int lx = 0; lx < 16; ++lx) {
            int dx = lx == 0 ? -1 : (lx == 15 ? 1 : 0), dz = lz == 0 ? -1 : (lz == 15 ? 1 : 0);
            uint16_t m = 1;
            for (int k = 0; k < 8; ++k) {
                bool side = (NEIGHBOUR[k][0] == 0 || NEIGHBOUR[k][0] == dx) &&
                            (NEIGHBOUR[k][1] == 0 || NEIGHBOUR[k][1] == dz);
                if (side) m = uint16_t(m | (2 << k));
            }
            table[size_t(lx + 16 * lz)] = m;
        }
    return table;
}();

/// What a missing chunk reads as: all cells zero. Only read; writes to a missing chunk create it.
Block ZERO_CELLS[CHUNK_VOLUME];

/// An 8 x 8 chunk window around the chunk where a light operation starts. A position in it packs
/// into 23 bits: the cell index in its chunk (x + 16 z + 256 y, bits 0-16) and the chunk's column
/// and row in the window (bits 17-19, 20-22), so a step is an add, the cell index a mask, and the
/// chunk a load from a 64-entry table filled on first use. Light spreads at most 15 cells from
/// where it starts, so a fill that starts in the middle chunk stays in the inner 6 x 6 chunks,
/// whose neighbours are all in the window; a fill that gets further goes on by world position.
/// Writes set the cell at once (creating a missing chunk as World::setBlockRaw does) and note the
/// holder and border neighbours per chunk; flush() sets their flags. Deferring is exact: a chunk
/// that comes into existence after a write that would have marked it is new, hence dirty, anyway.
class LightWindow {
  public:
    static constexpr uint32_t CELL_MASK = (1u << 17) - 1;
    static constexpr uint32_t COLUMN_STEP = 1u << 17, ROW_STEP = 1u << 20;

    LightWindow(World& w, int32_t cx, int32_t cz) : world(w), baseCx(cx - 3), baseCz(cz - 3) {}
    LightWindow(const LightWindow&) = delete;
    LightWindow& operator=(const LightWindow&) = delete;
    ~LightWindow() { flush(); }

    /// Packs a position with y in 0..383 that lies in the inner 6 x 6 chunks.
    bool pack(int32_t x, int32_t y, int32_t z, uint32_t& packed) const {
        int64_t col = int64_t(x >> 4) - baseCx, row = int64_t(z >> 4) - baseCz;
        if (col < 1 || col > 6 || row < 1 || row > 6 || !Chunk::inRange(0, y, 0)) return false;
        packed = uint32_t(chunkIndex(x & 15, y, z & 15)) | uint32_t(col) << 17 | uint32_t(row) << 20;
        return true;
    }
    LightNode unpack(uint32_t p) const {
        return {(baseCx + int32_t((p >> 17) & 7)) * CHUNK_WIDTH + int32_t(p & 15), int32_t((p >> 8) & 511),
                (baseCz + int32_t((p >> 20) & 7)) * CHUNK_WIDTH + int32_t((p >> 4) & 15)};
    }
    /// True when all six neighbours of p are in the window.
    static bool inner(uint32_t p) { return ((p >> 17) & 7) - 1 < 6 && ((p >> 20) & 7) - 1 < 6; }

    Chunk* chunkAt(uint32_t slot) {
        if (!(known >> slot & 1)) {
            chunks[slot] = world.findChunk(baseCx + int32_t(slot & 7), baseCz + int32_t(slot >> 3));
            known |= uint64_t(1) << slot;
        }
        return chunks[slot];
    }

    /// The chunk in `slot` as a read sees it: loaded from its file first when it has one.
    Chunk* sourceAt(uint32_t slot) {
        if (!(fileChecked >> slot & 1)) {
            if (!chunkAt(slot))
                chunks[slot] = world.findOrLoadChunk(baseCx + int32_t(slot & 7), baseCz + int32_t(slot >> 3));
            fileChecked |= uint64_t(1) << slot;
        }
        return chunks[slot];
    }

    /// The cells of the chunk in `slot`; ZERO_CELLS when there is neither a chunk nor a file (it
    /// reads as air).
    Block* cellsAt(uint32_t slot) {
        Block* c = cells[slot];
        if (!c) {
            Chunk* chunk = sourceAt(slot);
            c = chunk ? chunk->blocks.get() : ZERO_CELLS;
            cells[slot] = c;
        }
        return c;
    }

    /// Stores nb at p; `holder` is p's chunk as read (null: missing, then created here).
    void write(Chunk* holder, uint32_t p, Block nb) {
        if (holder)
            writeLight(holder->blocks.get(), p, nb.light);
        else
            create(p, nb);
    }

    /// Sets the light byte of the cell at p, read from `holder` (from cellsAt): ids and counts stay
    /// as they are. In a missing chunk the chunk is created and the cell stored whole.
    void writeLight(Block* holder, uint32_t p, uint8_t light) {
        if (holder != ZERO_CELLS) {
            holder[p & CELL_MASK].light = light;
            marks[p >> 17] |= BORDER_MARKS[p & 255];
        } else {
            create(p, Block{0, light, 0});
        }
    }

    /// Asks for the cache lines of the cell at p and its four neighbours above, below and along z
    /// (the two along x mostly share p's line), when p's chunk has been looked up.
    void prefetchAround(uint32_t p) const {
        const Block* c = cells[p >> 17];
        if (!c) return;
        const Block* cell = c + (p & CELL_MASK);
        __builtin_prefetch(cell);
        __builtin_prefetch(cell + 16);
        __builtin_prefetch(cell - 16);
        if ((p & CELL_MASK) >= CHUNK_LAYER) __builtin_prefetch(cell - CHUNK_LAYER);
        if ((p & CELL_MASK) < CHUNK_VOLUME - CHUNK_LAYER) __builtin_prefetch(cell + CHUNK_LAYER);
    }

    /// Notes writes in chunk `slot` with the border marks `m`.
    void noteMarks(uint32_t slot, uint16_t m) { marks[slot] |= m; }

    void flush() {
        for (uint32_t slot = 0; slot < 64; ++slot) {
            uint16_t m = marks[slot];
            if (!m) continue;
            marks[slot] = 0;
            Chunk* chunk = chunks[slot];
            chunk->dirty = true;
            chunk->unsaved = true;
            int32_t col = int32_t(slot & 7), row = int32_t(slot >> 3);
            for (int k = 0; k < 8; ++k)
                if (m & (2 << k)) markDirty(col + NEIGHBOUR[k][0], row + NEIGHBOUR[k][1]);
        }
    }

  private:
    // A chunk without a file: it read as air and is created as air, so the cell is stored whole.
    [[gnu::noinline]] void create(uint32_t p, Block nb) {
        uint32_t slot = p >> 17;
        Chunk* holder = world.getOrCreateChunk(baseCx + int32_t(slot & 7), baseCz + int32_t(slot >> 3)).get();
        chunks[slot] = holder;
        known |= uint64_t(1) << slot;
        fileChecked |= uint64_t(1) << slot;
        cells[slot] = holder->blocks.get();
        holder->setAt(int(p & CELL_MASK), nb);
        marks[slot] |= BORDER_MARKS[p & 255];
    }

    void markDirty(int32_t col, int32_t row) {
        Chunk* n = (col >= 0 && col < 8 && row >= 0 && row < 8) ? chunkAt(uint32_t(col + 8 * row))
                                                                : world.findChunk(baseCx + col, baseCz + row);
        if (n) n->dirty = true;
    }

    World& world;
    int32_t baseCx, baseCz;
    uint64_t known = 0;       // chunks[slot] looked up in the map
    uint64_t fileChecked = 0; // ... and, when it was missing there, its file looked for
    Chunk* chunks[64] = {};
    Block* cells[64] = {}; // null: not looked up yet
    uint16_t marks[64] = {};
};

// Queue entries of the window fills: the packed position (bits 0-22); a removal entry also carries
// the level its cell had (bits 24-27).
constexpr uint32_t POSITION_MASK = (1u << 23) - 1;
constexpr int LEVEL_SHIFT = 24;
// How many entries ahead of the one at hand a fill asks for the cache lines it will read.
constexpr size_t PREFETCH_AHEAD = 12;

/// Makes room for six more entries after the first `tail` of `queue`, whose size stands for its
/// capacity while a fill appends by index: updates `buf` and `capacity` when it grows.
inline void roomForSix(std::vector<uint32_t>& queue, size_t tail, uint32_t*& buf, size_t& capacity) {
    if (tail + 6 <= capacity) return;
    queue.resize(std::max(queue.size() * 2, tail + 1024));
    buf = queue.data();
    capacity = queue.size();
}

// The steps of the two fills below are macros rather than functions or lambdas so that the fill's
// state (queue ends, marks of the chunk at hand) stays in registers: a store of a cell's light byte
// may alias anything that lives in memory.

/// Spreads from queue[0..] inside the window; when an entry gets too close to the window's edge the
/// rest goes on by world position (through `fallback`). Empties `queue`.
template <bool SKY>
void spreadInWindow(World& world, LightWindow& win, std::vector<uint32_t>& queue,
                    std::vector<LightNode>& fallback) {
    constexpr uint32_t COLUMN = LightWindow::COLUMN_STEP, ROW = LightWindow::ROW_STEP;
    constexpr uint32_t CELL = LightWindow::CELL_MASK;
    const uint8_t* opaque = BlockRegistry::instance().opacityTable().data();
    size_t tail = queue.size(), capacity = queue.size();
    uint32_t* buf = queue.data();
    for (size_t head = 0; head < tail; ++head) {
        const uint32_t e = buf[head];
        const uint32_t p = e & POSITION_MASK;
        if (!LightWindow::inner(p)) {
            for (size_t i = head; i < tail; ++i) fallback.push_back(win.unpack(buf[i] & POSITION_MASK));
            queue.clear();
            win.flush();
            spreadByPosition<SKY>(world, fallback, 0);
            return;
        }
        if (head + PREFETCH_AHEAD < tail) win.prefetchAround(buf[head + PREFETCH_AHEAD] & POSITION_MASK);
        Block* const cells = win.cellsAt(p >> 17);
        const int s = levelOf<SKY>(cells[p & CELL].light);
        if (s < 2) continue; // also every cell of a missing chunk
        const int candidate = s - 1;
        const int downCandidate = (SKY && s == 15) ? 15 : s - 1;
        roomForSix(queue, tail, buf, capacity);
        uint16_t written = 0; // border marks of the writes inside this chunk, noted once below
// Neighbour N (in HOLDER's cells; INSIDE: the chunk at hand) is offered level C.
// The level is tested first (most neighbours already hold as much), then the opacity. A missing
// chunk (only across a border) is created by writeLight.
#define QUADERRA_SPREAD_STEP(N, HOLDER, C, INSIDE)                                                           \
    do {                                                                                                     \
        const uint32_t n_ = (N);                                                                             \
        Block* const h_ = (HOLDER);                                                                          \
        const uint8_t light_ = h_[n_ & CELL].light;                                                          \
        if (levelOf<SKY>(light_) < (C) && !opaque[h_[n_ & CELL].id]) {                                       \
            const uint8_t raised_ =                                                                          \
                SKY ? uint8_t((light_ & 0x0F) | ((C) << 4)) : uint8_t((light_ & 0xF0) | (C));                \
            if (INSIDE) {                                                                                    \
                h_[n_ & CELL].light = raised_;                                                               \
                written |= BORDER_MARKS[n_ & 255];                                                           \
            } else {                                                                                         \
                win.writeLight(h_, n_, raised_);                                                             \
            }                                                                                                \
            buf[tail++] = n_;                                                                                \
        }                                                                                                    \
    } while (false)
        const uint32_t lx = p & 15, lz = (p >> 4) & 15, y = (p >> 8) & 511;
        // Directions +X, -X, +Y, -Y, +Z, -Z; a step inside the chunk keeps `cells`, one across a border
        // looks its chunk up.
        if (lx < 15)
            QUADERRA_SPREAD_STEP(p + 1, cells, candidate, true);
        else
            QUADERRA_SPREAD_STEP(p - 15 + COLUMN, win.cellsAt((p - 15 + COLUMN) >> 17), candidate, false);
        if (lx > 0)
            QUADERRA_SPREAD_STEP(p - 1, cells, candidate, true);
        else
            QUADERRA_SPREAD_STEP(p + 15 - COLUMN, win.cellsAt((p + 15 - COLUMN) >> 17), candidate, false);
        if (y < CHUNK_HEIGHT - 1) QUADERRA_SPREAD_STEP(p + 256, cells, candidate, true);
        if (y > 0) QUADERRA_SPREAD_STEP(p - 256, cells, downCandidate, true);
        if (lz < 15)
            QUADERRA_SPREAD_STEP(p + 16, cells, candidate, true);
        else
            QUADERRA_SPREAD_STEP(p - 0xF0 + ROW, win.cellsAt((p - 0xF0 + ROW) >> 17), candidate, false);
        if (lz > 0)
            QUADERRA_SPREAD_STEP(p - 16, cells, candidate, true);
        else
            QUADERRA_SPREAD_STEP(p + 0xF0 - ROW, win.cellsAt((p + 0xF0 - ROW) >> 17), candidate, false);
#undef QUADERRA_SPREAD_STEP
        win.noteMarks(p >> 17, written);
    }
    queue.clear();
}

/// Removal from removal[0..] inside the window, refill entries appended to `refill`. Returns false
/// when it had to go on by world position: then the removal is done and the refill positions are in
/// `refillByPosition`. Empties `removal`.
template <bool SKY>
bool removeInWindow(World& world, LightWindow& win, std::vector<uint32_t>& removal,
                    std::vector<uint32_t>& refill, std::vector<LightRemoval>& removalByPosition,
                    std::vector<LightNode>& refillByPosition) {
    constexpr uint32_t COLUMN = LightWindow::COLUMN_STEP, ROW = LightWindow::ROW_STEP;
    constexpr uint32_t CELL = LightWindow::CELL_MASK;
    constexpr uint8_t KEEP = SKY ? 0x0F : 0xF0; // the other nibble
    size_t tail = removal.size(), capacity = removal.size();
    size_t refillTail = refill.size(), refillCapacity = refill.size();
    uint32_t* buf = removal.data();
    uint32_t* refillBuf = refill.data();
    for (size_t head = 0; head < tail; ++head) {
        const uint32_t e = buf[head];
        const uint32_t p = e & POSITION_MASK;
        const int w = int(e >> LEVEL_SHIFT);
        if (!LightWindow::inner(p)) {
            for (size_t i = head; i < tail; ++i) {
                LightNode q = win.unpack(buf[i] & POSITION_MASK);
                removalByPosition.push_back({q.x, q.y, q.z, uint8_t(buf[i] >> LEVEL_SHIFT)});
            }
            for (size_t i = 0; i < refillTail; ++i)
                refillByPosition.push_back(win.unpack(refillBuf[i] & POSITION_MASK));
            removal.clear();
            refill.clear();
            win.flush();
            removeByPosition<SKY>(world, removalByPosition, 0, refillByPosition);
            return false;
        }
        if (head + PREFETCH_AHEAD < tail) win.prefetchAround(buf[head + PREFETCH_AHEAD] & POSITION_MASK);
        Block* const cells = win.cellsAt(p >> 17);
        roomForSix(removal, tail, buf, capacity);
        roomForSix(refill, refillTail, refillBuf, refillCapacity);
        uint16_t written = 0; // border marks of the writes inside this chunk, noted once below
// Neighbour N (in HOLDER's cells; INSIDE: the chunk at hand), DOWN for the step down. A missing chunk
// reads as 0 and is never written. The step back to the cell an entry was reached from needs no
// exception: that cell was cleared before the entry was queued, nothing raises a level during the
// removal, and a cleared cell next to an entry of a level other than 0 does nothing.
#define QUADERRA_REMOVAL_STEP(N, HOLDER, DOWN, INSIDE)                                                       \
    do {                                                                                                     \
        const uint32_t n_ = (N);                                                                             \
        Block* const h_ = (HOLDER);                                                                          \
        const uint8_t light_ = h_[n_ & CELL].light;                                                          \
        const int m_ = levelOf<SKY>(light_);                                                                 \
        if (m_ == 0) {                                                                                       \
            if (w == 0) refillBuf[refillTail++] = n_;                                                        \
        } else if (m_ < w || (SKY && (DOWN) && w == 15)) {                                                   \
            /* Full sky light below full sky light came straight down through the removed cell. */           \
            if (INSIDE) {                                                                                    \
                h_[n_ & CELL].light = uint8_t(light_ & KEEP);                                                \
                written |= BORDER_MARKS[n_ & 255];                                                           \
            } else {                                                                                         \
                win.writeLight(h_, n_, uint8_t(light_& KEEP));                                               \
            }                                                                                                \
            buf[tail++] = n_ | uint32_t(m_) << LEVEL_SHIFT;                                                  \
        } else {                                                                                             \
            refillBuf[refillTail++] = n_;                                                                    \
        }                                                                                                    \
    } while (false)
        const uint32_t lx = p & 15, lz = (p >> 4) & 15, y = (p >> 8) & 511;
        if (lx < 15)
            QUADERRA_REMOVAL_STEP(p + 1, cells, false, true);
        else
            QUADERRA_REMOVAL_STEP(p - 15 + COLUMN, win.cellsAt((p - 15 + COLUMN) >> 17), false, false);
        if (lx > 0)
            QUADERRA_REMOVAL_STEP(p - 1, cells, false, true);
        else
            QUADERRA_REMOVAL_STEP(p + 15 - COLUMN, win.cellsAt((p + 15 - COLUMN) >> 17), false, false);
        if (y < CHUNK_HEIGHT - 1) QUADERRA_REMOVAL_STEP(p + 256, cells, false, true);
        if (y > 0) QUADERRA_REMOVAL_STEP(p - 256, cells, true, true);
        if (lz < 15)
            QUADERRA_REMOVAL_STEP(p + 16, cells, false, true);
        else
            QUADERRA_REMOVAL_STEP(p - 0xF0 + ROW, win.cellsAt((p - 0xF0 + ROW) >> 17), false, false);
        if (lz > 0)
            QUADERRA_REMOVAL_STEP(p - 16, cells, false, true);
        else
            QUADERRA_REMOVAL_STEP(p + 0xF0 - ROW, win.cellsAt((p + 0xF0 - ROW) >> 17), false, false);
#undef QUADERRA_REMOVAL_STEP
        win.noteMarks(p >> 17, written);
    }
    removal.clear();
    refill.resize(refillTail);
    return true;
}

/// Spreads from the world positions in `nodes` (emptied), in a window around the first one.
template <bool SKY>
void spreadFrom(World& world, std::vector<LightNode>& nodes, std::vector<uint32_t>& packed) {
    if (nodes.empty()) return;
    LightWindow win(world, nodes[0].x >> 4, nodes[0].z >> 4);
    packed.clear();
    for (const LightNode& q : nodes) {
        uint32_t p;
        if (win.pack(q.x, q.y, q.z, p)) {
            packed.push_back(p);
        } else if (Chunk::inRange(0, q.y, 0)) { // outside the window: the whole spread by position
            packed.clear();
            spreadByPosition<SKY>(world, nodes, 0);
            return;
        } // a position outside the height reads as air and spreads nothing
    }
    nodes.clear();
    spreadInWindow<SKY>(world, win, packed, nodes);
}

} // namespace

// --- Spreading ---

void World::runSkySpread() {
    spreadFrom<true>(*this, spreadQueue, packedSpread);
}

void World::runBlockSpread() {
    spreadFrom<false>(*this, spreadQueue, packedSpread);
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

// Clears the light (sky or block) at p, takes away what it fed and refills from what remains.
// `level` is the level the removal starts from, the cell's own (block) or the one it had (sky).
template <bool SKY> void World::removeLight(glm::ivec3 p, int level) {
    assert(spreadQueue.empty() && removalQueue.empty() && "light operations do not nest");
    if (!Chunk::inRange(0, p.y, 0)) {
        // Outside the height: the chunk is created, the cell write dropped, the neighbours refilled.
        setBlockRaw(p, Block{});
        if (!SKY) level = 0; // the cell reads as air
        removalQueue.push_back({p.x, p.y, p.z, uint8_t(level)});
        removeByPosition<SKY>(*this, removalQueue, 0, spreadQueue);
        spreadFrom<SKY>(*this, spreadQueue, packedSpread);
        return;
    }
    LightWindow win(*this, p.x >> 4, p.z >> 4);
    uint32_t pp = 0;
    win.pack(p.x, p.y, p.z, pp);
    Chunk* chunk = win.sourceAt(pp >> 17);
    Block b = chunk ? chunk->blocks[pp & LightWindow::CELL_MASK] : Block{};
    if (!SKY) level = b.blockLight();
    setLevel<SKY>(b, 0);
    win.write(chunk, pp, b);
    packedRemoval.clear();
    packedSpread.clear();
    packedRemoval.push_back(pp | uint32_t(level & 0x0F) << LEVEL_SHIFT);
    if (removeInWindow<SKY>(*this, win, packedRemoval, packedSpread, removalQueue, spreadQueue)) {
        spreadInWindow<SKY>(*this, win, packedSpread, spreadQueue);
    } else {
        win.flush();
        spreadFrom<SKY>(*this, spreadQueue, packedSpread);
    }
}

// --- Sky light of a whole chunk ---

void World::initChunkSkyLight(int32_t cx, int32_t cz) {
    skyFillChunk(cx, cz, true);
}

void World::skyFillChunk(int32_t cx, int32_t cz, bool spread, int litBottom) {
    ChunkCache cache(*this);
    const uint8_t* opaque = BlockRegistry::instance().opacityTable().data();

    // A missing chunk is loaded from its file when it has one; without a file it reads as air, so
    // its first cell (top of column 0) is open and writing it would create the chunk as air anyway.
    Chunk* chunk = cache.create(cx, cz);
    Block* blocks = chunk->blocks.get();

    // The columns are independent while they are filled, so walk layer by layer (contiguous memory)
    // instead of column by column (a 1 KiB stride).
    bool open[CHUNK_LAYER];
    bool columnWritten[CHUNK_LAYER];
    int bottom[CHUNK_LAYER]; // lowest open level, CHUNK_HEIGHT when the top cell is already closed
    std::fill(std::begin(open), std::end(open), true);
    std::fill(std::begin(columnWritten), std::end(columnWritten), false);
    std::fill(std::begin(bottom), std::end(bottom), CHUNK_HEIGHT);
    // Above the highest non-air layer every column is open air: set the sky nibble in bulk. With
    // `litBottom` the cells hold that already, down to it, and every cell below it is closed and dark.
    int y = CHUNK_HEIGHT - 1;
    if (litBottom >= 0) {
        std::fill(std::begin(bottom), std::end(bottom), litBottom);
        std::fill(std::begin(columnWritten), std::end(columnWritten), true);
        y = -1;
    }
    int bulkDown = std::max(chunk->topNonAirLayer() + 1, 0);
    if (bulkDown <= y) {
        for (; y >= bulkDown; --y) {
            Block* layer = blocks + CHUNK_LAYER * y;
            for (int i = 0; i < CHUNK_LAYER; ++i) layer[i].light = uint8_t(layer[i].light | 0xF0);
        }
        std::fill(std::begin(bottom), std::end(bottom), bulkDown);
        std::fill(std::begin(columnWritten), std::end(columnWritten), true);
    }
    int openColumns = CHUNK_LAYER;
    for (; y >= 0 && openColumns > 0; --y) {
        Block* layer = blocks + CHUNK_LAYER * y;
        for (int i = 0; i < CHUNK_LAYER; ++i) {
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

    // The neighbour chunks across the four sides, looked up (and loaded from a file) in the order
    // the open border columns come, and for each the lowest open level beside it.
    struct Side {
        int dir;
        bool used = false;
        const Chunk* chunk = nullptr;
        int lowest = CHUNK_HEIGHT;
    };
    Side sides[4] = {{0}, {1}, {4}, {5}};
    auto across = [](const Side& side, int x, int z) {
        int nx = x + FACE_DIRECTIONS[side.dir][0], nz = z + FACE_DIRECTIONS[side.dir][2];
        return nx < 0 || nx >= CHUNK_WIDTH || nz < 0 || nz >= CHUNK_WIDTH;
    };
    for (int x = 0; x < CHUNK_WIDTH; ++x)
        for (int z = 0; z < CHUNK_WIDTH; ++z) {
            int i = x + CHUNK_WIDTH * z;
            if (bottom[i] >= CHUNK_HEIGHT) continue;
            for (Side& side : sides) {
                if (!across(side, x, z)) continue;
                if (!side.used)
                    side.chunk =
                        cache.source(cx + FACE_DIRECTIONS[side.dir][0], cz + FACE_DIRECTIONS[side.dir][2]);
                side.used = true;
                side.lowest = std::min(side.lowest, bottom[i]);
            }
        }
    // Per border column, the open levels whose cell across the border would take light (all of
    // them where the neighbour is missing: it reads as air). Read layer by layer, where a
    // neighbour's cells along the border lie in consecutive cache lines (down a column they are
    // 1 KiB apart).
    constexpr int WORDS = CHUNK_HEIGHT / 64;
    uint64_t outerTakes[CHUNK_LAYER][WORDS] = {};
    bool outerMissing[CHUNK_LAYER] = {};
    for (const Side& side : sides) {
        if (!side.used) continue;
        const int dx = FACE_DIRECTIONS[side.dir][0], dz = FACE_DIRECTIONS[side.dir][2];
        int own[CHUNK_WIDTH], theirs[CHUNK_WIDTH];
        for (int k = 0; k < CHUNK_WIDTH; ++k) {
            int x = dx > 0 ? CHUNK_WIDTH - 1 : (dx < 0 ? 0 : k),
                z = dz > 0 ? CHUNK_WIDTH - 1 : (dz < 0 ? 0 : k);
            own[k] = x + CHUNK_WIDTH * z;
            theirs[k] = ((x + dx) & 15) + CHUNK_WIDTH * ((z + dz) & 15);
        }
        if (!side.chunk) {
            for (int k = 0; k < CHUNK_WIDTH; ++k) outerMissing[own[k]] = true;
            continue;
        }
        for (int cellY = CHUNK_HEIGHT - 1; cellY >= side.lowest; --cellY) {
            const Block* layer = side.chunk->blocks.get() + CHUNK_LAYER * cellY;
            for (int k = 0; k < CHUNK_WIDTH; ++k) {
                Block nb = layer[theirs[k]];
                bool takes = cellY >= bottom[own[k]] && !opaque[nb.id] && (nb.light >> 4) < 14;
                outerTakes[own[k]][cellY >> 6] |= uint64_t(takes) << (cellY & 63);
            }
        }
    }

    for (int x = 0; x < CHUNK_WIDTH; ++x) {
        for (int z = 0; z < CHUNK_WIDTH; ++z) {
            int i = x + CHUNK_WIDTH * z;
            if (bottom[i] >= CHUNK_HEIGHT) continue;
            // Sideways neighbours inside this chunk; those across the border are in outerTakes.
            int inner[4];
            int innerCount = 0;
            bool border = false;
            int innerTop = bottom[i]; // inner neighbours can take light only below their own bottom
            for (const Side& side : sides) {
                if (across(side, x, z)) {
                    border = true;
                    continue;
                }
                int j = (x + FACE_DIRECTIONS[side.dir][0]) + CHUNK_WIDTH * (z + FACE_DIRECTIONS[side.dir][2]);
                inner[innerCount++] = j;
                innerTop = std::max(innerTop, std::min(bottom[j], CHUNK_HEIGHT));
            }
            int top = border ? CHUNK_HEIGHT - 1 : std::min(CHUNK_HEIGHT - 1, innerTop - 1);
            for (int cellY = top; cellY >= bottom[i]; --cellY) {
                bool keep = outerMissing[i] || (outerTakes[i][cellY >> 6] >> (cellY & 63) & 1);
                for (int k = 0; k < innerCount && !keep; ++k) {
                    if (cellY >= bottom[inner[k]]) continue;
                    Block nb = blocks[inner[k] + CHUNK_LAYER * cellY];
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
    // store, with nothing to count) and a dark cell as the zero it already holds; new chunks are
    // dirty and unsaved. Layers that share a field get the same cells: the first such layer is
    // written cell by cell, the others are copies of it. The cells they mark dirty on their borders
    // belong to the area (dirty from the fill) or to other rim chunks; the light never reaches the
    // rim's outer border.
    for (int32_t cx = -4; cx <= 4; ++cx) {
        for (int32_t cz = -4; cz <= 4; ++cz) {
            if (cx > -4 && cx < 4 && cz > -4 && cz < 4) continue;
            Block* cells = nullptr;
            const Block* written = nullptr; // the layer last written cell by cell, and its field
            int writtenField = -1;
            for (int y = 0; y < CHUNK_HEIGHT; ++y) {
                if (level[y] < 0) continue;
                Block* layer = cells ? cells + CHUNK_LAYER * y : nullptr;
                if (layer && level[y] == writtenField) {
                    std::copy(written, written + CHUNK_LAYER, layer);
                    continue;
                }
                const uint8_t* field = fields[size_t(level[y])].data();
                const uint8_t* first =
                    field + size_t(SIDE) * size_t(16 * cz - BOX_LO) + size_t(16 * cx - BOX_LO);
                if (!layer) {
                    bool lit = false;
                    for (int lz = 0; lz < CHUNK_WIDTH && !lit; ++lz)
                        for (int lx = 0; lx < CHUNK_WIDTH; ++lx)
                            lit = lit || first[size_t(SIDE) * lz + lx] != 0;
                    if (!lit) continue;
                    cells = getOrCreateChunk(cx, cz)->blocks.get();
                    layer = cells + CHUNK_LAYER * y;
                }
                for (int lz = 0; lz < CHUNK_WIDTH; ++lz) {
                    const uint8_t* row = first + size_t(SIDE) * size_t(lz);
                    for (int lx = 0; lx < CHUNK_WIDTH; ++lx)
                        layer[lx + CHUNK_WIDTH * lz] = Block{0, uint8_t(row[lx] << 4), 0};
                }
                written = layer;
                writtenField = level[y];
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
    removeLight<false>(p, 0);
}

// --- Sky light after edits ---

void World::removeSkyLight(glm::ivec3 p, uint8_t level) {
    removeLight<true>(p, level & 0x0F);
}

void World::spreadSkyInto(glm::ivec3 p) {
    queueNeighbours(p);
    runSkySpread();
}

void World::spreadBlockInto(glm::ivec3 p) {
    queueNeighbours(p);
    runBlockSpread();
}

void World::queueNeighbours(glm::ivec3 p) {
    assert(spreadQueue.empty() && "light operations do not nest");
    for (int dir = 0; dir < 6; ++dir) {
        int32_t ny = p.y + FACE_DIRECTIONS[dir][1];
        if (!Chunk::inRange(0, ny, 0)) continue;
        spreadQueue.push_back({p.x + FACE_DIRECTIONS[dir][0], ny, p.z + FACE_DIRECTIONS[dir][2]});
    }
}

} // namespace world
