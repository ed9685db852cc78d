// Chunk files: path rules, byte layout, round trips, short/long files and the originals kept of them,
// replacement and failures.
// Test main thread; each test works in its own temporary directory.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "save/save_manager.h"
#include "temp_dir.h"
#include "world/cell_check.h"
#include "world/chunk.h"

namespace fs = std::filesystem;
using world::Block;
using world::Chunk;
using world::CHUNK_BYTES;
using world::CHUNK_VOLUME;

namespace {

using ChunkFileTest = TempDirTest;

// Scans from cell `from` to the end, which lets a caller skip the cells a file has filled. With
// `from` equal to CHUNK_VOLUME nothing is left to check and the result is true.
bool allZero(const Chunk& chunk, int from = 0) {
    for (int i = from; i < CHUNK_VOLUME; ++i)
        if (!(chunk.blocks[i] == Block{})) return false;
    return true;
}

TEST(ChunkFilePath, FormsOfCoordinatesAndWorldNames) {
    struct Row {
        const char* world;
        int32_t cx, cz;
        const char* path;
    };
    const Row rows[] = {
        {"default", 0, 0, "saves/default/chunks/0.0.chunk"},
        {"default", -3, 2, "saves/default/chunks/-3.2.chunk"},
        {"default", -1, -1, "saves/default/chunks/-1.-1.chunk"},
        {"default", 10, -200, "saves/default/chunks/10.-200.chunk"},
        {"default", INT32_MIN, INT32_MAX, "saves/default/chunks/-2147483648.2147483647.chunk"},
        {"other", 1, 2, "saves/other/chunks/1.2.chunk"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        save::SaveManager::setWorldName(row.world);
        EXPECT_EQ(save::SaveManager::worldName(), row.world);
        EXPECT_EQ(save::SaveManager::chunkFilePath(row.cx, row.cz), row.path);
        EXPECT_EQ(save::SaveManager::worldDirectory(), std::string("saves/") + row.world);
    }
    save::SaveManager::setWorldName("default");
}

TEST_F(ChunkFileTest, CellsAreStoredLittleEndianInIndexOrder) {
    Chunk chunk(0, 0);
    chunk.setBlock(1, 2, 3, Block{102, 0, 1}); // the cell that reads 0x01000066
    chunk.setBlock(15, 383, 15, Block{0xABCD, 0x5F, 0x80});
    chunk.setBlock(0, 0, 0, Block{0x0102, 0x34, 0x56});
    ASSERT_TRUE(save::SaveManager::saveChunk(0, 0, chunk));

    std::vector<uint8_t> bytes = readFile("saves/default/chunks/0.0.chunk");
    ASSERT_EQ(bytes.size(), CHUNK_BYTES);
    EXPECT_EQ(world::chunkIndex(1, 2, 3) * 4, 2244);
    const std::vector<uint8_t> cell2244(bytes.begin() + 2244, bytes.begin() + 2248);
    EXPECT_EQ(cell2244, (std::vector<uint8_t>{0x66, 0x00, 0x00, 0x01}));
    const std::vector<uint8_t> first(bytes.begin(), bytes.begin() + 4);
    EXPECT_EQ(first, (std::vector<uint8_t>{0x02, 0x01, 0x34, 0x56}));
    const std::vector<uint8_t> last(bytes.end() - 4, bytes.end());
    EXPECT_EQ(last, (std::vector<uint8_t>{0xCD, 0xAB, 0x5F, 0x80}));
    size_t nonZero = 0;
    for (uint8_t b : bytes) nonZero += b != 0;
    EXPECT_EQ(nonZero, 2u + 4u + 4u);
}

TEST_F(ChunkFileTest, RoundTripKeepsEveryCellAndRecountsBookkeeping) {
    Chunk source(-2, 5);
    std::mt19937 random(1234);
    // Ids from a small set that includes the ticked ones, random light and state bytes, and air
    // above layer 300 so the highest non-air layer is something a fresh chunk does not have.
    const uint16_t ids[] = {0, 1, 3, 55, 93, 94, 102, 103, 0xFFFF};
    for (int i = 0; i < CHUNK_VOLUME; ++i) {
        uint16_t id = (i >> 8) > 300 ? 0 : ids[random() % std::size(ids)];
        source.blocks.writableCell(i) = Block{id, uint8_t(random()), uint8_t(random())};
    }
    source.recount();
    // Cells a game can write (the load check repairs the others: see cell_check_test).
    world::checkLoadedCells(source);
    ASSERT_TRUE(save::SaveManager::saveChunk(-2, 5, source));

    Chunk loaded(-2, 5);
    loaded.dirty = false;
    ASSERT_TRUE(save::SaveManager::loadChunk(-2, 5, loaded));
    for (int i = 0; i < CHUNK_VOLUME; ++i) ASSERT_EQ(loaded.blocks[i], source.blocks[i]) << "cell " << i;
    EXPECT_TRUE(loaded.dirty);
    EXPECT_EQ(loaded.tickedCount(), source.tickedCount());
    EXPECT_GT(loaded.tickedCount(), 0);
    EXPECT_EQ(loaded.topNonAirLayer(), source.topNonAirLayer());
    EXPECT_LE(loaded.topNonAirLayer(), 300);
}

TEST_F(ChunkFileTest, MissingFileLoadsNothing) {
    Chunk chunk(4, 4);
    chunk.dirty = false;
    EXPECT_FALSE(save::SaveManager::loadChunk(4, 4, chunk));
    EXPECT_TRUE(allZero(chunk));
    EXPECT_FALSE(chunk.dirty);
    EXPECT_FALSE(fs::exists("saves")); // a load never creates directories
}

TEST_F(ChunkFileTest, ShortAndLongFilesFillWhatTheyReachAndTheirOriginalIsKeptOnce) {
    // A raw file of another length than a chunk's loads the cells it reaches (a cut cell takes the
    // bytes the file has and keeps zero in the others, the cells after it stay air) and counts as
    // loaded; its original is kept once as ".damaged" before the first save replaces it. A whole file
    // is no damage.
    struct Row {
        const char* name;
        size_t fileBytes;
    };
    const Row rows[] = {{"empty", 0},
                        {"short, whole cells", 1000},
                        {"short, cut after a cell's first byte", 1001},
                        {"short, cut before a cell's last byte", 1003},
                        {"whole", CHUNK_BYTES},
                        {"long by 17 bytes", CHUNK_BYTES + 17},
                        {"long by 100 bytes", CHUNK_BYTES + 100}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        save::clearFileMarks();
        const std::string path = save::SaveManager::chunkFilePath(0, 1);
        fs::remove_all(fs::path(path).parent_path());
        std::vector<uint8_t> bytes(row.fileBytes);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(1 + i % 251); // never zero
        writeFile(path, bytes);

        Chunk chunk(0, 1);
        chunk.dirty = false;
        ASSERT_TRUE(save::SaveManager::loadChunk(0, 1, chunk));
        EXPECT_TRUE(chunk.dirty);
        const int wholeCells = int(std::min(row.fileBytes, CHUNK_BYTES) / 4);
        for (int i = 0; i < wholeCells; ++i) {
            const uint8_t* b = bytes.data() + size_t(i) * 4;
            ASSERT_EQ(chunk.blocks[i], (Block{uint16_t(b[0] | b[1] << 8), b[2], b[3]})) << "cell " << i;
        }
        int firstUntouched = wholeCells;
        if (size_t rest = row.fileBytes % 4; rest != 0 && row.fileBytes < CHUNK_BYTES) {
            uint8_t cut[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < rest; ++k) cut[k] = bytes[size_t(wholeCells) * 4 + k];
            EXPECT_EQ(chunk.blocks[wholeCells], (Block{uint16_t(cut[0] | cut[1] << 8), cut[2], cut[3]}));
            ++firstUntouched;
        }
        EXPECT_TRUE(allZero(chunk, firstUntouched));
        EXPECT_EQ(chunk.topNonAirLayer(), firstUntouched == 0 ? -1 : (firstUntouched - 1) >> 8);

        ASSERT_TRUE(save::SaveManager::saveChunk(0, 1, chunk));
        ASSERT_TRUE(save::SaveManager::saveChunk(0, 1, chunk)); // a second save keeps no second copy
        EXPECT_EQ(readFile(path).size(), CHUNK_BYTES);
        const bool damaged = row.fileBytes != CHUNK_BYTES;
        EXPECT_EQ(fs::exists(path + ".damaged"), damaged);
        if (damaged) {
            EXPECT_EQ(readFile(path + ".damaged"), bytes);
        }
        EXPECT_FALSE(fs::exists(path + ".damaged.2"));
    }
}

TEST_F(ChunkFileTest, SavingReplacesAnExistingFileCompletely) {
    const std::string path = save::SaveManager::chunkFilePath(3, -7);
    writeFile(path, std::vector<uint8_t>(CHUNK_BYTES + 5000, 0xFF));
    Chunk chunk(3, -7);
    chunk.setBlock(7, 100, 9, Block{42, 0xF0, 0});
    ASSERT_TRUE(save::SaveManager::saveChunk(3, -7, chunk));
    EXPECT_EQ(readFile(path), save::SaveManager::encodeChunk(chunk));
    EXPECT_FALSE(fs::exists(save::atomicTempPath(path)));
}

TEST_F(ChunkFileTest, SavingCreatesTheDirectoriesForNegativeCoordinates) {
    Chunk chunk(-1, -1);
    ASSERT_FALSE(fs::exists("saves"));
    ASSERT_TRUE(save::SaveManager::saveChunk(-1, -1, chunk));
    EXPECT_TRUE(fs::is_directory("saves/default/chunks"));
    ASSERT_TRUE(fs::is_regular_file("saves/default/chunks/-1.-1.chunk"));
    EXPECT_EQ(fs::file_size("saves/default/chunks/-1.-1.chunk"), CHUNK_BYTES);
    // Nothing but the chunk file: no temporary file is left behind.
    size_t entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator("saves")) entries += entry.is_regular_file();
    EXPECT_EQ(entries, 1u);
}

TEST_F(ChunkFileTest, SaveFailuresReturnFalseWithoutThrowing) {
    Chunk chunk(0, 0);
    {
        SCOPED_TRACE("the saves directory is a regular file");
        writeFile("saves", {1, 2, 3});
        bool saved = true;
        EXPECT_NO_THROW(saved = save::SaveManager::saveChunk(0, 0, chunk));
        EXPECT_FALSE(saved);
        EXPECT_EQ(readFile("saves"), (std::vector<uint8_t>{1, 2, 3}));
        fs::remove("saves");
    }
    {
        SCOPED_TRACE("the chunk file's place is taken by a directory");
        const std::string path = save::SaveManager::chunkFilePath(0, 0);
        fs::create_directories(path + "/inside");
        bool saved = true;
        EXPECT_NO_THROW(saved = save::SaveManager::saveChunk(0, 0, chunk));
        EXPECT_FALSE(saved);
        EXPECT_TRUE(fs::is_directory(path + "/inside"));
        EXPECT_FALSE(fs::exists(save::atomicTempPath(path))); // the failed attempt cleans up
        Chunk other(0, 0);
        EXPECT_FALSE(save::SaveManager::loadChunk(0, 0, other)); // a directory is no chunk file
    }
    {
        SCOPED_TRACE("a world name longer than a file name may be");
        save::SaveManager::setWorldName(std::string(300, 'w'));
        bool saved = true;
        EXPECT_NO_THROW(saved = save::SaveManager::saveChunk(0, 0, chunk));
        EXPECT_FALSE(saved);
    }
}

TEST_F(ChunkFileTest, LoadRaisesAFailedExistenceQuery) {
    // ENAMETOOLONG is a failure other than "not found": start-up must stop rather than treat the
    // chunk as new and later overwrite whatever the file holds.
    fs::create_directories("saves"); // else the lookup stops at the missing "saves" with "not found"
    save::SaveManager::setWorldName(std::string(300, 'w'));
    Chunk chunk(0, 0);
    try {
        save::SaveManager::loadChunk(0, 0, chunk);
        FAIL() << "no filesystem error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("exists"), std::string::npos) << error.what();
        EXPECT_NE(error.path1().string().find("/chunks/0.0.chunk"), std::string::npos);
        EXPECT_TRUE(error.code());
    }
}

} // namespace
