// The background save writer: a submit returns while the files are still being written, what is
// written is the copy taken at submit time, a save that comes while one is queued merges into it, every
// failure comes back in a report, and destruction writes what is still queued.
// Test main thread plus the writer's thread (ThreadSanitizer runs this file).
#include "save/save_writer.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "save/save_manager.h"
#include "temp_dir.h"

using world::Block;
using world::Chunk;
using world::ChunkKey;

namespace {

// The writer's files in memory; a write of a chunk in `failing` fails; a write can be held at a gate.
struct FakeDisk {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::pair<int, int>, std::vector<uint8_t>> chunks;
    std::map<std::pair<int, int>, int> writes;
    std::vector<save::PlayerData> players;
    std::set<std::pair<int, int>> failing;
    bool gateOpen = true;
    bool holding = false; // a write waits at the closed gate

    save::SaveWriter::ChunkWrite chunkWrite() {
        return [this](const save::ChunkCells& cells) {
            std::vector<uint8_t> bytes = cells.encode();
            std::unique_lock<std::mutex> lock(mutex);
            holding = true;
            changed.notify_all();
            changed.wait(lock, [this] { return gateOpen; });
            holding = false;
            auto key = std::make_pair(cells.key.cx, cells.key.cz);
            ++writes[key];
            if (failing.count(key)) return false;
            chunks[key] = std::move(bytes);
            return true;
        };
    }
    save::SaveWriter::PlayerWrite playerWrite() {
        return [this](const save::PlayerData& player) {
            std::lock_guard<std::mutex> lock(mutex);
            players.push_back(player);
            return true;
        };
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = false;
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            gateOpen = true;
        }
        changed.notify_all();
    }
    void waitHolding() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return holding; });
    }
};

void fillChunk(Chunk& chunk, uint16_t id) {
    for (int i = 0; i < world::CHUNK_VOLUME; ++i)
        chunk.blocks.writableCell(i) = Block{uint16_t(id + (i % 7 == 0)), uint8_t(i), 3};
}

save::SaveBatch batchOf(std::initializer_list<std::pair<ChunkKey, const Chunk*>> chunks, float playerX) {
    save::SaveBatch batch;
    for (const auto& [key, chunk] : chunks) batch.chunks.push_back(save::ChunkCells::copyOf(key, *chunk));
    batch.player =
        save::PlayerData{glm::vec3(playerX, 0, 0), glm::vec3(0, 0, -1), 0, 0, world::Inventory(36)};
    return batch;
}

} // namespace

TEST(ChunkCells, TheCopyEncodesToTheChunksOwnFileBytes) {
    struct Row {
        const char* name;
        void (*fill)(Chunk&);
    };
    const Row rows[] = {
        {"all air", [](Chunk&) {}},
        {"flat ground under lit air",
         [](Chunk& c) {
             c.fillLayers(0, 60, Block{1, 0, 0});
             c.fillLayers(61, 383, Block{0, 0xF0, 0});
         }},
        {"one odd cell in a uniform layer",
         [](Chunk& c) {
             c.fillLayers(0, 383, Block{0, 0xF0, 0});
             c.setBlock(15, 200, 15, Block{0, 0xF1, 0});
             c.setBlock(0, 383, 0, Block{5, 0, 2});
         }},
        {"air with varying light, and one state byte",
         [](Chunk& c) {
             for (int i = 0; i < world::CHUNK_VOLUME; ++i)
                 c.blocks.writableCell(i) = Block{0, uint8_t(i * 13), 0};
             c.blocks.writableCell(5000).state = 1;
         }},
        {"noise", [](Chunk& c) { fillChunk(c, 9); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Chunk chunk(-3, 7);
        row.fill(chunk);
        save::ChunkCells cells = save::ChunkCells::copyOf({-3, 7}, chunk, [](size_t, size_t) {
            return save::CellStorage{std::vector<Block>(5, Block{9, 9, 9}), std::vector<uint8_t>(3, 7)};
        });
        EXPECT_EQ(cells.encode(), save::SaveManager::encodeChunk(chunk));
    }
}

TEST(SaveWriter, SubmitReturnsWhileWritingAndTheCopyIsWhatGetsWritten) {
    FakeDisk disk;
    save::SaveWriter writer(disk.chunkWrite(), disk.playerWrite());
    Chunk a(0, 0), b(1, 0);
    fillChunk(a, 10);
    fillChunk(b, 20);
    const std::vector<uint8_t> aAtSave = save::SaveManager::encodeChunk(a);

    disk.close();
    uint64_t first = writer.submit(batchOf({{{0, 0}, &a}, {{1, 0}, &b}}, 1.0f));
    disk.waitHolding(); // the writer is inside the first file write, the main thread goes on
    fillChunk(a, 30);   // the game changes the chunk while it is being written
    EXPECT_TRUE(writer.takeReports().empty());

    // Two saves while the first is being written: they merge into one write of the newest copies.
    Chunk c(2, 0);
    fillChunk(c, 40);
    uint64_t second = writer.submit(batchOf({{{1, 0}, &b}, {{2, 0}, &c}}, 2.0f));
    fillChunk(b, 50);
    uint64_t third = writer.submit(batchOf({{{1, 0}, &b}}, 3.0f));
    disk.open();
    writer.waitIdle();

    std::vector<save::SaveReport> reports = writer.takeReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].lastTicket, first);
    EXPECT_EQ(reports[1].lastTicket, third);
    EXPECT_EQ(second + 1, third);
    EXPECT_TRUE(reports[0].ok() && reports[1].ok());
    EXPECT_EQ((disk.chunks[{0, 0}]), aAtSave);
    EXPECT_EQ((disk.chunks[{1, 0}]), save::SaveManager::encodeChunk(b));
    EXPECT_EQ((disk.chunks[{2, 0}]), save::SaveManager::encodeChunk(c));
    EXPECT_EQ((disk.writes[{1, 0}]), 2); // once for the first save, once for the two merged ones
    ASSERT_EQ(disk.players.size(), 2u);
    EXPECT_EQ(disk.players[1].position.x, 3.0f);
}

