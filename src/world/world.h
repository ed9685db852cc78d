// The world: the chunk map, block access in world coordinates, lighting, the start area and the tick.
// Main thread only. Mesh workers never touch a World: they mesh a snapshot copied at dispatch.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/vec3.hpp>

#include "world/block.h"
#include "world/chunk.h"

namespace world {

/// Chunk coordinates (cx, cz): the key of the chunk map, of mesh results and of GPU meshes.
struct ChunkKey {
    int32_t cx = 0;
    int32_t cz = 0;
    friend bool operator==(const ChunkKey&, const ChunkKey&) = default;
};

struct ChunkKeyHash {
    size_t operator()(const ChunkKey& key) const {
        uint64_t s = uint64_t(std::hash<int32_t>{}(key.cx)) + 0x9e3779b9ull;
        return size_t(s ^ (uint64_t(std::hash<int32_t>{}(key.cz)) + 0x9e3779b9ull + (s << 6) + (s >> 2)));
    }
};

/// floor(v / 16) and the local coordinate 0..15, also for negative v.
inline int32_t chunkCoord(int32_t v) {
    return v >> 4;
}
inline int32_t localCoord(int32_t v) {
    return v & 15;
}

/// Where chunks come from and go to. The engine wires these to the save files; left empty, chunks
/// start as air and saving writes nothing.
struct ChunkIo {
    std::function<bool(int32_t cx, int32_t cz, Chunk& chunk)> load;
    std::function<bool(int32_t cx, int32_t cz, const Chunk& chunk)> save;
    /// True when (cx, cz) has a saved file. Left empty, a load into a scratch chunk answers it.
    std::function<bool(int32_t cx, int32_t cz)> exists;
};

using PositionQueue = std::deque<glm::ivec3>;

// --- World tick limits (both tick forms follow them) ---

/// Fluid cells one tick removes at most (cells cut off from every source dry up); the rest dry on
/// the following ticks, so a drying flood never stalls a frame.
inline constexpr int FLUID_DRY_CELLS_PER_TICK = 1024;
/// Dust cells one tick recomputes at most (a change being worked on is finished first); changes
/// beyond wait for the next tick.
inline constexpr int SIGNAL_CELLS_PER_TICK = 8192;
/// Dust steps from a change within which dust power may change: the strongest source gives 15 to
/// the dust beside it, and power drops by one per step.
inline constexpr int SIGNAL_REACH = 15;

/// One cell changed through World::setBlock or World::setBlockRaw: where, and what was written.
struct CellWrite {
    int32_t x = 0, y = 0, z = 0;
    Block block;
};

class World {
  public:
    using ChunkMap = std::unordered_map<ChunkKey, std::shared_ptr<Chunk>, ChunkKeyHash>;

    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    void setChunkIo(ChunkIo chunkIo) {
        io = std::move(chunkIo);
        withoutFile.clear();
    }

    // --- Chunk map and block access ---

    /// The chunk at (cx, cz); created (and loaded from its file, if any) when missing.
    std::shared_ptr<Chunk> getOrCreateChunk(int32_t cx, int32_t cz);
    /// The chunk at (cx, cz) if it is loaded, else null. Never creates.
    Chunk* findChunk(int32_t cx, int32_t cz) const;
    /// The cell at a world position; air where no chunk is loaded or y is outside 0..383.
    Block getBlock(int32_t x, int32_t y, int32_t z) const;
    /// True when the chunk at (cx, cz) has a saved file (loaded or not). A chunk found without a file
    /// is remembered as such until it is created, so asking again costs no file query.
    bool hasChunkFile(int32_t cx, int32_t cz);
    /// The chunk at (cx, cz) for a read that may decide a write: the loaded chunk, else the chunk
    /// loaded from its file when it has one, else null (no chunk and no file: it reads as air).
    /// Light and fluids read through this, so nothing they write lands over a saved cell unread.
    Chunk* findOrLoadChunk(int32_t cx, int32_t cz);
    /// getBlock through findOrLoadChunk. Outside 0..383 it reads air and loads nothing.
    Block getBlockOrLoad(int32_t x, int32_t y, int32_t z);
    Block getBlockOrLoad(glm::ivec3 p) { return getBlockOrLoad(p.x, p.y, p.z); }
    /// Writes the cell and updates light. A cell that opens (air written over a block or a fluid
    /// source, not over flowing fluid) wakes the still fluids beside and above it.
    void setBlock(int32_t x, int32_t y, int32_t z, Block block);
    /// A fluid write of the tick: the cell keeps the light it has when the old and new block emit
    /// alike and neither is opaque (the light field stays right), else it goes through setBlock.
    /// The caller's light byte is ignored.
    void setFluidCell(glm::ivec3 p, Block block);
    /// Turns still water (8) and still lava (10) beside p (the four sides and above) into runny and
    /// viscous sources (state 0), so a lake runs into a hole dug next to it. setBlock calls it for a
    /// cell that opens.
    void wakeStillFluidsAround(glm::ivec3 p);
    /// Where cells that change dust power changed (dust, torches or relays written or removed, and a
    /// relay's output cell): the tick's signal pass recomputes the dust around each, oldest first.
    std::deque<glm::ivec3>& pendingSignalChanges() { return signalChanges; }
    /// Writes the cell without a light update; creates the chunk when missing.
    void setBlockRaw(int32_t x, int32_t y, int32_t z, Block block);

