// Lighting: sky light and block light as breadth-first flood fills over the world's cells.
// Main thread only. Reads and writes cells through cached chunk pointers, in exactly the order (and
// with exactly the chunk creations and dirty/unsaved flags) of a fill that goes through
// World::getBlockOrLoad / World::setBlockRaw for every cell. Every read that can lead to a write
// loads a chunk that has a saved file first, so a write never lands over a saved cell unread.
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <utility>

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

template <bool SKY> int levelOf(uint8_t light) {
    return SKY ? light >> 4 : light & 0x0F;
}
/// The light byte with the sky (SKY) or block nibble replaced by `level`.
template <bool SKY> uint8_t withLevel(uint8_t light, int level) {
    return SKY ? uint8_t((light & 0x0F) | (level << 4)) : uint8_t((light & 0xF0) | level);
}
template <bool SKY> void setLevel(Block& b, int level) {
    if (SKY)
        b.setSkyLight(uint8_t(level));
    else
        b.setBlockLight(uint8_t(level));
}

using LightNode = World::LightNode;
using LightRemoval = World::LightRemoval;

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
const ChunkCells ZERO_CELLS;

/// A chunk's cells for a fill that writes light into them directly, through scatteredCell (their
/// layer summary is forgotten once here, as the writes do not keep it).
ChunkCells* cellsForLight(Chunk& chunk) {
    chunk.blocks.startScatteredWrites();
    return &chunk.blocks;
}

/// A position in a light window (see LightWindow), packed into 23 bits so that a step is an add:
/// the cell index in its chunk (x + 16 z + 256 y, bits 0-16) and the chunk's column and row in the
/// window (bits 17-19, 20-22). Column and row together form the chunk's slot (column + 8 row).
namespace packed {
constexpr uint32_t CELL_BITS = 17;
constexpr uint32_t CELL_MASK = (1u << CELL_BITS) - 1;
constexpr uint32_t COLUMN_STEP = 1u << CELL_BITS, ROW_STEP = 1u << (CELL_BITS + 3);
constexpr uint32_t POSITION_MASK = (1u << (CELL_BITS + 6)) - 1;

constexpr uint32_t cell(uint32_t p) {
    return p & CELL_MASK;
}
// x + 16 z: the column in its chunk.
constexpr uint32_t layerIndex(uint32_t p) {
    return p & 255;
}
// Only for a position without extra bits above bit 22.
constexpr uint32_t slot(uint32_t p) {
    return p >> CELL_BITS;
}
constexpr uint32_t localX(uint32_t p) {
    return p & 15;
}
constexpr uint32_t localZ(uint32_t p) {
    return (p >> 4) & 15;
}
constexpr uint32_t y(uint32_t p) {
    return (p >> 8) & 511;
}
constexpr uint32_t column(uint32_t p) {
    return (p >> CELL_BITS) & 7;
}
constexpr uint32_t row(uint32_t p) {
    return (p >> (CELL_BITS + 3)) & 7;
}
constexpr uint32_t make(uint32_t cellIndex, uint32_t col, uint32_t rw) {
    return cellIndex | col << CELL_BITS | rw << (CELL_BITS + 3);
}

/// The six steps in BlockFace order (+X, -X, +Y, -Y, +Z, -Z). A step that stays in its chunk adds
/// `inside`; one across the chunk's border (x or z only) adds `across`, which also moves the slot.
/// `edge` is the coordinate at which the step leaves the chunk (or the height).
/// The coordinate along a step is (p >> shift) & mask.
struct Direction {
    uint32_t shift, mask, edge;
    uint32_t inside, across;
    bool vertical;
    constexpr bool atEdge(uint32_t p) const { return ((p >> shift) & mask) == edge; }
};
constexpr Direction DIRECTIONS[6] = {
    {0, 15, 15, 1, COLUMN_STEP - 15, false},
    {0, 15, 0, uint32_t(-1), 15 - COLUMN_STEP, false},
    {8, 511, CHUNK_HEIGHT - 1, CHUNK_LAYER, 0, true},
    {8, 511, 0, uint32_t(-CHUNK_LAYER), 0, true},
    {4, 15, 15, CHUNK_WIDTH, ROW_STEP - 15 * CHUNK_WIDTH, false},
    {4, 15, 0, uint32_t(-CHUNK_WIDTH), 15 * CHUNK_WIDTH - ROW_STEP, false},
};
} // namespace packed

