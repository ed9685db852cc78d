// Tests of the meshing pipeline with a real thread pool: the per-chunk state table (dirty, meshing),
// empty results, completion order and moved vertex lists. The test body is the main thread; results
// are awaited by polling the queue with a bounded timeout.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/stream/mesh_pipeline.h"
#include "reference/mesher.h"
#include "world/block_registry.h"

using world::Block;
using world::ChunkKey;
using world::ChunkVertex;

namespace {

struct Upload {
    ChunkKey key;
    world::VertexList vertices;
};

class MeshPipelineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The logging registry is built on first use, behind a guard inside the uninstrumented spdlog
        // library. Built here, on this thread before any job runs, ThreadSanitizer sees it ordered
        // before a job's log line; built by the pipeline's first line while a job already logs, it
        // would report the two first uses as a race.
        spdlog::default_logger();
        world::BlockRegistry::instance().reset();
        world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
    }

    size_t dispatch() { return stream::dispatchMeshJobs(w, pool, resultMutex, results); }
    size_t queued() {
        std::lock_guard<std::mutex> lock(resultMutex);
        return results.size();
    }
    // Waits (bounded) until `count` results are queued.
    bool waitForResults(size_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (queued() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    size_t drain() {
        return stream::drainMeshResults(w, resultMutex, results,
                                        [this](ChunkKey key, world::VertexList&& v, world::VertexList&&) {
                                            uploads.push_back({key, std::move(v)});
                                        });
    }
    static bool sameBytes(std::span<const ChunkVertex> a, std::span<const ChunkVertex> b) {
        return a.size() == b.size() &&
               (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(ChunkVertex)) == 0);
    }

    // The pool is declared after what its jobs use, so it is joined first.
    world::World w;
    std::mutex resultMutex;
    std::deque<stream::MeshResult> results;
    std::vector<Upload> uploads;
    utils::ThreadPool pool{4};
};

TEST_F(MeshPipelineTest, ChunkEditedTwiceBeforeDispatchIsMeshedOnce) {
    w.setBlockRaw(1, 5, 1, Block{1, 0, 0});
    w.setBlockRaw(2, 5, 1, Block{1, 0, 0});
    world::Chunk& chunk = *w.getOrCreateChunk(0, 0);
    ASSERT_EQ(w.chunks().size(), 1u);

    EXPECT_EQ(dispatch(), 1u);
    EXPECT_FALSE(chunk.dirty);
    EXPECT_TRUE(chunk.meshing);
    EXPECT_EQ(dispatch(), 0u); // in flight: not submitted again

    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(drain(), 1u);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].key, (ChunkKey{0, 0}));
    EXPECT_TRUE(sameBytes(uploads[0].vertices, reference::buildChunkMesh(chunk, w)));
    EXPECT_EQ(uploads[0].vertices.size(), 10u * 6);
    EXPECT_FALSE(chunk.dirty);
    EXPECT_FALSE(chunk.meshing);
    EXPECT_EQ(dispatch(), 0u); // clean
}

TEST_F(MeshPipelineTest, ChunkEditedWhileInFlightIsMeshedAgainAfterTheDrain) {
    w.setBlockRaw(1, 5, 1, Block{1, 0, 0});
    world::Chunk& chunk = *w.getOrCreateChunk(0, 0);
    std::vector<ChunkVertex> before = reference::buildChunkMesh(chunk, w);
    ASSERT_EQ(dispatch(), 1u);

    w.setBlockRaw(1, 6, 1, Block{1, 0, 0}); // the job meshes the cells as they were at dispatch
    EXPECT_TRUE(chunk.dirty);
    EXPECT_TRUE(chunk.meshing);
    EXPECT_EQ(dispatch(), 0u);

    ASSERT_TRUE(waitForResults(1));
    drain();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(sameBytes(uploads[0].vertices, before)); // the older mesh is shown first
    EXPECT_TRUE(chunk.dirty);
    EXPECT_FALSE(chunk.meshing);

    ASSERT_EQ(dispatch(), 1u);
    ASSERT_TRUE(waitForResults(1));
    drain();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_TRUE(sameBytes(uploads[1].vertices, reference::buildChunkMesh(chunk, w)));
    EXPECT_EQ(uploads[1].vertices.size(), 10u * 6);
    EXPECT_FALSE(chunk.dirty);
    EXPECT_FALSE(chunk.meshing);
}

