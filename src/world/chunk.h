// Chunk storage: one 16 x 384 x 16 column of cells plus the flags that drive re-meshing.
// Cells are written on the main thread only; mesh workers never read a live chunk (they mesh a snapshot).
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "world/block.h"

namespace world {

inline constexpr int CHUNK_WIDTH = 16;
inline constexpr int CHUNK_HEIGHT = 384;
inline constexpr int CHUNK_LAYER = CHUNK_WIDTH * CHUNK_WIDTH;               // 256 cells per horizontal layer
inline constexpr int CHUNK_VOLUME = CHUNK_LAYER * CHUNK_HEIGHT;             // 98,304 cells
inline constexpr size_t CHUNK_BYTES = size_t(CHUNK_VOLUME) * sizeof(Block); // 393,216

/// Cell index of local (x, y, z): x fastest, then z, then y.
inline constexpr int chunkIndex(int x, int y, int z) {
    return x + CHUNK_WIDTH * z + CHUNK_LAYER * y;
}

struct ChunkPosition {
    int32_t x = 0, y = 0, z = 0;
};

inline constexpr int SECTION_LAYERS = 16;                                      // layers per section
inline constexpr int SECTION_CELLS = CHUNK_LAYER * SECTION_LAYERS;             // 4,096 cells
inline constexpr int CHUNK_SECTIONS = CHUNK_HEIGHT / SECTION_LAYERS;           // 24 per chunk
inline constexpr size_t SECTION_BYTES = size_t(SECTION_CELLS) * sizeof(Block); // 16 KiB
static_assert(CHUNK_SECTIONS * SECTION_LAYERS == CHUNK_HEIGHT);

/// A chunk's cells in 24 sections of 16 layers, in cell index order (a section is the cells
/// SECTION_CELLS * s .. SECTION_CELLS * (s + 1) - 1). A section that holds one cell value throughout
/// is that value alone: it reads from a shared, never written array of the value (one per value in
/// the process), so reads never ask which kind a section is. A mixed section owns its 16 KiB of
/// cells. Writing into a one-value section first gives it cells of its own; compact() turns sections
/// that were written and hold one value again back into the value.
///
/// Beside the cells, a summary of the layers: which of them hold one cell value throughout, and that
/// value. It is never out of date: reading keeps it, while any access that may write
/// (writableCell(), writableSection() and writableLayer()) forgets it, and it is
/// worked out again, layer by layer from the bottom, the next time it is asked for. Chunk's own writes
/// go through rawCell() / rawLayer() and keep it exact instead. Main thread, like every write to the
/// cells (a chunk being made on a worker belongs to that worker).
class ChunkCells {
  public:
    /// All cells zero.
    ChunkCells();
    ~ChunkCells();
    ChunkCells(const ChunkCells&) = delete;
    ChunkCells& operator=(const ChunkCells&) = delete;

    // --- Reading ---

    const Block& operator[](size_t i) const { return table[i >> 12][i & (SECTION_CELLS - 1)]; }
    /// The 4,096 cells of section s (0 .. CHUNK_SECTIONS - 1). Valid until the next write to the
    /// section through this object.
    const Block* section(int s) const { return table[s]; }
    /// The 256 cells of layer y (0 .. CHUNK_HEIGHT - 1), valid like section().
    const Block* layer(int y) const { return table[y >> 4] + CHUNK_LAYER * (y & 15); }
    /// True when section s is one value alone (its cells read section(s)[0]).
    bool uniformSection(int s) const { return !(ownedMask >> s & 1); }
    /// Sections with cells of their own.
    int ownedSections() const;
    /// Copies every cell, in index order, into `to` (CHUNK_VOLUME cells).
    void copyTo(Block* to) const;
    /// Every cell in index order.
    std::vector<Block> toVector() const {
        std::vector<Block> cells(CHUNK_VOLUME);
        copyTo(cells.data());
        return cells;
    }
    /// True when both hold the same cells (whatever their sections' kinds).
    bool sameCells(const ChunkCells& other) const;

    // --- Writing ---

    /// Forgets the summary (see above): a cell reference for writing. (Reads go through the const
    /// operator[], which never gives a one-value section cells of its own.)
    Block& writableCell(size_t i) {
        forget();
        return rawCell(int(i));
    }
    Block* writableSection(int s) {
        forget();
        return rawSection(s);
    }
    Block* writableLayer(int y) {
        forget();
        return rawLayer(y);
    }
    /// Every cell from `from` (CHUNK_VOLUME cells in index order); sections that hold one value are
    /// kept as that value.
    void copyFrom(const Block* from);
    /// Copies `source`'s cells (one-value sections stay shared).
    void copyFrom(const ChunkCells& source);

