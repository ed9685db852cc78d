// Compressed chunk files: cells through the file and back for every kind of layer, both encoders (the
// writer's kept layers and a live chunk) byte for byte alike, flat ground in a few bytes, the raw and
// compressed files of one world read alike, every kind of damage loaded as far as it reaches and kept
// as .damaged, and the world format that decides which kind a world writes.
// Test main thread; each test works in its own temporary directory.
#include <cstring>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "save/chunk_codec.h"
#include "save/save_writer.h"
#include "save/world_info.h"
#include "temp_dir.h"
#include "world/cell_check.h"
#include "world/chunk_stream.h"

namespace {

using world::Block;
using ChunkCodecTest = TempDirTest;

// Flat ground, a cave of mixed cells, air layers whose light varies, a torch's light, a top layer.
std::unique_ptr<world::Chunk> builtUpChunk(uint32_t seed) {
    auto chunk = std::make_unique<world::Chunk>(3, -7);
    world::generateFlatChunk(*chunk);
    std::mt19937 rng(seed);
    for (int i = 0; i < 3000; ++i)
        chunk->setBlock(int(rng() % 16), 20 + int(rng() % 60), int(rng() % 16),
                        Block{uint16_t(rng() % 120), uint8_t(rng()), uint8_t(rng())});
    for (int x = 0; x < 16; ++x)
        for (int z = 0; z < 16; ++z) chunk->setBlock(x, 70, z, Block{0, uint8_t(0xF0 | ((x + z) & 15)), 0});
    chunk->setBlock(5, 383, 5, Block{1, 0, 0});
    // Cells a game can write: what the load check would repair is repaired here.
    world::checkLoadedCells(*chunk);
    chunk->unsettledSignals.clear();
    return chunk;
}

bool sameCells(const world::Chunk& a, const world::Chunk& b) {
    return a.blocks.sameCells(b.blocks);
}

TEST_F(ChunkCodecTest, CellsComeBackFromBothEncodersAlike) {
    std::unique_ptr<world::Chunk> flat = std::make_unique<world::Chunk>(0, 0);
    world::generateFlatChunk(*flat);
    struct Row {
        const char* name;
        const world::Chunk* chunk;
    };
    const auto builtUp = builtUpChunk(7);
    const auto air = std::make_unique<world::Chunk>(1, 1);
    for (const Row& row :
         {Row{"flat ground", flat.get()}, Row{"built up", builtUp.get()}, Row{"air", air.get()}}) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> file =
            save::SaveManager::encodeChunkFile(*row.chunk, save::ChunkFileFormat::Compressed);
        EXPECT_EQ(save::ChunkCells::copyOf({0, 0}, *row.chunk).encodeCompressed(), file)
            << "the writer's layers and the live chunk give the same file";
        world::Chunk back(0, 0);
        ASSERT_TRUE(save::decodeCompressedChunk(file, back));
        EXPECT_TRUE(sameCells(back, *row.chunk));
        EXPECT_EQ(back.topNonAirLayer(), row.chunk->topNonAirLayer());
    }
    const size_t flatBytes =
        save::SaveManager::encodeChunkFile(*flat, save::ChunkFileFormat::Compressed).size();
    EXPECT_LE(flatBytes, 200u) << "flat ground";
    std::printf("compressed chunk files: flat ground %zu bytes, built up %zu bytes\n", flatBytes,
                save::SaveManager::encodeChunkFile(*builtUp, save::ChunkFileFormat::Compressed).size());

    // Header: magic, layout 1, the layer stream's size, the frame's size.
    const std::vector<uint8_t> file =
        save::SaveManager::encodeChunkFile(*flat, save::ChunkFileFormat::Compressed);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "QCHZ");
    EXPECT_EQ(file[4] | file[5] << 8, 1);
    const uint32_t frame = uint32_t(file[12] | file[13] << 8 | file[14] << 16 | uint32_t(file[15]) << 24);
    EXPECT_EQ(file.size(), save::COMPRESSED_CHUNK_HEADER + frame);
    EXPECT_EQ(save::layerStreamOf(*flat).size(), size_t(file[8] | file[9] << 8 | file[10] << 16));
}

