// Atomic saves: a write interrupted before the rename, or failing at its write, flush or rename, keeps
// the old file whole, and a process killed at arbitrary moments while saving (some of them between a
// temporary file's creation and its rename) never leaves a truncated or mixed chunk or player file.
// Test main thread plus one forked child process per round; files live in a temporary directory.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "save/player_data.h"
#include "temp_dir.h"
#include "world/chunk.h"

namespace fs = std::filesystem;
using world::Block;
using world::Chunk;
using world::CHUNK_VOLUME;

namespace {

using AtomicSaveTest = TempDirTest;

// The cell every position of a chunk holds in version v; the state byte ties the parts together.
Block versionCell(uint32_t v) {
    return Block{uint16_t(v), uint8_t(v >> 16), uint8_t((v * 37u) ^ 0xA5u)};
}

void fillChunk(Chunk& chunk, uint32_t v) {
    chunk.fillLayers(0, world::CHUNK_HEIGHT - 1, versionCell(v));
}

save::PlayerData versionPlayer(uint32_t v) {
    save::PlayerData player{glm::vec3(float(v), -float(v), 0.5f), glm::vec3(0.0f, 0.0f, -1.0f),
                            float(v % 360), 0.0f, world::Inventory(36)};
    for (auto& slot : player.inventory.slots) slot = world::ItemStack{uint16_t(v), uint8_t(v >> 16)};
    return player;
}

TEST_F(AtomicSaveTest, CrashBeforeRenameKeepsTheOldFiles) {
    Chunk chunk(2, 3);
    fillChunk(chunk, 1);
    ASSERT_TRUE(save::SaveManager::saveChunk(2, 3, chunk));
    ASSERT_TRUE(versionPlayer(1).save());
    const std::string chunkPath = save::SaveManager::chunkFilePath(2, 3);
    const std::vector<uint8_t> oldChunk = readFile(chunkPath);
    const std::vector<uint8_t> oldPlayer = readFile(save::PlayerData::filePath());

    std::vector<std::string> interrupted;
    save::setAtomicWriteInterrupt([&](const std::string& tempPath) {
        interrupted.push_back(tempPath);
        return false; // the process "dies" here
    });
    fillChunk(chunk, 2);
    EXPECT_FALSE(save::SaveManager::saveChunk(2, 3, chunk));
    EXPECT_FALSE(versionPlayer(2).save());
    save::setAtomicWriteInterrupt({});

    ASSERT_EQ(interrupted, (std::vector<std::string>{save::atomicTempPath(chunkPath),
                                                     save::atomicTempPath(save::PlayerData::filePath())}));
    EXPECT_EQ(readFile(chunkPath), oldChunk);
    EXPECT_EQ(readFile(save::PlayerData::filePath()), oldPlayer);
    // The half-finished save is still lying there, complete but never renamed: loading ignores it.
    EXPECT_EQ(readFile(save::atomicTempPath(chunkPath)), save::SaveManager::encodeChunk(chunk));
    Chunk loaded(2, 3);
    ASSERT_TRUE(save::SaveManager::loadChunk(2, 3, loaded));
    EXPECT_EQ(loaded.blocks[0], versionCell(1));
    EXPECT_EQ(loaded.blocks[CHUNK_VOLUME - 1], versionCell(1));
    save::PlayerData player = versionPlayer(0);
    ASSERT_TRUE(player.load());
    EXPECT_EQ(player.position, versionPlayer(1).position);

    // The next save overwrites the leftover and consumes it.
    fillChunk(chunk, 3);
    ASSERT_TRUE(save::SaveManager::saveChunk(2, 3, chunk));
    ASSERT_TRUE(versionPlayer(3).save());
    EXPECT_EQ(readFile(chunkPath), save::SaveManager::encodeChunk(chunk));
    EXPECT_EQ(readFile(save::PlayerData::filePath()), versionPlayer(3).encode());
    EXPECT_FALSE(fs::exists(save::atomicTempPath(chunkPath)));
    EXPECT_FALSE(fs::exists(save::atomicTempPath(save::PlayerData::filePath())));
}

TEST_F(AtomicSaveTest, AWriteFailingAtAnyStepKeepsTheOldFileAndSaysWhy) {
    // The failures the system gives at each step of a write (a full disk while writing, an I/O error
    // while flushing, a target that cannot be replaced): the write gives false, the old file stays
    // whole, no temporary file is left, the system's reason is kept, and other files are written.
    struct Row {
        const char* name;
        save::AtomicWriteStep step;
        int error;
    };
    const Row rows[] = {{"write", save::AtomicWriteStep::Write, ENOSPC},
                        {"flush", save::AtomicWriteStep::Flush, EIO},
                        {"rename", save::AtomicWriteStep::Rename, EACCES}};
    const std::string path = "saves/default/some.dat", other = "saves/default/other.dat";
    const std::vector<uint8_t> oldBytes(5000, 0x11), newBytes(7000, 0x22);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(save::atomicWriteFile(path, oldBytes));
        std::vector<save::AtomicWriteStep> asked;
        save::setAtomicWriteFault([&](save::AtomicWriteStep step, const std::string& target) {
            if (target != path) return 0;
            asked.push_back(step);
            return step == row.step ? row.error : 0;
        });
        EXPECT_FALSE(save::atomicWriteFile(path, newBytes));
        EXPECT_EQ(save::lastWriteFailure(), std::strerror(row.error));
        EXPECT_TRUE(save::atomicWriteFile(other, newBytes)) << "only the one file fails";
        save::setAtomicWriteFault({});

        std::vector<save::AtomicWriteStep> upToTheFailure;
        for (save::AtomicWriteStep step :
             {save::AtomicWriteStep::Write, save::AtomicWriteStep::Flush, save::AtomicWriteStep::Rename}) {
            upToTheFailure.push_back(step);
            if (step == row.step) break;
        }
        EXPECT_EQ(asked, upToTheFailure);
        EXPECT_EQ(readFile(path), oldBytes);
        EXPECT_EQ(readFile(other), newBytes);
        EXPECT_FALSE(fs::exists(save::atomicTempPath(path)));
        ASSERT_TRUE(save::atomicWriteFile(path, newBytes));
        EXPECT_EQ(readFile(path), newBytes);
    }
}