/// An 8 x 8 chunk window around the chunk where a light operation starts. A position in it is
/// packed (see above), so a step is an add, the cell index a mask, and the chunk a load from a
/// 64-entry table filled on first use. Light spreads at most 15 cells from
/// where it starts, so a fill that starts in the middle chunk stays in the inner 6 x 6 chunks,
/// whose neighbours are all in the window; a fill that gets further goes on by world position.
/// Writes set the cell at once (creating a missing chunk as World::setBlockRaw does) and note the
/// holder and border neighbours per chunk; flush() sets their flags. Deferring is exact: a chunk
/// that comes into existence after a write that would have marked it is new, hence dirty, anyway.
class LightWindow {
  public:
    LightWindow(World& w, int32_t cx, int32_t cz) : world(w), baseCx(cx - 3), baseCz(cz - 3) {}
    LightWindow(const LightWindow&) = delete;
    LightWindow& operator=(const LightWindow&) = delete;
    ~LightWindow() { flush(); }

    /// Packs a position with y in 0..383 that lies in the inner 6 x 6 chunks.
    bool pack(int32_t x, int32_t y, int32_t z, uint32_t& packed) const {
        int64_t col = int64_t(x >> 4) - baseCx, row = int64_t(z >> 4) - baseCz;
        if (col < 1 || col > 6 || row < 1 || row > 6 || !Chunk::inRange(0, y, 0)) return false;
        packed = packed::make(uint32_t(chunkIndex(x & 15, y, z & 15)), uint32_t(col), uint32_t(row));
        return true;
    }
    LightNode unpack(uint32_t p) const {
        return {(baseCx + int32_t(packed::column(p))) * CHUNK_WIDTH + int32_t(packed::localX(p)),
                int32_t(packed::y(p)),
                (baseCz + int32_t(packed::row(p))) * CHUNK_WIDTH + int32_t(packed::localZ(p))};
    }
    /// True when all six neighbours of p are in the window.
    static bool inner(uint32_t p) { return packed::column(p) - 1 < 6 && packed::row(p) - 1 < 6; }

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
    ChunkCells* cellsAt(uint32_t slot) {
        ChunkCells* c = cells[slot];
        if (!c) {
            Chunk* chunk = sourceAt(slot);
            c = chunk ? cellsForLight(*chunk) : const_cast<ChunkCells*>(&ZERO_CELLS);
            cells[slot] = c;
        }
        return c;
    }

    /// Stores nb at p; `holder` is p's chunk as read (null: missing, then created here).
    void write(Chunk* holder, uint32_t p, Block nb) {
        if (holder)
            writeLight(cellsAt(packed::slot(p)), p, nb.light);
        else
            create(p, nb);
    }

    /// Sets the light byte of the cell at p, read from `holder` (from cellsAt): ids and counts stay
    /// as they are. In a missing chunk the chunk is created and the cell stored whole.
    void writeLight(ChunkCells* holder, uint32_t p, uint8_t light) {
        if (holder != &ZERO_CELLS) {
            holder->scatteredCell(int(packed::cell(p))).light = light;
            marks[packed::slot(p)] |= BORDER_MARKS[packed::layerIndex(p)];
        } else {
            create(p, Block{0, light, 0});
        }
    }

    /// Asks for the cache lines of the cell at p and its four neighbours above, below and along z
    /// (the two along x mostly share p's line), when p's chunk has been looked up.
    void prefetchAround(uint32_t p) const {
        const ChunkCells* c = cells[packed::slot(p)];
        if (!c) return;
        // The layers above and below are asked for only inside the cell's section (a hint that
        // crosses into another section's memory would need its address looked up first).
        const uint32_t at = packed::cell(p), inSection = at & (SECTION_CELLS - 1);
        const Block* cell = c->section(int(at >> 12)) + inSection;
        __builtin_prefetch(cell);
        __builtin_prefetch(cell + 16); // beyond the section at its ends: harmless hints
        __builtin_prefetch(cell - 16);
        if (inSection >= uint32_t(CHUNK_LAYER)) __builtin_prefetch(cell - CHUNK_LAYER);
        if (inSection < uint32_t(SECTION_CELLS - CHUNK_LAYER)) __builtin_prefetch(cell + CHUNK_LAYER);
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
            chunk->noteLightWritten();
            int32_t col = int32_t(slot & 7), row = int32_t(slot >> 3);
            for (int k = 0; k < 8; ++k)
                if (m & (2 << k)) markDirty(col + NEIGHBOUR[k][0], row + NEIGHBOUR[k][1]);
        }
    }

  private:
    // A chunk without a file: it read as air and is created as air, so the cell is stored whole.
    [[gnu::noinline]] void create(uint32_t p, Block nb) {
        uint32_t slot = packed::slot(p);
        Chunk* holder = world.getOrCreateChunk(baseCx + int32_t(slot & 7), baseCz + int32_t(slot >> 3)).get();
        chunks[slot] = holder;
        known |= uint64_t(1) << slot;
        fileChecked |= uint64_t(1) << slot;
        cells[slot] = cellsForLight(*holder);
        holder->setAt(int(packed::cell(p)), nb);
        marks[slot] |= BORDER_MARKS[packed::layerIndex(p)];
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
    ChunkCells* cells[64] = {}; // null: not looked up yet
    uint16_t marks[64] = {};
};

