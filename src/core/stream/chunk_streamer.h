// Chunk streaming: keeps the chunks within the view distance of the player (a host: of every player)
// loaded. Loader workers read or generate chunks, or make them from another game's answers, and write the
// changed ones that leave; the main thread links finished chunks into the world (seam light included),
// unloads far ones and decides what is loaded or asked for next, nearest first.
// Main thread for every member function; the loader jobs touch only their own chunk and, for one push,
// the finished lists under `doneMutex`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/vec3.hpp>

#include "utils/thread_pool.h"
#include "world/terrain_generator.h"
#include "world/world.h"

namespace stream {

/// Fills a freshly constructed all-air chunk: from its file (true) or generated (false). Runs on
/// loader workers and, for a chunk that is needed at once, on the main thread.
using ChunkFill = std::function<bool(int32_t cx, int32_t cz, world::Chunk& chunk)>;
/// Writes a chunk that left the map; true when written. Runs on a loader worker.
using ChunkWriter = std::function<bool(int32_t cx, int32_t cz, const world::Chunk& chunk)>;
/// Hands a copy of a chunk that left the map to another writer (the game's save writer) and returns
/// the ticket its report will carry, or 0 when nothing is to be written (the chunk is dropped). Main thread.
using ChunkSubmit = std::function<uint64_t(world::ChunkKey key, const world::Chunk& chunk)>;
/// Told on the main thread when a chunk left the map, so its GPU mesh goes with it.
using ChunkDropped = std::function<void(world::ChunkKey key)>;
/// Asks another game for a chunk (a joined game asks its host); false when it cannot ask now. Main thread.
using ChunkAsk = std::function<bool(world::ChunkKey key)>;
/// Told on the main thread when an asked chunk is settled: linked into the map (true) or given up (false:
/// it went out of range, or its answer did not come in time).
using ChunkSettled = std::function<void(world::ChunkKey key, bool linked)>;

inline constexpr int MIN_VIEW_DISTANCE = 2;
inline constexpr int MAX_VIEW_DISTANCE = 32;
inline constexpr int DEFAULT_VIEW_DISTANCE = 8;
/// Chunks are loaded one ring beyond the view distance, so every chunk in view has the four side
/// neighbours its mesh needs; they stay until they are UNLOAD_MARGIN chunks beyond the view distance.
inline constexpr int UNLOAD_MARGIN = 2;

struct StreamCounts {
    size_t loaded = 0;     // chunks in the world map
    size_t queued = 0;     // to be loaded, missing and not yet handed to a worker
    size_t generating = 0; // handed to a worker (read or generated), not yet linked
    size_t writing = 0;    // left the map, their file still being written
};

/// Loader workers for a world of `generator` on `hardwareThreads`: reading files and making flat ground
/// mostly waits on the disk (a quarter of the threads, one or two); generated terrain is work for the
/// processor, about half a millisecond a chunk (two, three from 18 threads up: more would take the main
/// thread's core from it often enough to show in its slowest frames).
size_t loaderThreadsFor(const world::WorldGenerator& generator, size_t hardwareThreads);

/// Where a player moving from `from` to `to` (feet) may go: a step into a chunk that is not loaded is
/// held at its border (per axis, so sliding along it stays possible), and a player whose own chunk is
/// not loaded stays where they are, without gravity, until it is.
glm::vec3 holdAtLoadedBorder(const world::World& world, glm::vec3 from, glm::vec3 to);

class ChunkStreamer {
  public:
    /// `loaderThreads` workers of its own (at least one) read, generate and write chunks.
    ChunkStreamer(world::World& world, size_t loaderThreads, ChunkFill fill, ChunkWriter writer);
    /// Lets the loaders finish what they hold (writes included) before anything goes.
    ~ChunkStreamer();
    ChunkStreamer(const ChunkStreamer&) = delete;
    ChunkStreamer& operator=(const ChunkStreamer&) = delete;

    /// Clamped to MIN_VIEW_DISTANCE .. MAX_VIEW_DISTANCE.
    void setViewDistance(int chunks);
    int viewDistance() const { return distance; }
    void setOnDropped(ChunkDropped dropped) { onDropped = std::move(dropped); }
    /// Changed chunks that leave go to `submit` instead of the loaders' writes; the writer's reports
    /// must then come back through settleWrites. Until its write is confirmed, a chunk that left stays
    /// in memory: needed again, it comes back from there, never from a file not yet written.
    void setWriteSubmitter(ChunkSubmit submit) { submitter = std::move(submit); }
    /// A report of the writer given to setWriteSubmitter: every write up to `lastTicket` is done, those
    /// of `failedChunks` failed. A chunk whose write failed comes back into the map and stays loaded.
    void settleWrites(uint64_t lastTicket, const std::vector<world::ChunkKey>& failedChunks);
    /// Another game is the source: missing chunks are asked for through `ask` (at most `maxAsked`
    /// unanswered, nearest first) instead of read or generated, and made from the answer given to
    /// deliver(). Asked chunks that fall beyond the view distance + 1, or stay unanswered for
    /// `answerTimeout`, are given up (and asked again when needed). Nothing that leaves is written.
    void setRemoteSource(ChunkAsk ask, ChunkSettled settled, size_t maxAsked,
                         std::chrono::steady_clock::duration answerTimeout = std::chrono::seconds(20));
    /// The answer to an asked chunk: `make` fills a fresh all-air chunk on a loader (its cells and its
    /// lone light; false or a throw: it could not be made). False (nothing done) when the chunk is not
    /// awaited.
    bool deliver(world::ChunkKey key, ChunkFill make);

