// Chunk streaming: loads, links and unloads chunks around the player (see chunk_streamer.h).
// Main thread, except the loader jobs, which fill or write one chunk each and push it under doneMutex.
#include "core/stream/chunk_streamer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <spdlog/spdlog.h>

#include "os/os_threads.h"
#include "world/chunk_stream.h"
#include "world/world_limits.h"

namespace stream {

using world::Chunk;
using world::ChunkKey;

namespace {

// A loader that queues far more than it can finish in a frame or two would run work for chunks the
// player may have left, and a near chunk asked for later would wait behind it.
constexpr size_t LOADS_PER_LOADER = 4;
// Long frames keep each loader fed for the whole frame, up to this many loads.
constexpr size_t MAX_LOADS_PER_LOADER = 128;
// The share of a long frame that linking may take, and its bound.
constexpr double LINK_SHARE = 0.5;
constexpr double MAX_LINK_SECONDS = 0.060;
// The least main-thread time one update spends linking finished chunks (at least one is linked).
constexpr double MIN_LINK_SECONDS = 0.001;
// An interval beyond these is a stall (start-up, a box that held the loop), not a frame rate.
constexpr double MIN_INTERVAL_SECONDS = 0.001, MAX_INTERVAL_SECONDS = 0.25;

std::vector<ChunkKey> offsetsNearestFirst(int radius) {
    std::vector<ChunkKey> offsets;
    for (int32_t dz = -radius; dz <= radius; ++dz)
        for (int32_t dx = -radius; dx <= radius; ++dx) offsets.push_back({dx, dz});
    std::stable_sort(offsets.begin(), offsets.end(), [](ChunkKey a, ChunkKey b) {
        return a.cx * a.cx + a.cz * a.cz < b.cx * b.cx + b.cz * b.cz;
    });
    return offsets;
}

} // namespace

size_t loaderThreadsFor(const world::WorldGenerator& generator, size_t hardwareThreads) {
    if (generator.kind == world::WorldGenerator::Kind::Flat)
        return std::clamp<size_t>(hardwareThreads / 4, 1, 2);
    return std::clamp<size_t>(hardwareThreads / 6, 2, 3);
}

glm::vec3 holdAtLoadedBorder(const world::World& world, glm::vec3 from, glm::vec3 to) {
    auto loaded = [&world](float x, float z) {
        const world::ChunkKey key = world::chunkAt(x, z);
        return world.findChunk(key.cx, key.cz) != nullptr;
    };
    if (!loaded(from.x, from.z)) return from;
    if (loaded(to.x, to.z)) return to;
    if (loaded(to.x, from.z)) return {to.x, to.y, from.z};
    if (loaded(from.x, to.z)) return {from.x, to.y, to.z};
    return {from.x, to.y, from.z};
}

ChunkStreamer::ChunkStreamer(world::World& streamedWorld, size_t loaderThreads, ChunkFill chunkFill,
                             ChunkWriter chunkWriter)
    : world(streamedWorld), fill(std::move(chunkFill)), writer(std::move(chunkWriter)),
      loaderCount(std::max<size_t>(1, loaderThreads)), ringOrder(offsetsNearestFirst(distance + 1)),
      pool(std::make_unique<utils::ThreadPool>(std::max<size_t>(1, loaderThreads))) {}

ChunkStreamer::~ChunkStreamer() {
    pool.reset();
}

void ChunkStreamer::setViewDistance(int chunks) {
    int clamped = std::clamp(chunks, MIN_VIEW_DISTANCE, MAX_VIEW_DISTANCE);
    if (clamped == distance) return;
    distance = clamped;
    wantedCursor.clear();
    unloadedFor.clear();
    ringOrder = offsetsNearestFirst(distance + 1);
}

void ChunkStreamer::setRemoteSource(ChunkAsk chunkAsk, ChunkSettled settled, size_t maxUnanswered,
                                    std::chrono::steady_clock::duration timeout) {
    ask = std::move(chunkAsk);
    onSettled = std::move(settled);
    maxAsked = std::max<size_t>(1, maxUnanswered);
    answerTimeout = timeout;
}

void ChunkStreamer::update(const std::vector<ChunkKey>& updateCentres) {
    centres.clear();
    for (ChunkKey c : updateCentres)
        if (std::find(centres.begin(), centres.end(), c) == centres.end()) centres.push_back(c);
    if (centres.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    if (lastUpdate != std::chrono::steady_clock::time_point{})
        updateInterval = std::clamp(std::chrono::duration<double>(now - lastUpdate).count(),
                                    MIN_INTERVAL_SECONDS, MAX_INTERVAL_SECONDS);
    lastUpdate = now;
    takeFinished();
    unloadFar();
    linkReady();
    adoptUnknown();
    if (ask) giveUpStaleAsks();
    submitMissing();
}

int32_t ChunkStreamer::nearestDistance(ChunkKey key) const {
    int32_t nearest = INT32_MAX;
    for (ChunkKey c : centres) nearest = std::min(nearest, world::chunkDistance(key, c));
    return nearest;
}

void ChunkStreamer::settle(ChunkKey key, bool linked) {
    if (ask && onSettled) onSettled(key, linked);
}

// --- Finished work ---

void ChunkStreamer::takeFinished() {
    std::vector<Finished> loads, writes;
    {
        std::lock_guard<std::mutex> lock(doneMutex);
        loads.swap(doneLoads);
        writes.swap(doneWrites);
    }
    for (Finished& done : writes) settleWrite(done);
    for (Finished& done : loads) {
        if (done.seconds > 0.0f) meanLoadSeconds = meanLoadSeconds * 0.9 + double(done.seconds) * 0.1;
        if (done.chunk) {
            ready.push_back(std::move(done));
        } else {
            loading.erase(done.key);
            failed.insert(done.key);
            settle(done.key, false);
        }
    }
}

void ChunkStreamer::settleWrite(Finished& done) {
    writing.erase(done.key);
    if (done.writeFailed) relinkUnwritten(done.key, done.chunk);
}

void ChunkStreamer::relinkUnwritten(ChunkKey key, std::shared_ptr<Chunk> chunk) {
    spdlog::error("[stream] chunk {}, {} could not be written; it stays loaded", key.cx, key.cz);
    pinned.insert(key);
    if (Chunk* loaded = world.findChunk(key.cx, key.cz)) {
        loaded->unsaved = true; // back already: the next save tries again
        return;
    }
    // The only copy of those cells is in memory: back into the map, for good. A later save (autosave,
    // shutdown) tries the file again.
    chunk->unsaved = true;
    if (world::linkChunk(world, std::move(chunk))) known.insert(key);
}

void ChunkStreamer::settleWrites(uint64_t lastTicket, const std::vector<ChunkKey>& failedChunks) {
    for (ChunkKey key : failedChunks) {
        auto it = writing.find(key);
        if (it == writing.end() || it->second.ticket == 0 || it->second.ticket > lastTicket) continue;
        std::shared_ptr<Chunk> chunk = std::move(it->second.chunk);
        writing.erase(it);
        relinkUnwritten(key, std::move(chunk));
    }
    for (auto it = writing.begin(); it != writing.end();) {
        if (it->second.ticket != 0 && it->second.ticket <= lastTicket)
            it = writing.erase(it);
        else
            ++it;
    }
}

// --- Unloading ---

void ChunkStreamer::unloadFar() {
    // Nothing can have become far while the centres and the map stayed as they were.
    if (centres == unloadedFor && world.chunks().size() == unloadedAtSize && !unloadWaiting) return;
    std::vector<ChunkKey> farKeys;
    const int32_t keep = distance + UNLOAD_MARGIN;
    unloadWaiting = false;
    for (const auto& [key, chunk] : world.chunks()) {
        if (nearestDistance(key) <= keep || pinned.count(key)) continue;
        if (chunk->meshing)
            unloadWaiting = true; // leaves once its mesh is back
        else
            farKeys.push_back(key);
    }
    for (ChunkKey key : farKeys) {
        std::shared_ptr<Chunk> chunk = world.removeChunk(key.cx, key.cz);
        known.erase(key);
        if (onDropped) onDropped(key);
        if (!chunk->unsaved || ask) {
            // (Another game keeps the chunks it sends: nothing of them is written here.)
            // Giving 384 KiB back to the system takes a while; a loader does it, not the frame.
            pool->enqueue([leaving = std::move(chunk)]() mutable { leaving.reset(); });
            continue;
        }
        if (submitter) {
            // The writer took a copy; the cells stay here until it reports them written.
            chunk->unsaved = false;
            uint64_t ticket = submitter(key, *chunk);
            if (ticket != 0) writing[key] = PendingWrite{chunk, ticket, {}};
            continue;
        }
        // The chunk leaves the map now; its cells stay alive in the job until they are on disk, and the
        // key is not loaded again before that.
        writing[key].job =
            pool->enqueue([this, key, chunk] {
                    bool written = false;
                    try {
                        written = writer && writer(key.cx, key.cz, *chunk);
                    } catch (const std::exception& e) {
                        spdlog::error("[stream] writing chunk {}, {} failed: {}", key.cx, key.cz, e.what());
                    }
                    std::lock_guard<std::mutex> lock(doneMutex);
                    doneWrites.push_back({key, written ? nullptr : chunk, !written});
                })
                .share();
    }
    unloadedFor = centres;
    unloadedAtSize = world.chunks().size();
}

// --- Linking ---

void ChunkStreamer::linkReady() {
    if (ready.empty()) return;
    std::sort(ready.begin(), ready.end(), [this](const Finished& a, const Finished& b) {
        return nearestDistance(a.key) > nearestDistance(b.key);
    });
    // Nearest at the back: linked first, popped cheaply.
    const auto start = std::chrono::steady_clock::now();
    const double budget = linkBudget();
    const int32_t keep = distance + UNLOAD_MARGIN;
    // What only the other centres need (a host's joiners) is linked within the least budget, whatever the
    // frame's share: the player's own view never waits for it, and a crowd arriving at new ground
    // spreads its linking over the next frames instead of taking one whole.
    const ChunkKey own = centres.front();
    std::vector<Finished> later;
    bool first = true;
    while (!ready.empty()) {
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!first && spent >= budget) break;
        Finished done = std::move(ready.back());
        ready.pop_back();
        if (!first && spent >= MIN_LINK_SECONDS && world::chunkDistance(done.key, own) > distance + 1) {
            later.push_back(std::move(done));
            continue;
        }
        loading.erase(done.key);
        // Left behind before it was linked, or made meanwhile for light or an edit: the made copy is
        // either unchanged ground or the file's cells, so dropping it loses nothing.
        // With another game as the source, a chunk here that this streamer did not link is light that
        // spilled over the border of what had arrived: the answer replaces it.
        if (ask && !known.count(done.key) && world.findChunk(done.key.cx, done.key.cz))
            dropUnlinked(done.key);
        if (nearestDistance(done.key) > keep || !world::linkChunk(world, std::move(done.chunk))) {
            settle(done.key, false);
            continue;
        }
        known.insert(done.key);
        ++linkedCount;
        first = false;
        settle(done.key, true);
    }
    for (Finished& done : later) ready.push_back(std::move(done));
}

void ChunkStreamer::adoptUnknown() {
    if (world.chunks().size() == known.size()) return;
    // Chunks made outside the loaders (the start area, a chunk that light or an edit reached first):
    // their light has not crossed their seams yet.
    std::vector<ChunkKey> unknown;
    for (const auto& entry : world.chunks())
        if (!known.count(entry.first) && !(ask && entry.second->meshing)) unknown.push_back(entry.first);
    if (ask) {
        // Another game is the source: nothing made here holds its cells (light that spilled over the
        // border made these as air). They go, and are asked for like any missing chunk.
        for (ChunkKey key : unknown) dropUnlinked(key);
        return;
    }
    for (ChunkKey key : unknown) {
        known.insert(key);
        world::spreadAcrossSeams(world, key.cx, key.cz);
        for (int dz = -1; dz <= 1; ++dz)
            for (int dx = -1; dx <= 1; ++dx)
                if (Chunk* n = world.findChunk(key.cx + dx, key.cz + dz)) n->dirty = true;
    }
}

void ChunkStreamer::dropUnlinked(ChunkKey key) {
    std::shared_ptr<Chunk> chunk = world.removeChunk(key.cx, key.cz);
    wantedCursor.clear(); // it may lie in a centre's area
    if (onDropped) onDropped(key);
    pool->enqueue([leaving = std::move(chunk)]() mutable { leaving.reset(); });
}

// --- Asking for missing chunks ---

void ChunkStreamer::submitMissing() {
    const size_t wanted = ringOrder.size();
    auto keyAt = [this](ChunkKey centre, size_t index) {
        return ChunkKey{centre.cx + ringOrder[index].cx, centre.cz + ringOrder[index].cz};
    };
    // Beyond the world's border nothing is loaded, generated or asked for: it counts as settled.
    auto settled = [this](ChunkKey key) {
        return world.findChunk(key.cx, key.cz) || failed.count(key) || !world::chunkInsideLimits(key);
    };
    // Forget the cursors of centres that are gone, move each centre's past what is there now.
    for (auto it = wantedCursor.begin(); it != wantedCursor.end();)
        it = std::find(centres.begin(), centres.end(), it->first) == centres.end() ? wantedCursor.erase(it)
                                                                                   : std::next(it);
    std::vector<size_t> cursor(centres.size());
    for (size_t i = 0; i < centres.size(); ++i) {
        size_t& at = wantedCursor[centres[i]];
        while (at < wanted && settled(keyAt(centres[i], at))) ++at;
        cursor[i] = at;
    }
    // Ring by ring around every centre at once, so no centre waits for another's whole area, from each
    // centre's cursor on, until the loaders (or the asks) are full.
    const size_t maxLoads = ask ? maxAsked : loadsInFlightLimit();
    missingCount = 0;
    bool full = false;
    for (size_t step = 0; !full; ++step) {
        bool any = false;
        for (size_t i = 0; i < centres.size() && !full; ++i) {
            const size_t index = cursor[i] + step;
            if (index >= wanted) continue;
            any = true;
            const ChunkKey key = keyAt(centres[i], index);
            if (settled(key) || loading.count(key)) continue;
            auto pending = writing.find(key);
            if (pending != writing.end() && pending->second.ticket != 0) {
                // Left a moment ago, its write not yet confirmed: the cells in memory are the newest.
                // (Should that write fail, the save reports mark the loaded chunk changed again.)
                std::shared_ptr<Chunk> chunk = std::move(pending->second.chunk);
                writing.erase(pending);
                if (world::linkChunk(world, std::move(chunk))) known.insert(key);
                continue;
            }
            if (pending != writing.end()) {
                ++missingCount; // its file is being written; it is loaded once that is done
                continue;
            }
            if (loading.size() >= maxLoads) {
                full = true;
                break;
            }
            if (ask) {
                if (!ask(key)) {
                    ++missingCount;
                    full = true; // cannot ask now: the rest waits too
                    break;
                }
                asked[key] = std::chrono::steady_clock::now();
            } else {
                startLoad(key, fill);
            }
            loading.insert(key);
        }
        if (!any) break;
    }
    if (!full) return;
    // What lies beyond the scan is counted without a look: at most that many are still to be handed out.
    for (size_t i = 0; i < centres.size(); ++i) missingCount += wanted - std::min(wanted, cursor[i]);
    missingCount = missingCount > loading.size() ? missingCount - loading.size() : 0;
}

double ChunkStreamer::linkBudget() const {
    return std::clamp(LINK_SHARE * updateInterval, MIN_LINK_SECONDS, MAX_LINK_SECONDS);
}

size_t ChunkStreamer::loadsInFlightLimit() const {
    const double perLoader = std::ceil(updateInterval / std::max(meanLoadSeconds, 1e-6)) + 1.0;
    return loaderCount * std::clamp(size_t(std::min(perLoader, 1e6)), LOADS_PER_LOADER, MAX_LOADS_PER_LOADER);
}

void ChunkStreamer::giveUpStaleAsks() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<ChunkKey> stale;
    for (const auto& [key, at] : asked)
        if (nearestDistance(key) > distance + 1 || now - at > answerTimeout) stale.push_back(key);
    for (ChunkKey key : stale) {
        asked.erase(key);
        loading.erase(key);
        settle(key, false);
    }
}