// Queue entries of the window fills: the packed position (bits 0-22); a removal entry also carries
// the level its cell had (bits 24-27), masked off with packed::POSITION_MASK before use.
constexpr int LEVEL_SHIFT = 24;
// How many entries ahead of the one at hand a fill asks for the cache lines it will read.
constexpr size_t PREFETCH_AHEAD = 12;

/// A fill's queue while it runs: appended to by index, its vector's size standing for the capacity,
/// so the hot loop keeps the end in a register. Local to the fill loop, so the compiler keeps it in
/// registers across the light stores of the steps; `written` gathers the border marks of the writes
/// inside the chunk of the entry at hand.
template <typename Entry> struct FillEnds {
    std::vector<Entry>& queue;
    Entry* buf;
    size_t tail, capacity;
    uint16_t written = 0;

    explicit FillEnds(std::vector<Entry>& q) : queue(q), buf(q.data()), tail(q.size()), capacity(q.size()) {}
    /// Makes room for six more entries.
    void roomForSix() {
        if (tail + 6 <= capacity) return;
        queue.resize(std::max(capacity * 2, tail + 1024));
        buf = queue.data();
        capacity = queue.size();
    }
    void push(Entry e) { buf[tail++] = e; }
    /// Ends the fill: the queue holds what was appended.
    void close() { queue.resize(tail); }
};

/// The cells of a fill in an 8 x 8 window of chunks (LightWindow), positions packed. Entries too
/// close to the window's edge leave it: the fill goes on over world positions (WorldCells).
class WindowCells {
  public:
    using Position = uint32_t;
    using Node = uint32_t;
    using Removal = uint32_t;   // with the level at LEVEL_SHIFT
    using Holder = ChunkCells*; // ZERO_CELLS for a missing chunk

    explicit WindowCells(LightWindow& w) : win(w) {}

    static Position at(uint32_t entry) { return entry & packed::POSITION_MASK; }
    static int levelOf(Removal r) { return int(r >> LEVEL_SHIFT); }
    static Node node(Position p) { return p; }
    static Removal removal(Position p, int level) { return p | uint32_t(level) << LEVEL_SHIFT; }
    static bool leaves(Position p) { return !LightWindow::inner(p); }

    Holder holderOf(Position p) { return win.cellsAt(packed::slot(p)); }
    static uint8_t light(Holder h, Position p) { return cellOf(h, p).light; }
    static const Block& cellOf(Holder h, Position p) { return std::as_const(*h)[packed::cell(p)]; }

    template <typename Entry> void prefetch(const FillEnds<Entry>& ends, size_t head) const {
        if (head + PREFETCH_AHEAD < ends.tail) win.prefetchAround(at(ends.buf[head + PREFETCH_AHEAD]));
    }

    /// Runs `visit(n, holder, cell, inside, down)` for each neighbour n of p inside the height, in
    /// BlockFace order: `holder` holds n's cells (`cells` when the step stays in p's chunk, `inside`
    /// true), `cell` is n's cell as it is now, `down` marks the step down. Only x and z steps can
    /// leave the chunk.
    template <typename Visit>
    [[gnu::always_inline]] void forEachNeighbour(Position p, Holder cells, Visit&& visit) {
#pragma GCC unroll 6
        for (int dir = 0; dir < 6; ++dir) {
            const packed::Direction& d = packed::DIRECTIONS[dir];
            const bool atEdge = d.atEdge(p);
            if (d.vertical && atEdge) continue;
            if (!atEdge) {
                const uint32_t n = p + d.inside;
                visit(n, cells, cellOf(cells, n), true, dir == DOWN);
            } else {
                const uint32_t n = p + d.across;
                ChunkCells* holder = win.cellsAt(packed::slot(n));
                visit(n, holder, cellOf(holder, n), false, false);
            }
        }
    }