// Kills the child on every way out of the test, so a failed assertion never leaves it running.
struct ChildGuard {
    pid_t pid = -1;
    ~ChildGuard() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

[[noreturn]] void saveForever(uint32_t firstVersion) {
    const int keys[][2] = {{0, 0}, {-1, -1}, {5, -2}};
    Chunk chunk(0, 0);
    for (uint32_t v = firstVersion;; ++v) {
        fillChunk(chunk, v);
        for (const auto& key : keys) save::SaveManager::saveChunk(key[0], key[1], chunk);
        versionPlayer(v).save();
    }
}

TEST_F(AtomicSaveTest, KilledWhileSavingLeavesOneWholeVersionOfEveryFile) {
    const int keys[][2] = {{0, 0}, {-1, -1}, {5, -2}};
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delayMicros(0, 40000);
    // A round's kill landed inside a write when a temporary file is left: one exists only between its
    // creation and its rename, and the leftovers of the round before are removed before it starts.
    // At least 24 rounds, more (within a bound) until 6 kills have landed inside a write.
    constexpr int KILLS_INSIDE_A_WRITE = 6;
    int roundsInsideAWrite = 0, roundsInsideAChunkWrite = 0;
    for (int round = 0; round < 24 || (roundsInsideAWrite < KILLS_INSIDE_A_WRITE && round < 400); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (fs::exists("saves")) {
            for (const auto& entry : fs::recursive_directory_iterator("saves"))
                if (entry.path().extension() == ".tmp") fs::remove(entry.path());
        }
        ChildGuard child;
        child.pid = fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0) saveForever(uint32_t(round) * 100000u + 1u);

        if (round == 0) {
            // Wait (bounded) for the first complete set of files, so the later checks have something.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!fs::exists(save::PlayerData::filePath()) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(fs::exists(save::PlayerData::filePath()));
        }
        // The kill lands at a different point of the save loop each round.
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        ASSERT_EQ(kill(child.pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
        child.pid = -1;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own";

        bool leftover = false, chunkLeftover = false;
        for (const auto& key : keys) {
            SCOPED_TRACE("chunk " + std::to_string(key[0]) + "." + std::to_string(key[1]));
            const std::string path = save::SaveManager::chunkFilePath(key[0], key[1]);
            ASSERT_EQ(fs::file_size(path), world::CHUNK_BYTES);
            Chunk loaded(key[0], key[1]);
            ASSERT_TRUE(save::SaveManager::loadChunk(key[0], key[1], loaded));
            const Block first = loaded.blocks[0];
            ASSERT_EQ(first, versionCell(first.id | uint32_t(first.light) << 16)) << "not a saved version";
            for (int i = 1; i < CHUNK_VOLUME; ++i)
                ASSERT_EQ(loaded.blocks[i], first) << "mixed at cell " << i;
            chunkLeftover = chunkLeftover || fs::exists(save::atomicTempPath(path));
        }
        leftover = chunkLeftover || fs::exists(save::atomicTempPath(save::PlayerData::filePath()));
        roundsInsideAWrite += leftover;
        roundsInsideAChunkWrite += chunkLeftover;
        ASSERT_EQ(fs::file_size(save::PlayerData::filePath()), 144u);
        save::PlayerData player = versionPlayer(0);
        ASSERT_TRUE(player.load());
        const uint32_t v = uint32_t(player.position.x);
        EXPECT_EQ(player.encode(), versionPlayer(v).encode()) << "the player file mixes versions";

        // Only the expected names, and at most their leftover temporary files, are in the world.
        for (const auto& entry : fs::recursive_directory_iterator("saves")) {
            if (!entry.is_regular_file()) continue;
            std::string name = entry.path().filename().string();
            bool known = name == "player.dat" || name == "player.dat.tmp";
            for (const auto& key : keys) {
                std::string chunkName = std::to_string(key[0]) + "." + std::to_string(key[1]) + ".chunk";
                known = known || name == chunkName || name == chunkName + ".tmp";
            }
            EXPECT_TRUE(known) << entry.path();
        }
    }
    EXPECT_GE(roundsInsideAWrite, KILLS_INSIDE_A_WRITE) << "too few kills landed inside a write";
    EXPECT_GT(roundsInsideAChunkWrite, 0) << "no kill landed inside a chunk write";
    RecordProperty("rounds_killed_inside_a_write", roundsInsideAWrite);
    RecordProperty("rounds_killed_inside_a_chunk_write", roundsInsideAChunkWrite);
}

} // namespace
