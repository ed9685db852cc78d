// Chunk streaming through the real world and pipeline without a window: the area follows the player,
// walking far and back keeps every edit (also across a restart), nothing is dropped while it is not
// safe, the player is held at the border of what is loaded, several centres each keep their area, and
// another game can be the source. Main thread plus the pools' workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/stream/chunk_streamer.h"
#include "core/stream/headless_world.h"
#include "core/stream/mesh_pipeline.h"
#include "world/block_registry.h"
#include "world/chunk_stream.h"

using stream::HeadlessWorld;
using stream::HeadlessWorldOptions;
using world::Block;
using world::Chunk;
using world::ChunkKey;

namespace {

void loadBuiltInTable() {
    testing::internal::CaptureStdout();
    world::BlockRegistry::instance().reset();
    world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
    testing::internal::GetCapturedStdout();
}

// Chunk files in memory, shared by the loader workers and the main thread. Records a read or write
// of a chunk that overlaps a write of the same chunk, and can hold writes back or fail them.
class MemoryStore {
  public:
    stream::ChunkFill fill() {
        return [this](int32_t cx, int32_t cz, Chunk& chunk) {
            std::unique_lock<std::mutex> lock(mutex);
            if (writing.count({cx, cz})) ++overlaps;
            auto it = files.find({cx, cz});
            if (it == files.end()) {
                lock.unlock();
                world::generateFlatChunk(chunk);
                return false;
            }
            chunk.blocks.copyFrom(it->second.data());
            ++reads;
            return true;
        };
    }
    stream::ChunkWriter writer() {
        return [this](int32_t cx, int32_t cz, const Chunk& chunk) {
            std::unique_lock<std::mutex> lock(mutex);
            if (!writing.insert({cx, cz}).second) ++overlaps;
            released.wait(lock, [this] { return !holdWrites; });
            writing.erase({cx, cz});
            if (failWrites) {
                ++failedWrites;
                return false;
            }
            std::vector<world::Block>& file = files[{cx, cz}];
            file.resize(world::CHUNK_VOLUME);
            chunk.blocks.copyTo(file.data());
            return true;
        };
    }
    void hold(bool on) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            holdWrites = on;
        }
        released.notify_all();
    }
    bool isWriting(ChunkKey key) {
        std::lock_guard<std::mutex> lock(mutex);
        return writing.count({key.cx, key.cz}) != 0;
    }
    int failedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return failedWrites;
    }
    bool has(ChunkKey key) {
        std::lock_guard<std::mutex> lock(mutex);
        return files.count({key.cx, key.cz}) != 0;
    }

    std::mutex mutex;
    std::condition_variable released;
    std::map<std::pair<int32_t, int32_t>, std::vector<Block>> files;
    std::set<std::pair<int32_t, int32_t>> writing;
    bool holdWrites = false;
    bool failWrites = false;
    int failedWrites = 0;
    int overlaps = 0;
    int reads = 0;
};

HeadlessWorldOptions optionsFor(MemoryStore& store, int viewDistance) {
    HeadlessWorldOptions options;
    options.viewDistance = viewDistance;
    options.fill = store.fill();
    options.writer = store.writer();
    return options;
}

// How long the workers may take to bring about what a test waits for before the test fails.
constexpr auto WAIT_LIMIT = std::chrono::seconds(60);

// Repeats `step` until `done` holds; false once WAIT_LIMIT has passed without it.
template <typename Step, typename Pred> [[nodiscard]] bool repeatUntil(Step step, Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    for (;;) {
        step();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
}

// Runs frames for the player at `feet` until `done` holds (the workers finish meanwhile).
template <typename Pred> [[nodiscard]] bool frameUntil(HeadlessWorld& run, glm::vec3 feet, Pred done) {
    return repeatUntil([&] { run.frame(feet); }, done);
}

class ChunkStreamerTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { loadBuiltInTable(); }
};