    Block getBlock(glm::ivec3 p) const { return getBlock(p.x, p.y, p.z); }
    void setBlock(glm::ivec3 p, Block block) { setBlock(p.x, p.y, p.z, block); }
    void setBlockRaw(glm::ivec3 p, Block block) { setBlockRaw(p.x, p.y, p.z, block); }

    /// While `log` is set, setBlock and setBlockRaw append every cell whose id or state they change to
    /// it, in the order written: a setBlock once, with the caller's id and state. Light is no change
    /// (it follows from the cells), nor is a write of what the cell holds already (a fall that keeps
    /// rewriting the same cells). Null stops the recording. The log stays the caller's; the world
    /// only appends. Unset, a write costs one test more.
    void recordWrites(std::vector<CellWrite>* log) { writeLog = log; }

    /// Puts a finished chunk into the map at its position; false (map unchanged) when one is there.
    bool insertChunk(std::shared_ptr<Chunk> chunk);
    /// Takes the chunk at (cx, cz) out of the map; null when none is loaded.
    std::shared_ptr<Chunk> removeChunk(int32_t cx, int32_t cz);

    /// Every loaded chunk, in the hash map's order (Chunk::mapOrder gives the order they entered it).
    const ChunkMap& chunks() const { return chunkMap; }
    /// The chunks the tick visits: every loaded chunk that held a ticked cell at some point since the
    /// last tick pass (a superset of those that hold one now). Unordered.
    const std::vector<Chunk*>& tickedChunks() const { return tickChunks; }

    /// Gives the sections written since the last call that hold one value again back to that value
    /// (ChunkCells::compact) in every loaded chunk written meanwhile. The world's own writers (edits
    /// with their light, the tick, linking) call it when they finish; its cost follows what was
    /// written, not the loaded area.
    void compactTouched();

    /// Marks dirty the loaded neighbours whose meshes read the border cell at local (lx, lz) of (cx, cz).
    void markNeighboursDirty(int32_t cx, int32_t cz, int lx, int lz);

    // --- Saving ---

    /// Writes every loaded chunk, in map order. True when every write succeeded.
    bool saveAllChunks();
    /// Writes the chunks changed since their last write. Returns the number of failed writes.
    int saveChangedChunks();

    // --- Start area ---

    /// Flat 7 x 7 chunk start area around the origin with its sky light. Saved chunks of the area
    /// and of the ring of 32 around it are loaded first and keep their cells.
    void generateStartArea();
    /// Lights the emitters of the chunks loaded from files whose saved cells lack their light (a
    /// viscous fluid saved before it had a record emitted nothing then), as a placed emitter would
    /// be. Returns the emitters lit. Run after the start area; streamed chunks are lit as they load.
    int lightSavedEmitters();
    /// Generates the chunk at (cx, cz) as flat ground (the start area's layers) and lights it:
    /// its sky light, spread into the chunks around it and taken from them, as initChunkSkyLight
    /// does (missing neighbours that the light reaches are created). A chunk with a saved file is
    /// loaded and lit instead; one that exists already gets the layers written into it.
    Chunk& createFlatChunk(int32_t cx, int32_t cz);

    // --- Lighting ---

