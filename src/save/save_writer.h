// The background save writer: the main thread copies what a save must write (chunk cells, the player
// record) into a SaveBatch and hands it over; one writer thread writes every file atomically while the
// game runs on, and reports back which writes failed.
// Main thread: copyChunkCells, submit, takeReports, waitIdle. Writer thread: the file writes only; it
// never sees the world or a live chunk.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "save/player_data.h"
#include "save/world_info.h"
#include "world/chunk.h"
#include "world/world.h"

namespace save {

/// Storage of a ChunkCells copy, handed back by the writer once written so the next copy reuses it.
struct CellStorage {
    std::vector<world::Block> mixed; // cells of the mixed layers, 256 each, bottom to top
    std::vector<uint8_t> lights;     // light bytes of the air layers, 256 each, bottom to top
};

/// A chunk's cells as they were when the save was asked for. A layer whose 256 cells are all equal (the
/// open air above the ground, solid stone below it) is kept as that one cell, a layer of air whose light
/// varies as its 256 light bytes, so the copy costs little more than reading the chunk once.
struct ChunkCells {
    enum class Layer : uint8_t { Uniform, AirLight, Mixed };

    world::ChunkKey key;
    std::array<Layer, world::CHUNK_HEIGHT> kind{};
    std::array<world::Block, world::CHUNK_HEIGHT> fill{}; // the cell of a uniform layer
    CellStorage storage;

    /// Gives storage for a copy that needs `mixedCells` cells and `lightBytes` light bytes (what
    /// matters is its capacity; it is cleared).
    using StorageSource = std::function<CellStorage(size_t mixedCells, size_t lightBytes)>;
    /// Copies `chunk`, into storage from `source` when given.
    static ChunkCells copyOf(world::ChunkKey key, const world::Chunk& chunk,
                             const StorageSource& source = {});
    /// The chunk file's bytes (what SaveManager::encodeChunk gives for the copied cells).
    std::vector<uint8_t> encode() const;
    /// The compressed chunk file's bytes, made from the layers as they are kept here (what
    /// SaveManager::encodeChunkFile gives for the copied cells in the compressed format).
    std::vector<uint8_t> encodeCompressed() const;
    /// The file's bytes in `format`.
    std::vector<uint8_t> encode(ChunkFileFormat format) const {
        return format == ChunkFileFormat::Compressed ? encodeCompressed() : encode();
    }
};

/// Everything one save writes.
struct SaveBatch {
    std::vector<ChunkCells> chunks;
    std::optional<PlayerData> player;
    /// A small record file beside the chunks (the mobs): where, and its bytes.
    struct RecordFile {
        std::string path;
        std::vector<uint8_t> bytes;
    };
    std::optional<RecordFile> mobs;
    std::optional<RecordFile> playerState; // beside the player file; a failure counts as the player's
    std::optional<WorldInfo> worldInfo;    // world.dat: identity and time of day
};

/// How the writes of one or more saves ended. Every failure was logged with its path by the write.
struct SaveReport {
    uint64_t lastTicket = 0;                   // every save with a ticket up to this one is written
    std::vector<world::ChunkKey> failedChunks; // chunks whose file was not replaced
    bool playerFailed = false;
    bool mobsFailed = false;
    bool worldInfoFailed = false;
    int chunksWritten = 0;
    std::string error; // why the first failed write failed (the system's message); empty when none did
    bool ok() const { return failedChunks.empty() && !playerFailed && !mobsFailed && !worldInfoFailed; }
};

class SaveWriter;

/// The main thread's part of a save: copies the loaded chunks (only those changed since their last
/// save unless `everything`) and clears their `unsaved` flag (a later write sets it again; a failed
/// write is re-marked from its report). Files found unreadable at load are left out. Layer storage
/// comes from `writer`'s recycled copies.
SaveBatch copyWorldForSave(world::World& world, bool everything, SaveWriter& writer);

class SaveWriter {
  public:
    using ChunkWrite = std::function<bool(const ChunkCells& cells)>;
    using PlayerWrite = std::function<bool(const PlayerData& player)>;

    /// Writes through SaveManager::saveChunk's path and PlayerData::save (atomically).
    SaveWriter();
    using WorldInfoWrite = std::function<bool(const WorldInfo& info)>;
    /// Writes through the given functions (tests, benchmarks); world.dat through `writeWorldInfo`, or
    /// WorldInfo::save when it is empty. All run on the writer thread.
    SaveWriter(ChunkWrite writeChunk, PlayerWrite writePlayer, WorldInfoWrite writeWorldInfo = {});
    /// Writes what is still queued, then stops the thread.
    ~SaveWriter();
    SaveWriter(const SaveWriter&) = delete;
    SaveWriter& operator=(const SaveWriter&) = delete;

    /// Hands `batch` to the writer and returns at once with its ticket (1, 2, ...). A batch that comes
    /// while an earlier one still waits to be written merges into it: the newer copy of a chunk and the
    /// newer player record replace the older ones, and both tickets are reported together.
    uint64_t submit(SaveBatch batch);
    /// The reports of the saves finished since the last call, oldest first. Never blocks.
    std::vector<SaveReport> takeReports();
    /// Blocks until every save submitted so far is written; then takeReports() holds their reports.
    void waitIdle();
    /// Storage of written copies for the next copyOf, the best fit for the sizes (a save then rarely
    /// allocates or faults memory in); empty when there is none.
    CellStorage recycledStorage(size_t mixedCells, size_t lightBytes);

  private:
    void run();
    void write(SaveBatch& batch, SaveReport& report);

    ChunkWrite writeChunk;
    PlayerWrite writePlayer;
    WorldInfoWrite writeWorldInfo;
    std::mutex mutex;
    std::condition_variable wake;     // the thread: work queued or stop
    std::condition_variable finished; // waitIdle: a batch was written
    std::optional<SaveBatch> pending; // submitted, not yet taken by the thread
    uint64_t pendingTicket = 0;
    uint64_t submittedTicket = 0;
    uint64_t writtenTicket = 0;
    std::vector<SaveReport> reports;
    std::vector<CellStorage> spareStorage;
    bool stopping = false;
    std::thread thread; // last: starts after every field above exists
};

} // namespace save