bool ChunkStreamer::deliver(ChunkKey key, ChunkFill make) {
    if (!asked.erase(key)) return false;
    startLoad(key, std::move(make));
    return true;
}

void ChunkStreamer::startLoad(ChunkKey key, ChunkFill make) {
    pool->enqueue([this, key, make = std::move(make)] {
        // Loading and generating is background work: when cores are short, the main thread's frame
        // goes first (generating terrain keeps a loader busy for half a millisecond a chunk).
        static thread_local bool lowered = false;
        if (!lowered) {
            os::lowerThisThreadPriority();
            lowered = true;
        }
        const auto start = std::chrono::steady_clock::now();
        std::shared_ptr<Chunk> chunk;
        try {
            chunk = std::make_shared<Chunk>(key.cx, key.cz);
            if (make && make(key.cx, key.cz, *chunk)) {
                chunk->recount();
                chunk->unsaved = false;
                chunk->loadedFromFile = true;
                chunk->hasFile = true;
            }
            chunk->dirty = true;
        } catch (const std::exception& e) {
            // Never replaced by generated ground: a file that exists but cannot be read stays as it is.
            spdlog::error("[stream] chunk {}, {} could not be loaded: {}", key.cx, key.cz, e.what());
            chunk.reset();
        }
        const float seconds = std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
        std::lock_guard<std::mutex> lock(doneMutex);
        doneLoads.push_back({key, std::move(chunk), false, seconds});
    });
}