    /// Stores `light` at n (in `holder`): in the chunk at hand directly, its border marks gathered
    /// in `ends` and noted once per entry (finish); across a border through the window, which
    /// creates a missing chunk.
    template <typename Entry>
    [[gnu::always_inline]] void store(FillEnds<Entry>& ends, Position n, Holder holder, bool inside,
                                      uint8_t light) {
        if (inside) {
            holder->scatteredCell(int(packed::cell(n))).light = light;
            ends.written |= BORDER_MARKS[packed::layerIndex(n)];
        } else {
            win.writeLight(holder, n, light);
        }
    }
    template <typename Entry> void finish(Position p, FillEnds<Entry>& ends) {
        win.noteMarks(packed::slot(p), ends.written);
        ends.written = 0;
    }

  private:
    LightWindow& win;
};

/// The cells of a fill by world position, through a ChunkCache: the form a fill takes when it
/// leaves its window. Every write goes through ChunkCache::write, so its flags are set at once.
class WorldCells {
  public:
    using Position = LightNode;
    using Node = LightNode;
    using Removal = LightRemoval;
    using Holder = Chunk*; // null for a missing chunk

    explicit WorldCells(World& world) : cache(world) {}

    static Position at(LightNode q) { return q; }
    static Position at(LightRemoval r) { return {r.x, r.y, r.z}; }
    static int levelOf(Removal r) { return r.level; }
    static Node node(Position p) { return p; }
    static Removal removal(Position p, int level) { return {p.x, p.y, p.z, uint8_t(level)}; }
    static bool leaves(Position) { return false; }

    /// p's chunk as a read sees it; a position outside the height reads as air (no chunk).
    Holder holderOf(Position p) {
        return Chunk::inRange(0, p.y, 0) ? cache.source(p.x >> 4, p.z >> 4) : nullptr;
    }
    static uint8_t light(Holder h, Position p) { return h ? cellOf(h, p).light : 0; }
    static uint16_t id(Holder h, Position p) { return h ? cellOf(h, p).id : 0; }

    template <typename Entry> void prefetch(const FillEnds<Entry>&, size_t) const {}

    template <typename Visit> void forEachNeighbour(Position p, Holder, Visit&& visit) {
        for (int dir = 0; dir < 6; ++dir) {
            const Position n{p.x + FACE_DIRECTIONS[dir][0], p.y + FACE_DIRECTIONS[dir][1],
                             p.z + FACE_DIRECTIONS[dir][2]};
            if (!Chunk::inRange(0, n.y, 0)) continue;
            Chunk* holder = cache.source(n.x >> 4, n.z >> 4);
            visit(n, holder, holder ? cellOf(holder, n) : Block{}, false, dir == DOWN);
        }
    }

    template <typename Entry> void store(FillEnds<Entry>&, Position n, Holder holder, bool, uint8_t light) {
        Block b = holder ? cellOf(holder, n) : Block{};
        b.light = light;
        cache.write(holder, n.x, n.y, n.z, b);
    }
    template <typename Entry> void finish(Position, FillEnds<Entry>&) {}

  private:
    static const Block& cellOf(Holder h, Position p) {
        return h->blocks[chunkIndex(p.x & 15, p.y, p.z & 15)];
    }

    ChunkCache cache;
};

/// Spreads sky (SKY) or block light from the entries of `queue`, breadth first: each neighbour is
/// offered one level less than its source (full sky light runs straight down) and takes it when it
/// is not opaque and holds less. Stops before the first entry that leaves `cells` and returns its
/// index; the queue then holds the entries from there on at that index and after. Returns
/// queue.size() when the spread is done.
template <bool SKY, typename Cells>
size_t spreadThrough(Cells& cells, std::vector<typename Cells::Node>& queue) {
    const uint8_t* opaque = BlockRegistry::instance().opacityTable().data();
    FillEnds<typename Cells::Node> ends(queue);
    for (size_t head = 0; head < ends.tail; ++head) {
        const typename Cells::Position p = Cells::at(ends.buf[head]);
        if (Cells::leaves(p)) {
            ends.close();
            return head;
        }
        cells.prefetch(ends, head);
        const typename Cells::Holder own = cells.holderOf(p);
        const int level = levelOf<SKY>(cells.light(own, p));
        if (level < 2) continue; // also every cell of a missing chunk
        ends.roomForSix();
        // The level is tested first (most neighbours already hold as much), then the opacity.
        cells.forEachNeighbour(p, own,
                               [&](typename Cells::Position n, typename Cells::Holder holder, Block cell,
                                   bool inside, bool down) {
                                   const int offered = (SKY && down && level == 15) ? 15 : level - 1;
                                   const uint8_t light = cell.light;
                                   if (levelOf<SKY>(light) >= offered || opaque[cell.id]) return;
                                   cells.store(ends, n, holder, inside, withLevel<SKY>(light, offered));
                                   ends.push(Cells::node(n));
                               });
        cells.finish(p, ends);
    }
    ends.close();
    return ends.tail;
}