TEST_F(ChunkStreamerTest, HoldAtTheBorderOfWhatIsLoaded) {
    world::World w;
    for (int32_t cx = 0; cx <= 1; ++cx) world::linkChunk(w, std::make_shared<Chunk>(cx, 0));
    struct Case {
        const char* name;
        glm::vec3 from, to, expected;
    };
    const Case cases[] = {
        {"inside", {8, 61, 8}, {9, 60, 9}, {9, 60, 9}},
        {"across a loaded seam", {15.9f, 61, 8}, {16.1f, 61, 8}, {16.1f, 61, 8}},
        {"into a missing chunk: held, falling goes on", {8, 61, 15.9f}, {8, 60, 16.2f}, {8, 60, 15.9f}},
        {"diagonal: slides along the border", {15.9f, 61, 15.9f}, {16.2f, 61, 16.2f}, {16.2f, 61, 15.9f}},
        {"west out of the area", {0.1f, 61, 8}, {-0.2f, 61, 8.5f}, {0.1f, 61, 8.5f}},
        {"own chunk missing: stays, no gravity", {40, 70, 8}, {41, 65, 8}, {40, 70, 8}},
    };
    for (const Case& c : cases) {
        glm::vec3 got = stream::holdAtLoadedBorder(w, c.from, c.to);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// Out 2,000 blocks east and back, with edits on the way: the loaded area stays bounded, no chunk is
// in memory and in a write at once, every edit is there on the way back and after a restart.
TEST_F(ChunkStreamerTest, WalkFarAndBackKeepsEveryEdit) {
    MemoryStore store;
    const int viewDistance = 3;
    const size_t bound = size_t(2 * viewDistance + 5) * size_t(2 * viewDistance + 5);
    std::map<std::tuple<int, int, int>, Block> edits;
    {
        HeadlessWorld run(optionsFor(store, viewDistance));
        glm::vec3 feet{8.0f, 61.0f, 8.0f};
        auto walkTo = [&](float targetX, bool editing) {
            int nextEdit = int(feet.x) + 37;
            for (int steps = 0; std::abs(feet.x - targetX) > 0.01f; ++steps) {
                ASSERT_LT(steps, 4000) << "held at " << feet.x << " on the way to " << targetX;
                // As fast as the world allows: on once the chunks around the player are there.
                ASSERT_TRUE(frameUntil(
                    run, feet, [&] { return run.streamer->areaLoaded(stream::chunkOfPosition(feet), 1); }));
                float step = std::clamp(targetX - feet.x, -6.0f, 6.0f);
                feet = stream::holdAtLoadedBorder(run.world, feet, feet + glm::vec3(step, 0.0f, 0.0f));
                run.frame(feet);
                ASSERT_LE(run.world.chunks().size(), bound);
                ASSERT_NE(
                    run.world.findChunk(stream::chunkOfPosition(feet).cx, stream::chunkOfPosition(feet).cz),
                    nullptr);
                for (const auto& entry : run.world.chunks()) ASSERT_FALSE(store.isWriting(entry.first));
                if (editing && int(feet.x) >= nextEdit) {
                    // A light source, a dug hole and a pillar, some on chunk borders.
                    int x = int(feet.x), z = (nextEdit / 37) % 2 == 0 ? 15 : 3;
                    const std::pair<glm::ivec3, Block> placed[] = {{{x, 61, z}, Block{89, 0, 0}},
                                                                   {{x, 60, z + 1}, Block{}},
                                                                   {{x + 1, 62, z}, Block{4, 0, 0}}};
                    for (const auto& [p, block] : placed) {
                        run.world.setBlock(p, block);
                        edits[{p.x, p.y, p.z}] = block;
                    }
                    nextEdit += 37;
                }
                // On the way back each edit is checked as soon as its chunk is loaded again.
                if (!editing)
                    for (const auto& [p, block] : edits)
                        if (run.world.findChunk(world::chunkCoord(std::get<0>(p)),
                                                world::chunkCoord(std::get<2>(p)))) {
                            ASSERT_EQ(run.world.getBlock(std::get<0>(p), std::get<1>(p), std::get<2>(p)).id,
                                      block.id)
                                << "edit at x " << std::get<0>(p);
                        }
            }
        };
        walkTo(2000.0f, true);
        ASSERT_GE(edits.size(), 150u);
        walkTo(8.0f, false);
        ASSERT_TRUE(frameUntil(run, feet, [&] {
            return run.streamer->areaLoaded(stream::chunkOfPosition(feet), viewDistance + 1);
        }));
        EXPECT_LE(run.world.chunks().size(), bound);
        EXPECT_GE(run.streamer->linkedTotal(), size_t(2 * 2000 / 16))
            << "at least a chunk per step of the way";
        EXPECT_TRUE(run.saveAll());
    }
    EXPECT_EQ(store.overlaps, 0) << "no chunk read or written while its write ran";
    // Only what changed was written: the start area and its rim (the first save's), and the chunks the
    // edits went into; the ground walked over is generated again when it is needed.
    std::set<std::pair<int32_t, int32_t>> expected;
    for (int32_t cx = -4; cx <= 4; ++cx)
        for (int32_t cz = -4; cz <= 4; ++cz) expected.insert({cx, cz});
    for (const auto& [p, block] : edits)
        expected.insert({world::chunkCoord(std::get<0>(p)), world::chunkCoord(std::get<2>(p))});
    std::set<std::pair<int32_t, int32_t>> written;
    for (const auto& entry : store.files) written.insert(entry.first);
    EXPECT_EQ(written, expected);
    const auto filesBefore = store.files;
    // A restart: every edit comes back from its file.
    HeadlessWorld restarted(optionsFor(store, viewDistance));
    restarted.world.getOrCreateChunk(world::chunkCoord(2000 + 16 * 10), 0);
    for (const auto& [p, block] : edits) {
        auto [x, y, z] = p;
        restarted.world.getOrCreateChunk(world::chunkCoord(x), world::chunkCoord(z));
        EXPECT_EQ(restarted.world.getBlock(x, y, z).id, block.id) << "edit at " << x << "," << y << "," << z;
    }
    EXPECT_EQ(restarted.world.getBlock(2000 + 16 * 10, 60, 8).id, 2) << "unvisited ground is generated";
    // A session without edits leaves the files as they were.
    ASSERT_TRUE(frameUntil(restarted, {8.0f, 61.0f, 8.0f}, [&] {
        return restarted.streamer->areaLoaded({0, 0}, viewDistance + 1);
    }));
    EXPECT_TRUE(restarted.saveAll());
    EXPECT_TRUE(store.files == filesBefore) << "a session without edits changed or added files";
}

// A chunk leaves only when it is safe: not while its mesh is in flight, not before its changed cells
// are on disk (a failed write keeps it loaded), and it is not loaded again while its write runs.
TEST_F(ChunkStreamerTest, NothingIsDroppedBeforeItIsSafe) {
    MemoryStore store;
    HeadlessWorldOptions options = optionsFor(store, 2);
    options.startArea = false;
    HeadlessWorld run(options);
    const glm::vec3 home{8.0f, 61.0f, 8.0f}, away{8.0f + 16.0f * 40.0f, 61.0f, 8.0f};
    ASSERT_TRUE(frameUntil(run, home, [&] {
        return run.streamer->areaLoaded({0, 0}, 2) && run.meshed({0, 0});
    }));
    run.world.setBlock({5, 61, 5}, Block{4, 0, 0});
    Chunk* edited = run.world.findChunk(0, 0);
    edited->meshing = true; // as if a mesh job were still running

    store.hold(true);
    for (int i = 0; i < 3; ++i) run.frame(away);
    EXPECT_EQ(run.world.findChunk(0, 0), edited) << "stays while its mesh is in flight";
    edited->meshing = false;
    edited->dirty = false;
    run.frame(away);
    EXPECT_EQ(run.world.findChunk(0, 0), nullptr);
    EXPECT_FALSE(store.has({0, 0}));
    EXPECT_EQ(run.streamer->counts().writing, 1u);
    // Back home while the write is held: the chunk is not read from its (old) file meanwhile.
    for (int i = 0; i < 5; ++i) run.frame(home);
    EXPECT_EQ(run.world.findChunk(0, 0), nullptr);
    store.hold(false);
    ASSERT_TRUE(frameUntil(run, home, [&] { return run.world.findChunk(0, 0) != nullptr; }));
    EXPECT_EQ(run.world.getBlock(5, 61, 5).id, 4);
    EXPECT_EQ(store.overlaps, 0);

    // A write that fails: the chunk comes back into the map and stays.
    run.world.setBlock({6, 61, 6}, Block{5, 0, 0});
    store.failWrites = true;
    // Until the chunk's own write has failed and been settled (its mesh may still run when the first
    // frames away begin, so it can leave after its neighbours).
    ASSERT_TRUE(frameUntil(run, away, [&] {
        return store.failedCount() > 0 && run.streamer->counts().writing == 0 && !run.world.findChunk(1, 1);
    }));
    EXPECT_EQ(run.streamer->finishWrites(), 0u) << "already settled";
    ASSERT_NE(run.world.findChunk(0, 0), nullptr);
    EXPECT_EQ(run.world.getBlock(6, 61, 6).id, 5);
    for (int i = 0; i < 3; ++i) run.frame(away);
    EXPECT_NE(run.world.findChunk(0, 0), nullptr) << "kept for the rest of the run";
}

// Changed chunks that leave can go to another writer (the game's save writer): the cells stay in memory
// until its report confirms them, a chunk needed again meanwhile comes back from memory, and a failed
// write brings the chunk back into the map for good.
TEST_F(ChunkStreamerTest, WritesHandedToAnotherWriterAreKeptUntilConfirmed) {
    MemoryStore store;
    HeadlessWorldOptions options = optionsFor(store, 2);
    options.startArea = false;
    HeadlessWorld run(options);
    std::vector<std::pair<ChunkKey, uint64_t>> submitted;
    run.streamer->setWriteSubmitter([&](ChunkKey key, const Chunk&) {
        submitted.push_back({key, submitted.size() + 1});
        return uint64_t(submitted.size());
    });
    const glm::vec3 home{8.0f, 61.0f, 8.0f}, away{8.0f + 16.0f * 40.0f, 61.0f, 8.0f};
    ASSERT_TRUE(frameUntil(run, home, [&] { return run.streamer->areaLoaded({0, 0}, 3); }));
    run.world.setBlock({5, 61, 5}, Block{4, 0, 0});
    run.world.setBlock({21, 61, 5}, Block{5, 0, 0});
    ASSERT_TRUE(
        frameUntil(run, away, [&] { return !run.world.findChunk(0, 0) && !run.world.findChunk(1, 0); }));
    ASSERT_EQ(submitted.size(), 2u) << "the two changed chunks, nothing else";
    EXPECT_EQ(run.streamer->counts().writing, 2u);
    EXPECT_EQ(store.files.size(), 0u) << "the loaders wrote nothing";

    // Back before any report: both come back from memory with their edits.
    ASSERT_TRUE(
        frameUntil(run, home, [&] { return run.world.findChunk(0, 0) && run.world.findChunk(1, 0); }));
    EXPECT_EQ(run.world.getBlock(5, 61, 5).id, 4);
    EXPECT_EQ(run.world.getBlock(21, 61, 5).id, 5);
    EXPECT_EQ(store.reads, 0);

    // Away again; this time the writer reports: one write failed, the other is confirmed.
    run.world.findChunk(0, 0)->unsaved = true;
    run.world.findChunk(1, 0)->unsaved = true;
    ASSERT_TRUE(
        frameUntil(run, away, [&] { return !run.world.findChunk(0, 0) && !run.world.findChunk(1, 0); }));
    ASSERT_EQ(submitted.size(), 4u);
    ChunkKey failedKey = submitted[2].first, writtenKey = submitted[3].first;
    run.streamer->settleWrites(submitted.back().second, {failedKey});
    EXPECT_EQ(run.streamer->counts().writing, 0u);
    ASSERT_NE(run.world.findChunk(failedKey.cx, failedKey.cz), nullptr) << "a failed write brings it back";
    EXPECT_TRUE(run.world.findChunk(failedKey.cx, failedKey.cz)->unsaved);
    EXPECT_EQ(run.world.findChunk(writtenKey.cx, writtenKey.cz), nullptr);
    for (int i = 0; i < 3; ++i) run.frame(away);
    EXPECT_NE(run.world.findChunk(failedKey.cx, failedKey.cz), nullptr) << "and it stays";

    // A writer that takes nothing (a joiner keeps no files): the chunk is simply dropped.
    run.streamer->setWriteSubmitter([](ChunkKey, const Chunk&) { return uint64_t(0); });
    ASSERT_TRUE(frameUntil(run, home, [&] { return run.streamer->areaLoaded({0, 0}, 3); }));
    run.world.setBlock({40, 61, 40}, Block{4, 0, 0});
    ASSERT_TRUE(frameUntil(run, away, [&] { return !run.world.findChunk(2, 2); }));
    EXPECT_EQ(run.streamer->counts().writing, 0u);
    ASSERT_TRUE(frameUntil(run, home, [&] { return run.world.findChunk(2, 2) != nullptr; }));
    EXPECT_EQ(run.world.getBlock(40, 61, 40).id, 0) << "generated afresh";
}

// Only a chunk whose four side neighbours are loaded is meshed, nearest to the player first, and no
// more jobs than the bound are in flight. (A pool without workers keeps the jobs queued.)
TEST_F(ChunkStreamerTest, MeshingWaitsForSideNeighboursNearestFirst) {
    world::World w;
    for (int32_t cz = -2; cz <= 2; ++cz)
        for (int32_t cx = -2; cx <= 3; ++cx) {
            auto chunk = std::make_shared<Chunk>(cx, cz);
            world::generateFlatChunk(*chunk);
            world::linkChunk(w, chunk);
        }
    w.removeChunk(1, 0); // (0, 0), (2, 0), (1, 1) and (1, -1) lose a side neighbour
    std::mutex resultMutex;
    std::deque<stream::MeshResult> results;
    {
        utils::ThreadPool idle(0);
        auto meshingKeys = [&] {
            std::set<std::pair<int, int>> keys;
            for (const auto& [key, chunk] : w.chunks())
                if (chunk->meshing) keys.insert({key.cx, key.cz});
            return keys;
        };
        const ChunkKey centre{1, 0};
        EXPECT_EQ(stream::dispatchNearestMeshJobs(w, idle, resultMutex, results, centre, 2, 4), 4u);
        EXPECT_EQ(meshingKeys(), (std::set<std::pair<int, int>>{{0, 1}, {2, 1}, {0, -1}, {2, -1}}))
            << "the eligible chunks of ring 1 around the player";
        EXPECT_EQ(stream::dispatchNearestMeshJobs(w, idle, resultMutex, results, centre, 2, 4), 0u)
            << "bound reached";
        for (const auto& [key, chunk] : w.chunks()) {
            chunk->meshing = false;
            chunk->dirty = true;
        }
        stream::dispatchNearestMeshJobs(w, idle, resultMutex, results, centre, 2, 1000);
        for (const auto& [key, chunk] : w.chunks()) {
            bool sides = w.findChunk(key.cx + 1, key.cz) && w.findChunk(key.cx - 1, key.cz) &&
                         w.findChunk(key.cx, key.cz + 1) && w.findChunk(key.cx, key.cz - 1);
            EXPECT_EQ(chunk->meshing, sides && world::chunkDistance(key, centre) <= 2)
                << key.cx << "," << key.cz;
        }
    }
}

// The loaded area follows the player: after settling, exactly the square within the view distance and
// the ring around it (the side neighbours of the edge) are loaded, the square is meshed, the counts add up.
TEST_F(ChunkStreamerTest, AreaFollowsThePlayerAndCountsAddUp) {
    MemoryStore store;
    HeadlessWorld run(optionsFor(store, 4));
    const glm::vec3 feet{8.0f + 16.0f * 30.0f, 61.0f, 8.0f - 16.0f * 12.0f};
    const ChunkKey centre = stream::chunkOfPosition(feet);
    auto allMeshed = [&] {
        for (int dz = -4; dz <= 4; ++dz)
            for (int dx = -4; dx <= 4; ++dx)
                if (!run.meshed({centre.cx + dx, centre.cz + dz})) return false;
        stream::StreamCounts c = run.streamer->counts();
        return run.meshesInFlight() == 0 && c.queued == 0 && c.generating == 0 && c.writing == 0;
    };
    ASSERT_TRUE(frameUntil(run, feet, allMeshed));
    stream::StreamCounts counts = run.streamer->counts();
    EXPECT_EQ(counts.queued, 0u);
    EXPECT_EQ(counts.generating, 0u);
    EXPECT_EQ(counts.loaded, run.world.chunks().size());
    for (const auto& entry : run.world.chunks())
        EXPECT_LE(world::chunkDistance(entry.first, centre), 4 + stream::UNLOAD_MARGIN);
    EXPECT_EQ(run.world.chunks().size(), 121u)
        << "the view square and one ring; the start area is far behind";
    // Unchanged generated ground is never written; the start area and its rim, made at start-up, were.
    EXPECT_EQ(store.files.size(), 81u);
    for (const auto& entry : store.files)
        EXPECT_TRUE(std::abs(entry.first.first) <= 4 && std::abs(entry.first.second) <= 4);
}

// A host keeps the world loaded around each of its players: every centre gets its view, a chunk goes
// only when it is far from all of them.
TEST_F(ChunkStreamerTest, SeveralCentresEachKeepTheirArea) {
    world::World w;
    stream::ChunkStreamer streamer(
        w, 1,
        [](int32_t, int32_t, Chunk& chunk) {
            world::generateFlatChunk(chunk);
            return false;
        },
        nullptr);
    streamer.setViewDistance(2);
    const ChunkKey a{0, 0}, b{20, 0}, c{40, 0};
    auto updateUntil = [&](std::vector<ChunkKey> centres, auto done) {
        return repeatUntil([&] { streamer.update(centres); }, done);
    };
    ASSERT_TRUE(updateUntil({a, b}, [&] { return streamer.areaLoaded(a, 3) && streamer.areaLoaded(b, 3); }));
    EXPECT_EQ(w.chunks().size(), 2u * 49u) << "each centre's view and one ring, nothing between";
    // b walks on to c: its old area goes, a's stays whole.
    ASSERT_TRUE(updateUntil({a, c}, [&] { return streamer.areaLoaded(c, 3) && !w.findChunk(b.cx, b.cz); }));
    EXPECT_TRUE(streamer.areaLoaded(a, 3));
    for (const auto& entry : w.chunks())
        EXPECT_LE(std::min(world::chunkDistance(entry.first, a), world::chunkDistance(entry.first, c)),
                  2 + stream::UNLOAD_MARGIN);
}

// A host's streamer: what only the other centres (its joiners) need is linked within the least budget
// of each update, while the player's own area takes the frame's share; both areas fill. (How soon the
// own area fills depends on the build's speed: a sanitizer's links each take more than the share.) Every
// chunk here costs a flood of light to link once its neighbours are in (lit and dark air in a checkerboard),
// a few times that least budget, and the long frames' share would take several of them at once.
TEST_F(ChunkStreamerTest, WhatOnlyTheOtherCentresNeedIsLinkedWithinTheLeastBudget) {
    world::World w;
    stream::ChunkStreamer streamer(
        w, 2,
        [](int32_t cx, int32_t cz, Chunk& chunk) {
            if ((cx + cz) % 2 == 0)
                for (int i = 0; i < world::CHUNK_VOLUME; ++i)
                    chunk.blocks.writableCell(size_t(i)).light = 0xF0;
            return false;
        },
        nullptr);
    streamer.setViewDistance(2);
    const ChunkKey own{0, 0}, other{20, 0};
    size_t updatesOther = 0;
    ASSERT_TRUE(repeatUntil(
        [&] {
            updatesOther += !streamer.areaLoaded(other, 3);
            streamer.update({own, other});
            std::this_thread::sleep_for(std::chrono::milliseconds(40)); // the loaders finish meanwhile
        },
        [&] { return streamer.areaLoaded(own, 3) && streamer.areaLoaded(other, 3); }));
    EXPECT_GE(updatesOther, 16u) << "the other area's 49 chunks, a few per update";
    EXPECT_EQ(w.chunks().size(), 2u * 49u);
}

// A joined game's streamer: the host is asked nearest first within a bound, its answers are made on the
// loaders and linked, what walks out of range is given up, what light made as air is replaced, and
// nothing that leaves is written.
TEST_F(ChunkStreamerTest, AnotherGameAsTheSource) {
    world::World w;
    stream::ChunkStreamer streamer(w, 1, nullptr, nullptr);
    streamer.setViewDistance(2);
    std::vector<ChunkKey> asked;
    std::map<std::pair<int32_t, int32_t>, bool> settled;
    streamer.setRemoteSource(
        [&](ChunkKey key) {
            asked.push_back(key);
            return true;
        },
        [&](ChunkKey key, bool linked) {
            settled[{key.cx, key.cz}] = linked;
        },
        5);
    const ChunkKey centre{0, 0};
    streamer.update(centre);
    ASSERT_EQ(asked.size(), 5u) << "no more unanswered than the bound";
    EXPECT_EQ(asked.front(), centre) << "nearest first";
    for (size_t i = 1; i < asked.size(); ++i)
        EXPECT_LE(world::chunkDistance(asked[i - 1], centre), world::chunkDistance(asked[i], centre));
    streamer.update(centre);
    EXPECT_EQ(asked.size(), 5u) << "nothing is asked twice";

    // The answers: stone marks which chunk is which.
    auto answer = [&](ChunkKey key) {
        return streamer.deliver(key, [](int32_t cx, int32_t cz, Chunk& chunk) {
            world::generateFlatChunk(chunk);
            chunk.setBlock(cx & 15, 61, cz & 15, Block{1, 0, 0});
            return true;
        });
    };
    for (ChunkKey key : asked) EXPECT_TRUE(answer(key));
    EXPECT_FALSE(answer({7, 7})) << "never asked for";
    ASSERT_TRUE(repeatUntil([&] { streamer.update(centre); }, [&] { return settled.size() == 5; }));
    for (ChunkKey key : std::vector<ChunkKey>(asked.begin(), asked.begin() + 5)) {
        EXPECT_TRUE(settled[std::make_pair(key.cx, key.cz)]) << key.cx << "," << key.cz;
        EXPECT_EQ(w.getBlock(key.cx * 16 + (key.cx & 15), 61, key.cz * 16 + (key.cz & 15)).id, 1);
    }
    EXPECT_EQ(asked.size(), 10u) << "answered: the next five are asked";

    // Light that spilled over the border made a chunk of air: it goes, and is asked for.
    const ChunkKey spilled = asked.back() == ChunkKey{2, 2} ? ChunkKey{-2, -2} : ChunkKey{2, 2};
    ASSERT_EQ(w.findChunk(spilled.cx, spilled.cz), nullptr);
    w.getOrCreateChunk(spilled.cx, spilled.cz);
    streamer.update(centre);
    EXPECT_EQ(w.findChunk(spilled.cx, spilled.cz), nullptr);

    // Walking away gives up what was asked and not answered, and drops what was linked (an edited chunk
    // too) without writing it.
    w.setBlock(0, 70, 0, Block{1, 0, 0});
    ASSERT_TRUE(w.findChunk(0, 0)->unsaved);
    const ChunkKey away{30, 0};
    const std::vector<ChunkKey> open(asked.begin() + 5, asked.begin() + 10);
    streamer.update(away);
    for (ChunkKey key : open) {
        EXPECT_FALSE(settled.at({key.cx, key.cz})) << "given up " << key.cx << "," << key.cz;
        EXPECT_FALSE(answer(key)) << "a late answer is not taken";
    }
    EXPECT_EQ(w.findChunk(0, 0), nullptr);
    EXPECT_EQ(streamer.counts().writing, 0u);
    ASSERT_GT(asked.size(), 10u);
    EXPECT_EQ(asked[10], away) << "and asks around where it is now";
}

} // namespace