    /// One frame around several centres (the first is the player's, for the order of linking ties):
    /// each keeps the view distance around it loaded, and a chunk is far only when it is far from all.
    /// What only the other centres need (beyond the view distance + 1 of the first) is linked within
    /// the least budget of an update, whatever the frame's share, so a crowd reaching new ground never
    /// takes a whole frame of the player's.
    void update(const std::vector<world::ChunkKey>& centres);

    /// One frame around the player's chunk: takes finished work, unloads chunks beyond the view
    /// distance + UNLOAD_MARGIN (a chunk with a mesh in flight waits; a changed one is written first),
    /// links finished chunks nearest first within the budget, adopts chunks others created, and hands
    /// the nearest missing chunks to the loaders.
    void update(world::ChunkKey centre) { update(std::vector<world::ChunkKey>{centre}); }

    /// The world's load hook once streaming runs: a chunk that light or an edit reaches before it
    /// streamed in is made now, on the main thread (a pending write of it is waited for first).
    bool loadNow(int32_t cx, int32_t cz, world::Chunk& chunk);

    /// Waits for every loader write of a chunk that left the map. A chunk whose write failed is linked
    /// again and stays loaded for the rest of the run. Returns the number of failed writes. (Writes
    /// handed to a submitter are waited for by their writer.)
    size_t finishWrites();

    /// Start-up, right after the start area is built: each of the 32 rim chunks around it that did not
    /// come from a file (the start area made it only to hold light) is replaced by `generator`'s ground.
    void replaceStartAreaRim(const world::WorldGenerator& generator);

    StreamCounts counts() const;
    /// True when every chunk within `radius` of `centre` is in the map.
    bool areaLoaded(world::ChunkKey centre, int radius) const;
    /// Chunks linked since construction (every one made by a loader and put into the map).
    size_t linkedTotal() const { return linkedCount; }
    /// What this update may spend linking, and how many loads it keeps in flight: from the time
    /// between updates and the loaders' mean time per chunk.
    double linkBudget() const;
    size_t loadsInFlightLimit() const;

  private:
    struct Finished {
        world::ChunkKey key;
        std::shared_ptr<world::Chunk> chunk; // null: it could not be made
        bool writeFailed = false;
        float seconds = 0.0f; // the loader's time for it
    };
    using KeySet = std::unordered_set<world::ChunkKey, world::ChunkKeyHash>;

    void takeFinished();
    void unloadFar();
    void linkReady();
    void adoptUnknown();
    void submitMissing();
    void giveUpStaleAsks();
    void startLoad(world::ChunkKey key, ChunkFill make);
    void settleWrite(Finished& done);
    void settle(world::ChunkKey key, bool linked);
    void dropUnlinked(world::ChunkKey key);
    /// Chebyshev distance to the nearest centre of this update.
    int32_t nearestDistance(world::ChunkKey key) const;

    world::World& world;
    ChunkFill fill;
    ChunkWriter writer;
    ChunkDropped onDropped;
    int distance = DEFAULT_VIEW_DISTANCE;
    size_t loaderCount;
    double updateInterval = 1.0 / 60.0; // seconds between the last two updates
    double meanLoadSeconds = 0.5e-3;    // a loader's mean time per chunk
    std::chrono::steady_clock::time_point lastUpdate{};
    size_t linkedCount = 0;
    size_t missingCount = 0;
    std::vector<world::ChunkKey> centres; // of the current update, without repeats
    // The centres and map size of the last unload pass, and whether a far chunk waited for its mesh.
    std::vector<world::ChunkKey> unloadedFor;
    size_t unloadedAtSize = 0;
    bool unloadWaiting = false;
    std::vector<world::ChunkKey> ringOrder; // offsets within the view distance + 1, nearest first
    // Per centre, the place in ringOrder before which every chunk is in the map (or failed): the wanted
    // set kept from update to update, so a frame looks only at what is still missing. Valid because
    // nothing takes a chunk within the view distance + 1 of a centre out of the map while it is one,
    // except this streamer's own replacements, which forget every cursor.
    std::unordered_map<world::ChunkKey, size_t, world::ChunkKeyHash> wantedCursor;

    KeySet known;                // chunks in the map that this streamer linked or adopted
    KeySet loading;              // handed to a loader, not yet linked or dropped
    KeySet failed;               // could not be made: not asked for again
    KeySet pinned;               // its write failed: stays loaded
    std::vector<Finished> ready; // made, waiting to be linked
    struct PendingWrite {
        std::shared_ptr<world::Chunk> chunk; // the cells, until the write is confirmed
        uint64_t ticket = 0;                 // the submitter's ticket; 0 for a loader write
        std::shared_future<void> job;        // the loader write
    };
    std::unordered_map<world::ChunkKey, PendingWrite, world::ChunkKeyHash> writing;
    ChunkSubmit submitter;
    // Another game as the source (setRemoteSource): the chunks asked for and not yet delivered.
    ChunkAsk ask;
    ChunkSettled onSettled;
    size_t maxAsked = 0;
    std::chrono::steady_clock::duration answerTimeout{};
    std::unordered_map<world::ChunkKey, std::chrono::steady_clock::time_point, world::ChunkKeyHash> asked;
    void relinkUnwritten(world::ChunkKey key, std::shared_ptr<world::Chunk> chunk);

    std::mutex doneMutex;
    std::vector<Finished> doneLoads;  // guarded by doneMutex
    std::vector<Finished> doneWrites; // guarded by doneMutex

    std::unique_ptr<utils::ThreadPool> pool; // last: its workers stop before the fields above go
};

} // namespace stream