/// Takes away the light (sky or block) that the entries of `removal` fed: a neighbour fed by the
/// removed light (less than it, or full sky straight below full sky) is cleared and queued with its
/// level; one that holds light of its own is appended to `refill`, to spread again afterwards. A
/// missing chunk reads as 0 and is never written. The step back to the cell an entry came from
/// needs no exception: that cell was cleared before the entry was queued, nothing raises a level
/// during the removal, and a cleared cell next to an entry of a level other than 0 does nothing.
/// Stops like spreadThrough: returns the index of the first entry that leaves `cells`, or
/// removal.size() when done; `refill` holds what was appended either way.
template <bool SKY, typename Cells>
size_t removeThrough(Cells& cells, std::vector<typename Cells::Removal>& removal,
                     std::vector<typename Cells::Node>& refill) {
    FillEnds<typename Cells::Removal> ends(removal);
    FillEnds<typename Cells::Node> refills(refill);
    for (size_t head = 0; head < ends.tail; ++head) {
        const typename Cells::Position p = Cells::at(ends.buf[head]);
        const int level = Cells::levelOf(ends.buf[head]);
        if (Cells::leaves(p)) {
            ends.close();
            refills.close();
            return head;
        }
        cells.prefetch(ends, head);
        const typename Cells::Holder own = cells.holderOf(p);
        ends.roomForSix();
        refills.roomForSix();
        cells.forEachNeighbour(p, own,
                               [&](typename Cells::Position n, typename Cells::Holder holder, Block cell,
                                   bool inside, bool down) {
                                   const uint8_t light = cell.light;
                                   const int held = levelOf<SKY>(light);
                                   if (held == 0) {
                                       if (level == 0) refills.push(Cells::node(n));
                                   } else if (held < level || (SKY && down && level == 15)) {
                                       cells.store(ends, n, holder, inside, withLevel<SKY>(light, 0));
                                       ends.push(Cells::removal(n, held));
                                   } else {
                                       refills.push(Cells::node(n));
                                   }
                               });
        cells.finish(p, ends);
    }
    ends.close();
    refills.close();
    return ends.tail;
}

/// Spreads from the packed entries of `queue` in `win`; entries that leave the window go on by
/// world position (through `byPosition`, which ends empty). Empties `queue`.
template <bool SKY>
void spreadInWindow(World& world, LightWindow& win, std::vector<uint32_t>& queue,
                    std::vector<LightNode>& byPosition) {
    WindowCells windowCells(win);
    const size_t stop = spreadThrough<SKY>(windowCells, queue);
    if (stop < queue.size()) {
        for (size_t i = stop; i < queue.size(); ++i)
            byPosition.push_back(win.unpack(WindowCells::at(queue[i])));
        win.flush();
        WorldCells worldCells(world);
        spreadThrough<SKY>(worldCells, byPosition);
    }
    queue.clear();
    byPosition.clear();
}

/// Removal from the packed entries of `removal` in `win`, refill entries appended to `refill`.
/// Entries that leave the window go on by world position: then the removal is done there and
/// returns false, the refill positions in `refillByPosition`. Empties `removal`.
template <bool SKY>
bool removeInWindow(World& world, LightWindow& win, std::vector<uint32_t>& removal,
                    std::vector<uint32_t>& refill, std::vector<LightRemoval>& removalByPosition,
                    std::vector<LightNode>& refillByPosition) {
    WindowCells windowCells(win);
    const size_t stop = removeThrough<SKY>(windowCells, removal, refill);
    const bool done = stop == removal.size();
    if (!done) {
        for (size_t i = stop; i < removal.size(); ++i) {
            LightNode q = win.unpack(WindowCells::at(removal[i]));
            removalByPosition.push_back({q.x, q.y, q.z, uint8_t(WindowCells::levelOf(removal[i]))});
        }
        for (uint32_t r : refill) refillByPosition.push_back(win.unpack(r));
        refill.clear();
        win.flush();
        WorldCells worldCells(world);
        removeThrough<SKY>(worldCells, removalByPosition, refillByPosition);
        removalByPosition.clear();
    }
    removal.clear();
    return done;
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
            WorldCells worldCells(world);
            spreadThrough<SKY>(worldCells, nodes);
            nodes.clear();
            return;
        } // a position outside the height reads as air and spreads nothing
    }
    nodes.clear();
    spreadInWindow<SKY>(world, win, packed, nodes);
}

// --- Sky light of a whole chunk ---