    /// Writable cells of section s without forgetting the summary, for writes that keep it exact with
    /// noteWrite and noteFill (Chunk's own) or forget it themselves.
    Block* rawSection(int s) {
        if (touched == 0) [[unlikely]]
            joinTouchList();
        touched |= 1u << s;
        if (!(ownedMask >> s & 1)) own(s);
        return table[s];
    }
    Block* rawLayer(int y) { return rawSection(y >> 4) + CHUNK_LAYER * (y & 15); }
    Block& rawCell(int i) { return rawSection(i >> 12)[i & (SECTION_CELLS - 1)]; }

    /// For a run of writes into scattered cells (the light fills): forgets the summary and counts
    /// every section with cells of its own as written, once, so that each write after it only asks
    /// whether its section has cells of its own (lightCell).
    void startScatteredWrites() {
        forget();
        if (ownedMask != 0 && touched == 0) joinTouchList();
        touched |= ownedMask;
    }
    /// A cell for writing after startScatteredWrites().
    Block& scatteredCell(int i) {
        const int s = i >> 12;
        if (!(ownedMask >> s & 1)) [[unlikely]]
            (void)rawSection(s);
        return table[s][i & (SECTION_CELLS - 1)];
    }
    /// Makes section s the one value `cell` (its own cells, if any, are released). Keeps nothing of
    /// the summary for its layers; see noteFill.
    void setUniform(int s, Block cell);

    /// Sections written since the last compact() that hold one value throughout become that value
    /// alone. Returns the number released. Cheap when nothing was written (a mask test); a mixed
    /// section usually differs within its first few cells.
    int compact();
    /// True when a section may have been written since the last compact().
    bool touchedSinceCompact() const { return touched != 0; }

    // --- Layer summary ---

    /// True when every cell of layer y (0 .. CHUNK_HEIGHT - 1) holds the same value, stored in `cell`.
    /// Works out the summary of the layers below y first where it is not known.
    bool uniformLayer(int y, Block& cell) const {
        if (y >= summarized) summarizeUpTo(y);
        cell = layerCell[size_t(y)];
        return uniform[size_t(y)] != 0;
    }
    /// The summary of layers 0 .. layers - 1 as arrays by layer: 1 where the layer is uniform, and
    /// the layer's first cell.
    struct Summary {
        const uint8_t* uniform;
        const Block* cell;
    };
    Summary summary(int layers) const {
        if (layers > summarized) summarizeUpTo(layers - 1);
        return Summary{uniform.data(), layerCell.data()};
    }
    /// After `block` was stored in layer y.
    void noteWrite(int y, Block block) {
        const size_t layer = size_t(unsigned(y));
        if (layer < size_t(summarized) && uniform[layer] && layerCell[layer] != block) uniform[layer] = 0;
    }
    /// After layers y0 .. y1 were filled with `block`.
    void noteFill(int y0, int y1, Block block);
    void forget() { summarized = 0; }

  private:
    friend class World;

    void own(int s);
    void release(int s);
    void summarizeUpTo(int y) const;
    // Puts the cells on their world's list of cells to compact (see World::compactTouched). Out of
    // line: the write paths that call it are hot loops.
    void joinTouchList();

    // The readable cells of each section: its own array (bit s of ownedMask set) or the shared array
    // of its one value.
    Block* table[CHUNK_SECTIONS];
    uint32_t ownedMask = 0;
    uint32_t touched = 0; // sections handed out for writing since the last compact()
    // Set by the world while the chunk is in its map.
    std::vector<ChunkCells*>* touchList = nullptr;
    bool touchListed = false;
    // Valid for the layers below `summarized`.
    mutable int summarized = 0;
    mutable std::array<uint8_t, CHUNK_HEIGHT> uniform;
    mutable std::array<Block, CHUNK_HEIGHT> layerCell;
};

/// One chunk's cells as a flat array of CHUNK_VOLUME cells in index order, lent from a pool and given
/// back when it goes: for makers that write cells in any order (the terrain generator) before they
/// go into a chunk's sections (ChunkCells::copyFrom). Its contents are whatever was left in it. Any
/// thread.
class FlatCells {
  public:
    FlatCells();
    ~FlatCells();
    FlatCells(const FlatCells&) = delete;
    FlatCells& operator=(const FlatCells&) = delete;
    Block* get() const { return cells; }

  private:
    Block* cells;
};

class Chunk {
  public:
    /// All cells zero, dirty, not meshing.
    explicit Chunk(ChunkPosition position);
    /// A copy of `source`'s cells and bookkeeping at another position: dirty, unsaved, not meshing,
    /// not from a file. One-value sections are shared, mixed ones copied. When every cell of the
    /// layers from `uniformFrom` up in `source` equals the first of them, those are filled with it
    /// instead of read.
    Chunk(int32_t cx, int32_t cz, const Chunk& source, int uniformFrom = CHUNK_HEIGHT);
    Chunk(int32_t cx, int32_t cz) : Chunk(ChunkPosition{cx, 0, cz}) {}
    /// For a maker that writes every cell before anything reads one: air bookkeeping (nothing
    /// ticked, no non-air layer), dirty, not meshing. The cells start zero, which costs nothing now
    /// that a section of one value is that value alone.
    enum Unset { UNSET };
    Chunk(int32_t cx, int32_t cz, Unset);
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;