TEST_F(MeshPipelineTest, EmptyResultIsUploadedAndClearsMeshing) {
    world::Chunk& chunk = *w.getOrCreateChunk(-7, 3);
    ASSERT_EQ(dispatch(), 1u);
    ASSERT_TRUE(waitForResults(1));
    drain();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].key, (ChunkKey{-7, 3}));
    EXPECT_TRUE(uploads[0].vertices.empty());
    EXPECT_FALSE(chunk.meshing);
    EXPECT_FALSE(chunk.dirty);
}

TEST_F(MeshPipelineTest, ResultsAreAppliedInCompletionOrderWithMovedLists) {
    w.generateStartArea();
    const size_t chunkCount = w.chunks().size();
    ASSERT_EQ(dispatch(), chunkCount);
    for (const auto& entry : w.chunks()) EXPECT_TRUE(entry.second->meshing);
    ASSERT_TRUE(waitForResults(chunkCount));

    // The order the jobs finished in, and where each list's storage lives.
    std::vector<ChunkKey> finished;
    std::vector<const ChunkVertex*> storage;
    {
        std::lock_guard<std::mutex> lock(resultMutex);
        for (const stream::MeshResult& r : results) {
            finished.push_back(r.key);
            storage.push_back(r.vertices.data());
        }
    }
    EXPECT_EQ(drain(), chunkCount);
    ASSERT_EQ(uploads.size(), chunkCount);
    for (size_t i = 0; i < chunkCount; ++i) {
        SCOPED_TRACE("result " + std::to_string(i));
        EXPECT_EQ(uploads[i].key, finished[i]);
        EXPECT_EQ(uploads[i].vertices.data(), storage[i]); // moved, not copied
        const world::Chunk& chunk = *w.findChunk(finished[i].cx, finished[i].cz);
        EXPECT_FALSE(chunk.meshing);
        EXPECT_TRUE(sameBytes(uploads[i].vertices, reference::buildChunkMesh(chunk, w)));
    }
    EXPECT_EQ(queued(), 0u);
}

// A drain whose budget is spent leaves the rest queued in completion order, still in flight, ahead of
// what finishes later; a dispatch whose time budget is spent after its first snapshot submits one job.
TEST_F(MeshPipelineTest, BudgetsLeaveTheRestForTheNextFrameInOrder) {
    w.generateStartArea();
    const size_t chunkCount = w.chunks().size();
    ASSERT_EQ(dispatch(), chunkCount);
    ASSERT_TRUE(waitForResults(chunkCount));
    std::vector<ChunkKey> finished;
    std::vector<size_t> bytes;
    {
        std::lock_guard<std::mutex> lock(resultMutex);
        for (const stream::MeshResult& r : results) {
            finished.push_back(r.key);
            bytes.push_back(r.vertices.size() * sizeof(ChunkVertex));
        }
    }
    // A byte budget of results 1 and 2: applied while what was handed over is below it.
    const size_t byteBudget = bytes[1] + bytes[2];
    size_t second = 0;
    for (size_t sum = 0; 1 + second < chunkCount && (second == 0 || sum < byteBudget); ++second)
        sum += bytes[1 + second];
    auto drainWith = [this](stream::UploadBudget budget) {
        return stream::drainMeshResults(
            w, resultMutex, results,
            [this](ChunkKey key, world::VertexList&& v, world::VertexList&&) {
                uploads.push_back({key, std::move(v)});
            },
            budget);
    };
    EXPECT_EQ(drainWith({0.0, SIZE_MAX}), 1u) << "a spent time budget still applies one";
    EXPECT_EQ(drainWith({1e9, byteBudget}), second) << "up to the byte budget";
    const size_t done = 1 + second;
    EXPECT_EQ(queued(), chunkCount - done);
    for (size_t i = done; i < chunkCount; ++i)
        EXPECT_TRUE(w.findChunk(finished[i].cx, finished[i].cz)->meshing);
    EXPECT_EQ(drainWith({}), chunkCount - done);
    ASSERT_EQ(uploads.size(), chunkCount);
    for (size_t i = 0; i < chunkCount; ++i) EXPECT_EQ(uploads[i].key, finished[i]) << "result " << i;

    for (const auto& entry : w.chunks()) entry.second->dirty = true;
    EXPECT_EQ(stream::dispatchNearestMeshJobs(w, pool, resultMutex, results, {0, 0}, 3, 1000, 0.0), 1u);
    EXPECT_TRUE(w.findChunk(0, 0)->meshing) << "the nearest";
    EXPECT_GT(stream::dispatchNearestMeshJobs(w, pool, resultMutex, results, {0, 0}, 3, 1000), 1u);
}