/// The column fill of a chunk's sky light: full sky from the top of each column down to its first
/// opaque cell, none below. `bottom` gets each column's lowest open level (CHUNK_HEIGHT when its top
/// cell is closed), `columnWritten` whether the fill wrote a cell of it. A `litBottom` of 0 or more
/// says the cells hold the result already, open down to that level. Returns whether any light
/// value changed (a write of the light a cell holds already is no change).
bool fillSkyColumns(Chunk& chunk, const uint8_t* opaque, int litBottom, int* bottom, bool* columnWritten) {
    ChunkCells& cells = *cellsForLight(chunk);
    uint8_t unlit = 0; // sky nibbles below 15 that the fill raised, ORed together
    // The columns are independent while they are filled, so walk layer by layer (contiguous memory)
    // instead of column by column (a 1 KiB stride).
    bool open[CHUNK_LAYER];
    std::fill(std::begin(open), std::end(open), true);
    std::fill(columnWritten, columnWritten + CHUNK_LAYER, false);
    std::fill(bottom, bottom + CHUNK_LAYER, CHUNK_HEIGHT);
    // Above the highest non-air layer every column is open air: set the sky nibble in bulk (a whole
    // section of one value at once). With `litBottom` the cells hold that already, down to it, and
    // every cell below it is closed and dark.
    int y = CHUNK_HEIGHT - 1;
    if (litBottom >= 0) {
        std::fill(bottom, bottom + CHUNK_LAYER, litBottom);
        std::fill(columnWritten, columnWritten + CHUNK_LAYER, true);
        y = -1;
    }
    int bulkDown = std::max(chunk.topNonAirLayer() + 1, 0);
    if (bulkDown <= y) {
        while (y >= bulkDown) {
            const int s = y >> 4, sectionBottom = SECTION_LAYERS * s;
            if (y == sectionBottom + SECTION_LAYERS - 1 && sectionBottom >= bulkDown &&
                cells.uniformSection(s)) {
                Block cell = cells.section(s)[0];
                unlit |= uint8_t(~cell.light & 0xF0);
                if ((cell.light & 0xF0) != 0xF0) {
                    cell.light = uint8_t(cell.light | 0xF0);
                    cells.setUniform(s, cell);
                }
                y = sectionBottom - 1;
                continue;
            }
            const Block* seen = cells.layer(y);
            uint8_t layerUnlit = 0;
            for (int i = 0; i < CHUNK_LAYER; ++i) layerUnlit |= uint8_t(~seen[i].light & 0xF0);
            if (layerUnlit != 0) {
                Block* layer = cells.rawLayer(y);
                for (int i = 0; i < CHUNK_LAYER; ++i) layer[i].light = uint8_t(layer[i].light | 0xF0);
            }
            unlit |= layerUnlit;
            --y;
        }
        std::fill(bottom, bottom + CHUNK_LAYER, bulkDown);
        std::fill(columnWritten, columnWritten + CHUNK_LAYER, true);
    }
    int openColumns = CHUNK_LAYER;
    for (; y >= 0 && openColumns > 0; --y) {
        const Block* layer = cells.layer(y);
        Block* written = nullptr; // the layer's cells for writing, once one is written
        for (int i = 0; i < CHUNK_LAYER; ++i) {
            const Block cell = (written ? written : layer)[i];
            if (open[i] && !opaque[cell.id]) {
                unlit |= uint8_t(~cell.light & 0xF0);
                if ((cell.light & 0xF0) != 0xF0) {
                    if (!written) written = cells.rawLayer(y);
                    written[i].light = uint8_t(cell.light | 0xF0);
                }
                bottom[i] = y;
                columnWritten[i] = true;
            } else {
                openColumns -= int(open[i]);
                open[i] = false;
                if (cell.light & 0xF0) {
                    if (!written) written = cells.rawLayer(y);
                    written[i].light = uint8_t(cell.light & 0x0F);
                    columnWritten[i] = true;
                    unlit = 0xF0;
                }
            }
        }
    }
    // Every column is closed from here down: only sky left in closed cells is cleared.
    for (; y >= 0; --y) {
        const int s = y >> 4;
        if (cells.uniformSection(s) && !(cells.section(s)[0].light & 0xF0)) {
            y = SECTION_LAYERS * s; // a dark section of one value: nothing to clear in it
            continue;
        }
        const Block* layer = cells.layer(y);
        Block* written = nullptr;
        for (int i = 0; i < CHUNK_LAYER; ++i) {
            if (layer[i].light & 0xF0) {
                if (!written) written = cells.rawLayer(y);
                written[i].light = uint8_t(written[i].light & 0x0F);
                columnWritten[i] = true;
                unlit = 0xF0;
            }
        }
    }
    return unlit != 0;
}

