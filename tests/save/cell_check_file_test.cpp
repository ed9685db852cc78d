// The cells of a chunk file are checked as they are read, raw and compressed alike: light a block
// cannot hold is repaired, unknown ids are kept and go back into the next save byte for byte, one
// line reports the counts for the file, and a sound file is read without a word.
// Test main thread; each test works in its own temporary directory.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "temp_dir.h"
#include "world/block_registry.h"
#include "world/chunk_stream.h"

namespace {

using world::Block;

// Routes the default logger into a string for the duration of a test.
struct CapturedLog {
    std::ostringstream out;
    std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
    CapturedLog() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    }
    ~CapturedLog() { spdlog::set_default_logger(previous); }
    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }
};

class CellCheckFileTest : public TempDirTest {
  protected:
    static void SetUpTestSuite() {
        testing::internal::CaptureStdout();
        world::BlockRegistry::instance().reset();
        world::loadBuiltinBlockTables(world::BlockRegistry::instance());
        testing::internal::GetCapturedStdout();
    }
};

constexpr uint16_t STONE = 1;

TEST_F(CellCheckFileTest, BadLightIsRepairedUnknownIdsKeptAndOneLineSaysSo) {
    // Lit flat ground with stone in full light and blocks of a newer game, in both kinds of file.
    world::Chunk source(0, 0);
    world::generateFlatChunk(source);
    world::lightLoneChunk(source);
    const std::vector<std::pair<int, Block>> unknown = {{world::chunkIndex(1, 30, 1), {40000, 0x37, 0x99}},
                                                        {world::chunkIndex(2, 61, 2), {40001, 0xFF, 0xFF}},
                                                        {world::chunkIndex(9, 61, 9), {40001, 0x00, 0x01}}};
    for (const auto& [i, cell] : unknown) source.blocks.writableCell(size_t(i)) = cell;
    for (int x = 0; x < 16; ++x)
        source.blocks.writableCell(size_t(world::chunkIndex(x, 40, 3))) = Block{STONE, 0xFF, 0};
    source.recount();
    for (save::ChunkFileFormat format : {save::ChunkFileFormat::Raw, save::ChunkFileFormat::Compressed}) {
        const bool raw = format == save::ChunkFileFormat::Raw;
        SCOPED_TRACE(raw ? "raw" : "compressed");
        const std::string path = raw ? "raw.chunk" : "small.chunk";
        ASSERT_TRUE(save::SaveManager::saveChunkFile(path, source, format));
        const std::vector<uint8_t> file = readFile(path);

        CapturedLog log;
        world::Chunk loaded(0, 0);
        ASSERT_EQ(save::SaveManager::readChunkFile(path, loaded), save::FileRead::Read);
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << log.out.str();
        EXPECT_NE(lines[0].find("[save] Chunk file " + path +
                                ": 3 cells of 2 unknown block ids kept as they are; 16 light values and 0 "
                                "states its blocks cannot hold repaired"),
                  std::string::npos)
            << lines[0];
        for (int x = 0; x < 16; ++x) EXPECT_EQ(loaded.getBlock(x, 40, 3), (Block{STONE, 0, 0})) << x;
        EXPECT_EQ(loaded.getBlock(4, 61, 4).skyLight(), 15) << "the rest is lit as before";
        for (const auto& [i, cell] : unknown) EXPECT_EQ(loaded.blocks[size_t(i)], cell) << "cell " << i;

        // Saved again, the unknown cells go back exactly as the file had them.
        ASSERT_TRUE(save::SaveManager::saveChunkFile("again.chunk", loaded, save::ChunkFileFormat::Raw));
        const std::vector<uint8_t> again = readFile("again.chunk");
        ASSERT_EQ(again.size(), world::CHUNK_BYTES);
        const std::vector<uint8_t> rawBytes =
            raw ? file : save::SaveManager::encodeChunkFile(source, save::ChunkFileFormat::Raw);
        for (const auto& [i, cell] : unknown)
            EXPECT_EQ(std::vector<uint8_t>(again.begin() + 4 * i, again.begin() + 4 * i + 4),
                      std::vector<uint8_t>(rawBytes.begin() + 4 * i, rawBytes.begin() + 4 * i + 4))
                << "cell " << i;

        // The repaired cells read back without a word.
        CapturedLog quiet;
        world::Chunk sound(0, 0);
        ASSERT_TRUE(save::SaveManager::loadChunkFile("again.chunk", sound));
        EXPECT_NE(
            quiet.out.str().find("3 cells of 2 unknown block ids kept as they are; 0 light values and 0 "
                                 "states its blocks cannot hold repaired;"),
            std::string::npos)
            << "nothing left to repair, the unknown ids reported at every read: " << quiet.out.str();
    }
}

TEST_F(CellCheckFileTest, ASoundFileIsReadWithoutAWord) {
    world::Chunk source(0, 0);
    world::generateFlatChunk(source);
    world::lightLoneChunk(source);
    ASSERT_TRUE(save::SaveManager::saveChunk(0, 0, source));
    CapturedLog log;
    world::Chunk loaded(0, 0);
    ASSERT_TRUE(save::SaveManager::loadChunk(0, 0, loaded));
    EXPECT_EQ(log.out.str(), "");
}

} // namespace