// The same chunk saved raw and compressed loads to the same cells, through the one loader.
TEST_F(ChunkCodecTest, TheLoaderReadsRawAndCompressedFilesAlike) {
    const auto chunk = builtUpChunk(11);
    ASSERT_TRUE(save::SaveManager::saveChunkFile("raw.chunk", *chunk, save::ChunkFileFormat::Raw));
    ASSERT_TRUE(save::SaveManager::saveChunkFile("small.chunk", *chunk, save::ChunkFileFormat::Compressed));
    EXPECT_EQ(std::filesystem::file_size("raw.chunk"), world::CHUNK_BYTES);
    EXPECT_LT(std::filesystem::file_size("small.chunk"), world::CHUNK_BYTES / 10);
    world::Chunk raw(0, 0), small(0, 0);
    ASSERT_TRUE(save::SaveManager::loadChunkFile("raw.chunk", raw));
    ASSERT_TRUE(save::SaveManager::loadChunkFile("small.chunk", small));
    EXPECT_TRUE(sameCells(raw, *chunk));
    EXPECT_TRUE(sameCells(small, *chunk));
    EXPECT_FALSE(std::filesystem::exists("small.chunk.damaged"));
}

TEST_F(ChunkCodecTest, DamagedFilesLoadAsFarAsTheyReachAndAreKeptWhenReplaced) {
    const auto chunk = builtUpChunk(5);
    const std::vector<uint8_t> whole =
        save::SaveManager::encodeChunkFile(*chunk, save::ChunkFileFormat::Compressed);
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> bytes = whole;
        bytes[at] = value;
        return bytes;
    };
    auto cut = [&](size_t size) {
        return std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(size));
    };
    std::vector<uint8_t> longer = whole;
    longer.push_back(0);
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        bool keepsBottom; // the layers below the damage come back
    };
    const Row rows[] = {
        {"magic only", cut(4), false},
        {"header only", cut(save::COMPRESSED_CHUNK_HEADER), false},
        {"cut in the frame", cut(whole.size() / 2), false},
        {"last byte missing (the checksum)", cut(whole.size() - 1), true},
        {"a byte after the frame", longer, true},
        {"a later layout", with(4, 2), true},
        {"a stream size that is not the frame's", with(8, uint8_t(whole[8] + 1)), true},
        {"a damaged byte late in the frame", with(whole.size() - 6, uint8_t(whole[whole.size() - 6] ^ 0x5A)),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        save::clearFileMarks();
        const std::string path = save::SaveManager::chunkFilePath(0, 0);
        std::filesystem::remove(path + ".damaged");
        ASSERT_TRUE(save::atomicWriteFile(path, row.bytes));
        world::Chunk loaded(0, 0);
        ASSERT_TRUE(save::SaveManager::loadChunk(0, 0, loaded)) << "a damaged file still counts as read";
        EXPECT_TRUE(loaded.dirty);
        if (row.keepsBottom) {
            EXPECT_EQ(std::memcmp(loaded.blocks.layer(0), chunk->blocks.layer(0),
                                  sizeof(Block) * world::CHUNK_LAYER),
                      0)
                << "the bottom layer";
        }
        ASSERT_TRUE(save::SaveManager::saveChunk(0, 0, loaded));
        EXPECT_EQ(readFile(path + ".damaged"), row.bytes) << "the original is kept before it is replaced";
    }
}

// A new world writes compressed files; a world from before (raw files, no world.dat, or a world.dat of
// format 1) keeps writing raw ones and keeps its format.
TEST_F(ChunkCodecTest, TheWorldFormatDecidesWhatIsWritten) {
    save::WorldIdentity created = save::openWorldIdentity("saves/default", {});
    EXPECT_EQ(created.origin, save::WorldIdentity::Origin::Created);
    EXPECT_EQ(created.info.chunkFileFormat(), save::ChunkFileFormat::Compressed);

    world::Chunk flat(0, 0);
    world::generateFlatChunk(flat);
    ASSERT_TRUE(
        save::SaveManager::saveChunkFile("saves/default/chunks/0.0.chunk", flat, save::ChunkFileFormat::Raw));
    save::WorldIdentity legacy = save::openWorldIdentity("saves/default", {});
    EXPECT_EQ(legacy.origin, save::WorldIdentity::Origin::Legacy);
    EXPECT_EQ(legacy.info.chunkFileFormat(), save::ChunkFileFormat::Raw);
    EXPECT_NE(legacy.info.encode().find("format = 1\n"), std::string::npos) << "written back as it was";

    std::string error;
    auto one = save::WorldInfo::decode(
        "format = 1\ngenerator = flat\ngenerator_version = 1\nseed = 0\ntime_of_day = 0\n", error);
    ASSERT_TRUE(one) << error;
    EXPECT_EQ(one->chunkFileFormat(), save::ChunkFileFormat::Raw);
    EXPECT_NE(one->encode().find("format = 1\n"), std::string::npos);
}

} // namespace