/// A neighbour chunk across one of a chunk's four sides, as the queue of open cells reads it: looked
/// up (and loaded from a file) when the first open border column beside it comes, with the lowest
/// open level of those columns.
struct Side {
    int dir;
    bool used = false;
    const Chunk* chunk = nullptr; // null: missing, reads as air
    int lowest = CHUNK_HEIGHT;

    int dx() const { return FACE_DIRECTIONS[dir][0]; }
    int dz() const { return FACE_DIRECTIONS[dir][2]; }
    /// True when the step from local column (x, z) towards this side leaves the chunk.
    bool across(int x, int z) const {
        int nx = x + dx(), nz = z + dz();
        return nx < 0 || nx >= CHUNK_WIDTH || nz < 0 || nz >= CHUNK_WIDTH;
    }
};
using Sides = std::array<Side, 4>;

/// Looks up the sides that open border columns face, in column order (x outer, z inner), as the
/// spread would first read them.
Sides lookUpSides(ChunkCache& cache, int32_t cx, int32_t cz, const int* bottom) {
    Sides sides{Side{0}, Side{1}, Side{4}, Side{5}};
    for (int x = 0; x < CHUNK_WIDTH; ++x)
        for (int z = 0; z < CHUNK_WIDTH; ++z) {
            int i = x + CHUNK_WIDTH * z;
            if (bottom[i] >= CHUNK_HEIGHT) continue;
            for (Side& side : sides) {
                if (!side.across(x, z)) continue;
                if (!side.used) side.chunk = cache.source(cx + side.dx(), cz + side.dz());
                side.used = true;
                side.lowest = std::min(side.lowest, bottom[i]);
            }
        }
    return sides;
}

/// Per border column, the open levels whose cell across the border would take light, as bit masks
/// over y (all of them where the neighbour is missing: it reads as air).
struct SeamTakes {
    static constexpr int WORDS = CHUNK_HEIGHT / 64;
    uint64_t takes[CHUNK_LAYER][WORDS] = {};
    bool missing[CHUNK_LAYER] = {};
};

/// Fills `seams` from the sides' cells, read layer by layer upwards: along an x side a neighbour's
/// cells lie one in each cache line of a layer, so the reads run through its memory in order (down
/// a column they are 1 KiB apart, backwards). The seams are cold memory: the lines of the layer six
/// above are asked for while one is read.
void readSeams(const Sides& sides, const int* bottom, const uint8_t* opaque, SeamTakes& seams) {
    for (const Side& side : sides) {
        if (!side.used) continue;
        int own[CHUNK_WIDTH], theirs[CHUNK_WIDTH];
        for (int k = 0; k < CHUNK_WIDTH; ++k) {
            int x = side.dx() > 0 ? CHUNK_WIDTH - 1 : (side.dx() < 0 ? 0 : k),
                z = side.dz() > 0 ? CHUNK_WIDTH - 1 : (side.dz() < 0 ? 0 : k);
            own[k] = x + CHUNK_WIDTH * z;
            theirs[k] = ((x + side.dx()) & 15) + CHUNK_WIDTH * ((z + side.dz()) & 15);
        }
        if (!side.chunk) {
            for (int k = 0; k < CHUNK_WIDTH; ++k) seams.missing[own[k]] = true;
            continue;
        }
        for (int cellY = side.lowest; cellY < CHUNK_HEIGHT; ++cellY) {
            const Block* layer = side.chunk->blocks.layer(cellY);
            if (cellY + 6 < CHUNK_HEIGHT) {
                const Block* ahead = side.chunk->blocks.layer(cellY + 6);
                for (int k = 0; k < CHUNK_WIDTH; ++k) __builtin_prefetch(ahead + theirs[k]);
            }
            for (int k = 0; k < CHUNK_WIDTH; ++k) {
                Block nb = layer[theirs[k]];
                bool takes = cellY >= bottom[own[k]] && !opaque[nb.id] && (nb.light >> 4) < 14;
                seams.takes[own[k]][cellY >> 6] |= uint64_t(takes) << (cellY & 63);
            }
        }
    }
}

