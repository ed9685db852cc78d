// Save files that are there but cannot be read: the loaders refuse them without blocking and no later
// write replaces them (chunk files of the wrong length are save_manager_test's).
// Test main thread; files live in a temporary directory.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "save/player_data.h"
#include "temp_dir.h"
#include "world/chunk.h"

namespace fs = std::filesystem;

namespace {

using UnreadableFileTest = TempDirTest;

// One way a path can exist and still not be readable. `make` is a plain function pointer, so a
// row's lambda cannot capture anything. `name` is more than a label: expectUntouched picks its
// checks by it, and a name it does not know falls through to the mode 000 checks.
struct Refusal {
    const char* name;
    void (*make)(const std::string& path);
    bool onlyWithoutRoot; // permissions do not stop root
};

const Refusal REFUSALS[] = {
    {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
    {"directory", [](const std::string& p) { fs::create_directories(p); }, false},
    {"mode 000",
     [](const std::string& p) {
         // The temporary stream is closed at the end of this statement, so the 100 bytes are in
         // the file before the next line takes its permissions away. expectUntouched looks for
         // that same size.
         std::ofstream(p, std::ios::binary) << std::string(100, '\x07');
         fs::permissions(p, fs::perms::none);
     },
     true},
    // A link to a file outside the save folder: not read, not written through, left as it is.
    {"symbolic link",
     [](const std::string& p) {
         // The name comes from the link's own file name, so the chunk and player links get
         // separate targets and expectUntouched can rebuild the name from the path. The target has
         // to be absolute, because a relative one would resolve from the link's directory and not
         // from the working directory.
         const std::string outside = "outside-" + fs::path(p).filename().string();
         std::ofstream(outside, std::ios::binary) << std::string(100, '\x07');
         fs::create_symlink(fs::absolute(outside), p);
     },
     false},
};

void expectUntouched(const Refusal& refusal, const std::string& path) {
    // symlink_status describes the link itself; status would follow it and report the regular file
    // behind it.
    auto status = fs::symlink_status(path);
    const std::string name = refusal.name;
    if (name == "fifo") {
        EXPECT_TRUE(fs::is_fifo(status));
    } else if (name == "directory") {
        EXPECT_TRUE(fs::is_directory(status));
    } else if (name == "symbolic link") {
        EXPECT_TRUE(fs::is_symlink(status));
        const std::string outside = "outside-" + fs::path(path).filename().string();
        EXPECT_EQ(fs::file_size(outside), 100u);
        std::ifstream in(outside, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(100, '\x07'));
    } else {
        // This file cannot be opened, so its mode and size stand in for its content; both come
        // from metadata that needs no read permission on the file.
        EXPECT_EQ(status.permissions() & fs::perms::all, fs::perms::none);
        EXPECT_EQ(fs::file_size(path), 100u);
    }
}

} // namespace

TEST_F(UnreadableFileTest, AnUnreadableChunkOrPlayerFileIsRefusedAtOnceAndNeverOverwritten) {
    for (const Refusal& refusal : REFUSALS) {
        SCOPED_TRACE(refusal.name);
        if (refusal.onlyWithoutRoot && ::geteuid() == 0)
            continue; // root reads mode 000; the other rows remain
        // Each row uses the same two paths, so a mark left by the previous row would satisfy
        // isMarkedUnreadable below without this row's read having set it.
        save::clearFileMarks();
        const std::string chunkPath = save::SaveManager::chunkFilePath(1, -2);
        const std::string playerPath = save::PlayerData::filePath();
        fs::create_directories(fs::path(chunkPath).parent_path());
        refusal.make(chunkPath);
        refusal.make(playerPath);

        world::Chunk chunk(1, -2);
        EXPECT_EQ(save::SaveManager::readChunkFile(chunkPath, chunk),
                  save::FileRead::Refused); // a FIFO would block here
        save::PlayerData player{glm::vec3(0.0f), glm::vec3(0.0f), 0.0f, 0.0f, world::Inventory(36)};
        EXPECT_EQ(player.read(), save::FileRead::Refused);
        EXPECT_TRUE(save::isMarkedUnreadable(chunkPath));

        // A rename onto a FIFO, a link or a mode 000 file needs write access only to the
        // directory, so the filesystem would let a replacement through. The refusal has to come
        // from the save code; only the directory row would fail by itself.
        EXPECT_FALSE(save::SaveManager::saveChunk(1, -2, chunk));
        EXPECT_FALSE(player.save());
        expectUntouched(refusal, chunkPath);
        expectUntouched(refusal, playerPath);
        EXPECT_FALSE(fs::exists(save::atomicTempPath(chunkPath)));

        fs::permissions(chunkPath, fs::perms::owner_all, fs::perm_options::add);
        fs::permissions(playerPath, fs::perms::owner_all, fs::perm_options::add);
        // Removes a link but not its target. Both paths must be free before the next row, since
        // `make` fails on an existing name, for example in create_symlink.
        fs::remove_all(chunkPath);
        fs::remove_all(playerPath);
    }
    // A missing file is no refusal: it is written normally.
    world::Chunk fresh(5, 5);
    EXPECT_EQ(save::SaveManager::readChunkFile(save::SaveManager::chunkFilePath(5, 5), fresh),
              save::FileRead::Missing);
    EXPECT_TRUE(save::SaveManager::saveChunk(5, 5, fresh));
}

// Puts a link to precious.txt where each save would create its temporary file. Opening that name
// in the ordinary way would follow the link and truncate precious.txt, so the saves must succeed
// while leaving the target's bytes alone.
TEST_F(UnreadableFileTest, ALinkAtATemporaryNameIsNeverWrittenThrough) {
    const std::string chunkPath = save::SaveManager::chunkFilePath(0, 0);
    const std::string playerPath = save::PlayerData::filePath();
    fs::create_directories(fs::path(chunkPath).parent_path());
    std::ofstream("precious.txt", std::ios::binary) << "keep me";
    for (const std::string& path : {chunkPath, playerPath}) {
        SCOPED_TRACE(path);
        fs::create_symlink(fs::absolute("precious.txt"), save::atomicTempPath(path));
    }
    world::Chunk chunk(0, 0);
    chunk.setBlock(1, 2, 3, world::Block{7, 0, 0});
    EXPECT_TRUE(save::SaveManager::saveChunk(0, 0, chunk));
    save::PlayerData player{glm::vec3(1.0f), glm::vec3(0.0f, 0.0f, -1.0f), 0.0f, 0.0f, world::Inventory(36)};
    EXPECT_TRUE(player.save());
    const std::vector<uint8_t> kept{'k', 'e', 'e', 'p', ' ', 'm', 'e'};
    EXPECT_EQ(readFile("precious.txt"), kept);
    for (const std::string& path : {chunkPath, playerPath}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        // Going through symlink_status also catches a dangling link, which fs::exists on the plain
        // path would report as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(save::atomicTempPath(path))));
    }
    world::Chunk back(0, 0);
    EXPECT_EQ(save::SaveManager::readChunkFile(chunkPath, back), save::FileRead::Read);
    EXPECT_EQ(back.getBlock(1, 2, 3).id, 7);
}