// The pacer keeps the workers fed across a frame: the longer frames take against the jobs, the more
// jobs in flight (within its bounds) and the larger the main thread's shares, never below the floor.
TEST(MeshPacer, PaceFollowsTheFrameAndTheJobs) {
    const size_t workers = 4, floor = 2 * workers + 2, cap = 32 * workers + 2;
    stream::MeshPacer pacer(workers);
    for (int i = 0; i < 100; ++i) pacer.noteJob(0.01);
    pacer.noteFrame(0.0005);
    EXPECT_EQ(pacer.maxInFlight(), floor) << "frames faster than a job";
    EXPECT_DOUBLE_EQ(pacer.dispatchSeconds(), 0.002) << "the floor";
    pacer.noteFrame(0.1);
    const size_t tenPerFrame = pacer.maxInFlight();
    EXPECT_GT(tenPerFrame, floor);
    EXPECT_LT(tenPerFrame, cap);
    for (int i = 0; i < 100; ++i) pacer.noteJob(0.0001);
    EXPECT_EQ(pacer.maxInFlight(), cap) << "a thousand jobs per worker and frame, bounded";
    EXPECT_GT(pacer.dispatchSeconds(), 0.002);
    EXPECT_GT(pacer.uploadBudget().seconds, 0.002);
    pacer.noteFrame(30.0); // a stall, not a frame rate
    EXPECT_LE(pacer.dispatchSeconds(), 0.06);
    EXPECT_LE(pacer.uploadBudget().seconds, 0.06);
    for (int i = 0; i < 100; ++i) pacer.noteJob(0.05);
    pacer.noteFrame(0.1);
    EXPECT_GE(pacer.maxInFlight(), floor);
    EXPECT_LE(pacer.maxInFlight(), 4 * workers) << "slow jobs: a few per worker and frame";
}

TEST(MeshPipelineNoWorkers, ChunksStayInFlightAndNothingIsDrained) {
    world::World w;
    std::mutex resultMutex;
    std::deque<stream::MeshResult> results;
    w.getOrCreateChunk(0, 0);
    {
        utils::ThreadPool pool(0);
        EXPECT_EQ(stream::dispatchMeshJobs(w, pool, resultMutex, results), 1u);
        EXPECT_EQ(stream::dispatchMeshJobs(w, pool, resultMutex, results), 0u);
    }
    size_t uploads = 0;
    EXPECT_EQ(
        stream::drainMeshResults(w, resultMutex, results,
                                 [&](ChunkKey, world::VertexList&&, world::VertexList&&) { ++uploads; }),
        0u);
    EXPECT_EQ(uploads, 0u);
    EXPECT_TRUE(w.findChunk(0, 0)->meshing);
}

} // namespace

TEST_F(MeshPipelineTest, AJobThatThrowsReturnsItsChunkToDirtyAndTheNextDispatchMeshesIt) {
    w.setBlockRaw(1, 5, 1, Block{1, 0, 0});
    world::Chunk& chunk = *w.getOrCreateChunk(0, 0);
    const stream::MeshBuilder failing = [](const world::MeshSnapshot&) -> world::VertexList {
        throw std::runtime_error("out of memory in the mesher");
    };
    ASSERT_EQ(stream::dispatchMeshJobs(w, pool, resultMutex, results, failing), 1u);
    ASSERT_TRUE(waitForResults(1));
    drain();
    EXPECT_TRUE(uploads.empty()); // nothing half-built reaches the GPU
    EXPECT_FALSE(chunk.meshing);
    EXPECT_TRUE(chunk.dirty);

    ASSERT_EQ(dispatch(), 1u);
    ASSERT_TRUE(waitForResults(1));
    drain();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(sameBytes(uploads[0].vertices, reference::buildChunkMesh(chunk, w)));
    EXPECT_FALSE(chunk.dirty);
}