/// Queues the open cells of column (x, z) top down, leaving out those that can change nothing (see
/// queueOpenCells): a cell stays when a sideways neighbour across the border (`seams`) or inside the
/// chunk would take light. The levels to keep are gathered as bit masks over y first.
void queueColumn(int32_t cx, int32_t cz, int x, int z, const ChunkCells& blocks, const int* bottom,
                 const uint8_t* opaque, const Sides& sides, const SeamTakes& seams,
                 std::vector<LightNode>& queue) {
    constexpr int WORDS = SeamTakes::WORDS;
    const int i = x + CHUNK_WIDTH * z;
    uint64_t keep[WORDS] = {};
    bool border = false;
    int innerTop = bottom[i]; // inner neighbours can take light only below their own bottom
    for (const Side& side : sides) {
        if (side.across(x, z)) {
            border = true;
            continue;
        }
        const int j = (x + side.dx()) + CHUNK_WIDTH * (z + side.dz());
        innerTop = std::max(innerTop, std::min(bottom[j], CHUNK_HEIGHT));
        for (int cellY = bottom[i]; cellY < bottom[j]; ++cellY) {
            Block nb = blocks.layer(cellY)[j];
            keep[cellY >> 6] |= uint64_t(!opaque[nb.id] && (nb.light >> 4) < 14) << (cellY & 63);
        }
    }
    if (border)
        for (int w = 0; w < WORDS; ++w) keep[w] |= seams.missing[i] ? ~uint64_t(0) : seams.takes[i][w];
    const int top = border ? CHUNK_HEIGHT - 1 : std::min(CHUNK_HEIGHT - 1, innerTop - 1);
    for (int w = top >> 6; w >= 0 && 64 * w + 63 >= bottom[i]; --w) {
        uint64_t bits = keep[w];
        if (64 * w + 63 > top) bits &= ~uint64_t(0) >> (63 - (top & 63));
        if (64 * w < bottom[i]) bits &= ~uint64_t(0) << (bottom[i] & 63);
        while (bits) {
            const int cellY = 64 * w + 63 - std::countl_zero(bits);
            bits &= ~(uint64_t(1) << (cellY & 63));
            queue.push_back({CHUNK_WIDTH * cx + x, cellY, CHUNK_WIDTH * cz + z});
        }
    }
}

/// Queues the open cells in column order (x outer, z inner, top down), but leaves out those whose
/// spreading can change nothing. An open cell holds 15 for the whole spread; the cell above it is
/// open (15) and the one below open or opaque, so only sideways neighbours can take light (14),
/// and a neighbour that is opaque or already at 14 or more stays so, because a spread only raises
/// levels. Dropping such entries keeps every write of the spread, in the same order.
void queueOpenCells(ChunkCache& cache, int32_t cx, int32_t cz, const ChunkCells& blocks, const int* bottom,
                    const uint8_t* opaque, std::vector<LightNode>& queue) {
    const Sides sides = lookUpSides(cache, cx, cz, bottom);
    SeamTakes seams;
    readSeams(sides, bottom, opaque, seams);
    for (int x = 0; x < CHUNK_WIDTH; ++x)
        for (int z = 0; z < CHUNK_WIDTH; ++z)
            if (bottom[x + CHUNK_WIDTH * z] < CHUNK_HEIGHT)
                queueColumn(cx, cz, x, z, blocks, bottom, opaque, sides, seams, queue);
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
        WorldCells worldCells(*this);
        removeThrough<SKY>(worldCells, removalQueue, spreadQueue);
        removalQueue.clear();
        spreadFrom<SKY>(*this, spreadQueue, packedSpread);
        return;
    }
    LightWindow win(*this, p.x >> 4, p.z >> 4);
    uint32_t pp = 0;
    win.pack(p.x, p.y, p.z, pp);
    Chunk* chunk = win.sourceAt(packed::slot(pp));
    Block b = chunk ? chunk->blocks[packed::cell(pp)] : Block{};
    if (!SKY) level = b.blockLight();
    setLevel<SKY>(b, 0);
    win.write(chunk, pp, b);
    packedRemoval.clear();
    packedSpread.clear();
    packedRemoval.push_back(WindowCells::removal(pp, level & 0x0F));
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
    int bottom[CHUNK_LAYER];
    bool columnWritten[CHUNK_LAYER];
    const bool lightChanged = fillSkyColumns(*chunk, opaque, litBottom, bottom, columnWritten);
    // Ids stay as they are, so the chunk's bookkeeping is unchanged; only the flags of the writes remain.
    for (int i = 0; i < CHUNK_LAYER; ++i) {
        if (!columnWritten[i]) continue;
        chunk->dirty = true;
        if (lightChanged) chunk->noteLightWritten();
        cache.markBorder(cx, cz, i & 15, i >> 4);
    }

    if (!spread) return;
    assert(spreadQueue.empty() && "light operations do not nest");
    queueOpenCells(cache, cx, cz, std::as_const(chunk->blocks), bottom, opaque, spreadQueue);
    runSkySpread();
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