bool ChunkStreamer::loadNow(int32_t cx, int32_t cz, Chunk& chunk) {
    ChunkKey key{cx, cz};
    auto pending = writing.find(key);
    if (pending != writing.end() && pending->second.ticket != 0) {
        // Its cells are still here, newer than its file may be.
        chunk.blocks.copyFrom(pending->second.chunk->blocks);
        chunk.recount();
        chunk.unsaved = true;
        writing.erase(pending);
        return false;
    }
    if (pending != writing.end()) {
        // Its file is being written: read it once it is whole. A failed write leaves the file behind
        // the cells, so those come from the chunk the job still holds. (Called inside light and edit
        // operations: nothing here may start another one.)
        pending->second.job.wait();
        std::shared_ptr<Chunk> unwritten;
        {
            std::lock_guard<std::mutex> lock(doneMutex);
            for (auto it = doneWrites.begin(); it != doneWrites.end(); ++it) {
                if (!(it->key == key)) continue;
                unwritten = std::move(it->chunk);
                doneWrites.erase(it);
                break;
            }
        }
        writing.erase(pending);
        if (unwritten) {
            spdlog::error("[stream] chunk {}, {} could not be written; it stays loaded", cx, cz);
            pinned.insert(key);
            chunk.blocks.copyFrom(unwritten->blocks);
            chunk.recount();
            chunk.unsaved = true;
            return false;
        }
    }
    return fill && fill(cx, cz, chunk);
}