    static bool inRange(int x, int y, int z) {
        return unsigned(x) < unsigned(CHUNK_WIDTH) && unsigned(y) < unsigned(CHUNK_HEIGHT) &&
               unsigned(z) < unsigned(CHUNK_WIDTH);
    }

    /// The cell at local coordinates, or air outside 0..15 / 0..383 / 0..15.
    Block getBlock(int x, int y, int z) const {
        return inRange(x, y, z) ? blocks[chunkIndex(x, y, z)] : Block{};
    }

    /// Stores the whole cell and marks the chunk dirty; out-of-range writes are dropped.
    void setBlock(int x, int y, int z, Block block) {
        if (!inRange(x, y, z)) return;
        setAt(chunkIndex(x, y, z), block);
    }

    /// Stores cell `index` (already in range), keeping the bookkeeping below exact. Marks dirty, and
    /// unsaved when the block changes (see `unsaved`).
    void setAt(int index, Block block) {
        const Block old = std::as_const(blocks)[size_t(index)];
        noteReplace(old.id, block.id, index >> 8);
        noteChange(old, block);
        // Writing what a cell holds already gives a one-value section no cells of its own.
        if (old != block) blocks.rawCell(index) = block;
        blocks.noteWrite(index >> 8, block);
        dirty = true;
    }

    /// After light was written into the cells directly (the light fills): marks the chunk unsaved when
    /// its file holds light (see `unsaved`).
    void noteLightWritten() { unsaved = unsaved || hasFile; }

    /// Copies every cell of `source` and its bookkeeping; marks dirty and unsaved, as that many
    /// setBlock calls would.
    void copyCellsFrom(const Chunk& source);

    /// Recomputes the bookkeeping after `blocks` was filled wholesale (file load, bulk fill).
    void recount();

    /// Writes `block` into every cell of layers y0..y1 (in range), with the same bookkeeping and flags
    /// as that many setBlock calls.
    void fillLayers(int y0, int y1, Block block);

    /// Cells with ids the world tick acts on (relays 93/94, fluids 102/103).
    int tickedCount() const { return tickedCells; }

    /// Place in the order of the world's map: chunks that entered the map earlier have smaller
    /// numbers. The order in which the tick visits chunks. 0 while the chunk is in no map.
    uint64_t mapOrder() const { return mapSerial; }
    /// True while the chunk is on the list of chunks the world's tick visits.
    bool onTickList() const { return tickListed; }

    /// Highest layer holding a non-air cell, or -1 for an all-air chunk. Never below the truth
    /// (it is an upper bound that only recount() lowers).
    int topNonAirLayer() const { return topLayer; }

    ChunkPosition position;
    ChunkCells blocks;
    bool dirty = true;    // the mesh is out of date
    bool meshing = false; // a mesh job for this chunk is queued or running
    /// Its file is behind its cells: it must be written. A block (id or state) written differently
    /// sets it; light alone sets it only when the chunk has a file, since a chunk without one is
    /// ground that generating and linking give again, light and seams included. The start area and
    /// a new chunk start unsaved; generated ground and a loaded file start saved.
    bool unsaved = true;
    bool loadedFromFile = false; // its cells came from a saved chunk file
    bool hasFile = false;        // its cells are in a file: read from one, or written to one
    /// Dust cells (indices) whose saved power the load check found wrong: the world settles them
    /// from their sources when the chunk enters its map (see checkLoadedCells).
    std::vector<int> unsettledSignals;

  private:
    friend class World;

    void noteChange(Block before, Block after) {
        const bool blockChanged = before.id != after.id || before.state != after.state;
        unsaved = unsaved || blockChanged || (hasFile && before.light != after.light);
    }

    void noteReplace(uint16_t oldId, uint16_t newId, int layer) {
        const bool ticked = isTickedId(newId);
        tickedCells += int(ticked) - int(isTickedId(oldId));
        if (ticked && !tickListed) joinTickList();
        if (newId != 0 && layer > topLayer) topLayer = layer;
    }
    // Puts the chunk on its world's tick list when it is in a map and holds a ticked cell.
    void joinTickList() {
        if (tickList && tickedCells > 0 && !tickListed) {
            tickList->push_back(this);
            tickListed = true;
        }
    }

    int tickedCells = 0;
    int topLayer = -1;
    // Set by the world while the chunk is in its map (see World::addToMap).
    std::vector<Chunk*>* tickList = nullptr;
    bool tickListed = false;
    uint64_t mapSerial = 0;
};

} // namespace world
