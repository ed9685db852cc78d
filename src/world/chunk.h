// Chunk storage: one 16 x 384 x 16 column of cells plus the flags that drive re-meshing.
// Cells are written on the main thread only; mesh workers never read a live chunk (they mesh a snapshot).
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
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

/// A chunk's cell array together with a summary of its layers: which of them hold one cell value
/// throughout, and that value. The summary is never out of date: reading through a const reference
/// keeps it, while any access that may write (the non-const operator[] and get()) forgets it, and it
/// is worked out again, layer by layer from the bottom, the next time it is asked for. Chunk's own
/// writes go through raw() and keep it exact instead. Main thread, like every write to the cells.
class ChunkCells {
  public:
    /// Returns the array to the pool of released arrays (see chunk.cpp), or frees it when the
    /// pool is full.
    struct Free {
        void operator()(Block* cells) const;
    };

    explicit ChunkCells(Block* array) : cells(array) {}

    explicit operator bool() const { return bool(cells); }
    const Block* get() const { return cells.get(); }
    const Block& operator[](size_t i) const { return cells[i]; }
    Block* get() {
        forget();
        return cells.get();
    }
    Block& operator[](size_t i) {
        forget();
        return cells[i];
    }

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

    /// The array without forgetting the summary, for writes that keep it exact with noteWrite and
    /// noteFill.
    Block* raw() { return cells.get(); }
    /// After `block` was stored in layer y.
    void noteWrite(int y, Block block) {
        const size_t layer = size_t(unsigned(y));
        if (layer < size_t(summarized) && uniform[layer] && layerCell[layer] != block) uniform[layer] = 0;
    }
    /// After layers y0 .. y1 were filled with `block`.
    void noteFill(int y0, int y1, Block block);
    void forget() { summarized = 0; }

  private:
    void summarizeUpTo(int y) const;

    std::unique_ptr<Block[], Free> cells; // CHUNK_VOLUME cells, one allocation
    // Valid for the layers below `summarized`.
    mutable int summarized = 0;
    mutable std::array<uint8_t, CHUNK_HEIGHT> uniform;
    mutable std::array<Block, CHUNK_HEIGHT> layerCell;
};

class Chunk {
  public:
    /// All cells zero, dirty, not meshing.
    explicit Chunk(ChunkPosition position);
    /// A copy of `source`'s cells and bookkeeping at another position: dirty, unsaved, not meshing,
    /// not from a file. Costs one pass over the cells (no zeroing first). When every cell of the
    /// layers from `uniformFrom` up in `source` equals the first of them, those are filled with it
    /// instead of read.
    Chunk(int32_t cx, int32_t cz, const Chunk& source, int uniformFrom = CHUNK_HEIGHT);
    Chunk(int32_t cx, int32_t cz) : Chunk(ChunkPosition{cx, 0, cz}) {}
    /// Cells not set, for a maker that writes every cell before anything reads one: air
    /// bookkeeping (nothing ticked, no non-air layer), dirty, not meshing.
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
        Block& cell = blocks.raw()[index];
        noteReplace(cell.id, block.id, index >> 8);
        noteChange(cell, block);
        cell = block;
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