size_t ChunkStreamer::finishWrites() {
    size_t failures = pinned.size();
    for (;;) {
        auto it =
            std::find_if(writing.begin(), writing.end(), [](const auto& w) { return w.second.job.valid(); });
        if (it == writing.end()) break;
        it->second.job.wait();
        takeFinished();
    }
    return pinned.size() - failures;
}

void ChunkStreamer::replaceStartAreaRim(const world::WorldGenerator& generator) {
    wantedCursor.clear();
    for (int32_t cz = -4; cz <= 4; ++cz) {
        for (int32_t cx = -4; cx <= 4; ++cx) {
            if (cx > -4 && cx < 4 && cz > -4 && cz < 4) continue;
            Chunk* rim = world.findChunk(cx, cz);
            if (rim && rim->loadedFromFile) continue;
            world.removeChunk(cx, cz);
            known.erase(ChunkKey{cx, cz});
            auto chunk = std::make_shared<Chunk>(cx, cz);
            generator.generate(*chunk);
            // Part of the start-up world, which the first save writes whole, like the area itself.
            chunk->unsaved = true;
            if (world::linkChunk(world, std::move(chunk))) known.insert(ChunkKey{cx, cz});
        }
    }
}

StreamCounts ChunkStreamer::counts() const {
    StreamCounts c;
    c.loaded = world.chunks().size();
    c.queued = missingCount;
    c.generating = loading.size();
    c.writing = writing.size();
    return c;
}

bool ChunkStreamer::areaLoaded(ChunkKey centre, int radius) const {
    for (int32_t dz = -radius; dz <= radius; ++dz)
        for (int32_t dx = -radius; dx <= radius; ++dx)
            if (!world.findChunk(centre.cx + dx, centre.cz + dz)) return false;
    return true;
}

} // namespace stream
