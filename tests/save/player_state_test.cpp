// The player's state file: round trip, entries of a newer game kept, damaged files refused whole and
// kept aside. Test main thread; each test works in its own temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "save/player_state.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using PlayerStateTest = TempDirTest;

// Builds the eight header bytes: four of magic, then version and entry count, both low byte first.
// Nothing ties the count to the entries appended later, so a test can make them disagree.
std::vector<uint8_t> header(uint16_t version, uint16_t count) {
    return {'Q', 'P', 'S', 'T', uint8_t(version), uint8_t(version >> 8), uint8_t(count), uint8_t(count >> 8)};
}

// Takes the left side by value and appends to that copy, so the vectors that the rows share stay
// unchanged.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST_F(PlayerStateTest, RoundTripsAndKeepsWhatANewerGameStored) {
    save::PlayerState state;
    state.flying = true;
    // An entry is a tag and a length of two bytes each, low byte first, then its content: 1, 0, 1,
    // 0, 1 is tag 1, length 1, value 1 for flying.
    EXPECT_EQ(state.encode(), (header(1, 1) + std::vector<uint8_t>{1, 0, 1, 0, 1}));
    // Version 2 with a field this game does not know: read, flying taken, the field written back.
    const std::vector<uint8_t> newer =
        header(2, 2) + std::vector<uint8_t>{7, 0, 3, 0, 'a', 'b', 'c'} + std::vector<uint8_t>{1, 0, 1, 0, 1};
    save::PlayerState read;
    std::string problem;
    // The unknown entry comes first, so flying is found only if the reader uses the length 3 to
    // step over it.
    ASSERT_TRUE(read.decode(newer, problem)) << problem;
    EXPECT_TRUE(read.flying);
    ASSERT_EQ(read.unknownEntries.size(), 1u);
    EXPECT_EQ(read.unknownEntries[0].tag, 7);
    // Changes the flag before encoding again, which shows that a real change and the untouched
    // unknown entry both survive the same write.
    read.flying = false;
    save::PlayerState again;
    ASSERT_TRUE(again.decode(read.encode(), problem)) << problem;
    EXPECT_FALSE(again.flying);
    ASSERT_EQ(again.unknownEntries.size(), 1u);
    EXPECT_EQ(again.unknownEntries[0].bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST_F(PlayerStateTest, DamagedFilesAreRefusedWholeReportedAndKeptAside) {
    const std::vector<uint8_t> whole = header(1, 1) + std::vector<uint8_t>{1, 0, 1, 0, 1};
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The rows fail for different reasons: magic, version, length, count or value. Version 0 has
    // no entries, so only its version can be at fault, and flying 2 is well formed except for a
    // value that is neither 0 nor 1.
    const Row rows[] = {
        {"empty", {}},
        {"another file", std::vector<uint8_t>{'P', 'N', 'G', 0, 1, 0, 1, 0}},
        {"version 0", header(0, 0)},
        {"cut inside an entry", std::vector<uint8_t>(whole.begin(), whole.end() - 1)},
        {"more entries counted than held", header(1, 2) + std::vector<uint8_t>{1, 0, 1, 0, 1}},
        {"flying 2", header(1, 1) + std::vector<uint8_t>{1, 0, 1, 0, 2}},
        {"trailing bytes", whole + std::vector<uint8_t>{9}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        save::clearFileMarks();
        fs::create_directories("saves/default");
        std::ofstream(save::PlayerState::filePath(), std::ios::binary)
            .write(reinterpret_cast<const char*>(row.bytes.data()), std::streamsize(row.bytes.size()));
        save::PlayerState state;
        state.flying = true; // what the game had before: a damaged file changes nothing
        // Read says only that the file's bytes could be fetched; that they were refused shows in
        // the unchanged state below.
        EXPECT_EQ(save::loadPlayerState(state), save::FileRead::Read);
        EXPECT_TRUE(state.flying);
        EXPECT_TRUE(state.unknownEntries.empty());
        state.flying = false;
        // Comes after the load, which has seen the damage; this write replaces the file, and the
        // old bytes must then be found beside it.
        ASSERT_TRUE(save::atomicWriteFile(save::PlayerState::filePath(), state.encode()));
        EXPECT_EQ(readFile(save::PlayerState::filePath() + ".damaged"), row.bytes);
        // Also takes the .damaged copy away, so the next row cannot pass on this one's.
        fs::remove_all("saves");
    }
}