TEST(SaveWriter, FailuresAreReportedPerChunkAndDestructionWritesWhatIsQueued) {
    FakeDisk disk;
    disk.failing.insert({1, 1});
    Chunk a(0, 1), b(1, 1);
    fillChunk(a, 1);
    fillChunk(b, 2);
    {
        save::SaveWriter writer(disk.chunkWrite(), disk.playerWrite());
        writer.submit(batchOf({{{0, 1}, &a}, {{1, 1}, &b}}, 0.0f));
        writer.waitIdle();
        std::vector<save::SaveReport> reports = writer.takeReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_FALSE(reports[0].ok());
        ASSERT_EQ(reports[0].failedChunks.size(), 1u);
        EXPECT_EQ(reports[0].failedChunks[0], (ChunkKey{1, 1}));
        EXPECT_EQ(reports[0].chunksWritten, 1);

        disk.close();
        writer.submit(batchOf({{{0, 1}, &a}}, 5.0f));
        disk.waitHolding();
        writer.submit(batchOf({{{2, 1}, &a}}, 6.0f)); // still queued when the writer goes
        disk.open();
    }
    EXPECT_EQ(disk.chunks.count({2, 1}), 1u);
    EXPECT_EQ(disk.players.back().position.x, 6.0f);
}

using SaveCopyTest = TempDirTest;

TEST_F(SaveCopyTest, TheMainThreadsCopyTakesChangedChunksAndLeavesUnreadableFilesOut) {
    world::World w;
    for (int cx = 0; cx < 3; ++cx) w.getOrCreateChunk(cx, 0);
    w.findChunk(1, 0)->unsaved = false;
    std::vector<uint8_t> ignored;
    // An unreadable file at the chunk's path, as the loader would have met it.
    const std::string path = save::SaveManager::chunkFilePath(2, 0);
    std::filesystem::create_directories(path); // a directory where the file should be
    ASSERT_EQ(save::readFileBounded(path, 10, ignored), save::FileRead::Refused);

    FakeDisk disk;
    save::SaveWriter writer(disk.chunkWrite(), disk.playerWrite());
    struct Row {
        bool everything;
        std::set<std::pair<int, int>> copied;
    };
    const Row rows[] = {{false, {{0, 0}}}, {true, {{0, 0}, {1, 0}}}};
    w.findChunk(2, 0)->unsaved = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.everything ? "everything" : "changed");
        w.findChunk(0, 0)->unsaved = true;
        save::SaveBatch batch = save::copyWorldForSave(w, row.everything, writer);
        std::set<std::pair<int, int>> copied;
        for (const save::ChunkCells& cells : batch.chunks) copied.insert({cells.key.cx, cells.key.cz});
        EXPECT_EQ(copied, row.copied);
        EXPECT_FALSE(w.findChunk(0, 0)->unsaved); // cleared by the copy; a failed write re-marks it
        EXPECT_TRUE(w.findChunk(2, 0)->unsaved);  // never written, so it stays changed
    }
}
