// A world restart through the chunk files: edits below the flat surface survive a save and a new
// start area. Test main thread; the chunk files go to a temporary directory.
#include <filesystem>

#include <gtest/gtest.h>

#include "save/save_manager.h"
#include "temp_dir.h"
#include "world/block_registry.h"
#include "world/world.h"

namespace fs = std::filesystem;
using world::Block;

namespace {

using WorldRestartTest = TempDirTest;

world::ChunkIo saveFiles() {
    return world::ChunkIo{save::SaveManager::loadChunk, save::SaveManager::saveChunk, {}};
}

TEST_F(WorldRestartTest, EditsBelowTheSurfaceSurviveARestart) {
    world::BlockRegistry& registry = world::BlockRegistry::instance();
    registry.loadFromString(world::BUILTIN_BLOCK_TABLE);
    const int cobble = registry.findId("cobble");
    ASSERT_GT(cobble, 0);

    size_t chunkCount = 0;
    {
        world::World first;
        first.setChunkIo(saveFiles());
        first.generateStartArea();
        ASSERT_EQ(first.getBlock(5, 40, 5).id, 1);
        first.setBlock(5, 40, 5, Block{});                       // a dug cell deep in the stone
        first.setBlock(6, 58, 6, Block{uint16_t(cobble), 0, 0}); // dirt replaced below the grass
        first.setBlock(-20, 3, -33, Block{});                    // in a chunk with negative coordinates
        ASSERT_TRUE(first.saveAllChunks());
        chunkCount = first.chunks().size();
    }
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator("saves/default/chunks")) {
        EXPECT_EQ(entry.file_size(), world::CHUNK_BYTES) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, chunkCount);

    world::World second;
    second.setChunkIo(saveFiles());
    second.generateStartArea();
    EXPECT_EQ(second.getBlock(5, 40, 5).id, 0);
    EXPECT_EQ(second.getBlock(6, 58, 6).id, cobble);
    EXPECT_EQ(second.getBlock(-20, 3, -33).id, 0);
    // Everything else is still the flat start area.
    EXPECT_EQ(second.getBlock(7, 40, 7).id, 1);
    EXPECT_EQ(second.getBlock(6, 57, 6).id, 3);
    EXPECT_EQ(second.getBlock(6, 60, 6).id, 2);
    EXPECT_EQ(second.getBlock(-20, 0, -33).id, 7);
    registry.reset();
}

} // namespace