    void initChunkSkyLight(int32_t cx, int32_t cz);
    void propagateSkyLight(PositionQueue& queue);
    void addBlockLight(glm::ivec3 p, uint8_t level);
    void removeBlockLight(glm::ivec3 p);
    void propagateBlockLight(PositionQueue& queue);
    /// Removes the sky light that passed through p (whose sky level was `level`) and refills the area.
    void removeSkyLight(glm::ivec3 p, uint8_t level);
    /// Lets sky light flow into p from its six neighbours, and on from there.
    void spreadSkyInto(glm::ivec3 p);
    /// Lets block light flow into p from its six neighbours, and on from there.
    void spreadBlockInto(glm::ivec3 p);

    // --- World tick ---

    void tick();
    void tickFluids();
    void tickSignals();
    void propagateSignal(glm::ivec3 start, int32_t power);
    /// Works out the dust power around pending signal changes again from the sources (torches,
    /// lit relays' outputs, dust further out), oldest change first, until `cellBudget` dust cells
    /// were recomputed this call. Returns the cells recomputed.
    int settleSignalChanges(int cellBudget);

    /// One position of a flood-fill queue.
    struct LightNode {
        int32_t x, y, z;
    };
    /// One entry of a removal queue: a position and the level that was cleared there.
    struct LightRemoval {
        int32_t x, y, z;
        uint8_t level;
    };

  private:
    // Flood-fill work queues, kept between calls so a light update allocates only when it outgrows them.
    void runSkySpread();
    void runBlockSpread();
    // Queues the six neighbours of p (those inside 0..383) for a spread into p.
    void queueNeighbours(glm::ivec3 p);
    // removeBlockLight (SKY false, level read from the cell) and removeSkyLight (SKY true).
    template <bool SKY> void removeLight(glm::ivec3 p, int level);
    // The column fill of initChunkSkyLight, with or without the spread that follows it. A
    // `litBottom` of 0 or more says the cells hold the fill's result already: every column open
    // (full sky) from the top down to litBottom, closed and without sky light below.
    void skyFillChunk(int32_t cx, int32_t cz, bool spread, int litBottom = -1);
    // Start area: true when the area can be lit without spreading cell by cell (see terrain.cpp).
    bool startAreaLightsDirectly();
    // Puts a chunk into the map under `key` (false when the place is taken): gives it the next place
    // in the map order and puts it on the tick list when it holds a ticked cell.
    bool addToMap(ChunkKey key, std::shared_ptr<Chunk> chunk);
    // Runs `visit` on each chunk of one tick pass (tick.cpp), then drops from the tick list the
    // chunks left without ticked cells.
    template <class Visit> void forEachTickedChunk(Visit visit);
    // getOrCreateChunk for a new chunk not yet in the map: loads its file into it (when `load` is
    // set and it has one) and adds it to the map, dirty.
    std::shared_ptr<Chunk> addChunk(std::shared_ptr<Chunk> chunk, bool load);
    // Loads the rim chunks around the area that have a saved file.
    void loadSavedRim();
    // Sky light of the 32 rim chunks around the area, computed as a distance fill (terrain.cpp).
    void lightStartAreaRim();

    ChunkMap chunkMap;
    // Chunks of the map that hold or held a ticked cell (each once; see Chunk::joinTickList), and the
    // place in the map order the next chunk gets.
    std::vector<Chunk*> tickChunks;
    std::vector<ChunkCells*> touchedCells; // cells of loaded chunks written since compactTouched()
    uint64_t nextMapSerial = 1;
    ChunkIo io;
    // Chunks not in the map whose file was found missing (see hasChunkFile).
    std::unordered_set<ChunkKey, ChunkKeyHash> withoutFile;
    std::vector<LightNode> spreadQueue;
    std::vector<LightRemoval> removalQueue;
    // The same in the packed form of a light window (see lighting.cpp).
    std::vector<uint32_t> packedSpread;
    std::vector<uint32_t> packedRemoval;
    std::vector<CellWrite>* writeLog = nullptr; // see recordWrites
    std::deque<glm::ivec3> signalChanges;       // see pendingSignalChanges
    // Notes a signal change when a write replaces `old` with `block` at p.
    void noteSignalChange(glm::ivec3 p, Block old, Block block);
};

} // namespace world
