// Mob file: the registry's mobs through the file and back, the exact layout, and every kind of damage
// read as damage (kept as .damaged when replaced), never as mobs.
// Test main thread; each test works in its own temporary directory.
#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "save/mob_file.h"
#include "temp_dir.h"
#include "world/entities/mobs.h"

namespace {

using save::SavedMob;
using MobFileTest = TempDirTest;

// Sends two mobs from registry to list, bytes, file and back into a second registry, then collects
// again. Comparing the second list with the first by index relies on restoring and collecting to
// keep the order of the mobs. The floats are compared exactly, because their bits are stored and
// nothing is rounded.
TEST_F(MobFileTest, MobsComeBackWithTheirWholeState) {
    world::Registry before;
    const world::Entity first = world::spawnMob(before, 0, {4.25f, 61.0f, -3.5f});
    before.get<world::CVelocity>(first) = {1.5f, -2.0f, 0.25f};
    before.get<world::CAI>(first) = {7, 1.25f, {0.6f, 0.0f, 0.8f}};
    const world::Entity second = world::spawnMob(before, 3, {-1000.5f, 200.0f, 77.0f});
    before.get<world::CHealth>(second).current = 4.5f;
    const world::Entity bare = before.create(); // not a whole mob: not saved
    before.emplace<world::CPosition>(bare, 0.0f, 0.0f, 0.0f);

    const std::vector<SavedMob> collected = save::collectMobs(before);
    ASSERT_EQ(collected.size(), 2u);
    const std::vector<uint8_t> bytes = save::encodeMobs(collected);
    // Records have a fixed size, so the length follows from the count alone; an entity with only a
    // position would add a third record here.
    ASSERT_EQ(bytes.size(), save::MOB_HEADER_BYTES + 2 * save::MOB_RECORD_BYTES);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QMOB");
    EXPECT_EQ(bytes[4], save::MOB_FILE_VERSION);
    EXPECT_EQ(bytes[8], 2);
    // Record 0 starts with its type, then its position x as a little-endian float.
    EXPECT_EQ(bytes[12], 0);
    // The header takes 12 bytes and x lies 4 bytes into the record, so it fills bytes 16 to 19:
    // 4.25f is 0x40880000, stored as 00 00 88 40. Each byte is widened to uint32_t first, since
    // shifting a promoted int by 24 could reach its sign bit.
    const uint32_t x = uint32_t(bytes[16]) | uint32_t(bytes[17]) << 8 | uint32_t(bytes[18]) << 16 |
                       uint32_t(bytes[19]) << 24;
    EXPECT_EQ(std::bit_cast<float>(x), 4.25f);

    ASSERT_TRUE(save::atomicWriteFile(save::mobFilePath(), bytes));
    std::vector<SavedMob> read;
    ASSERT_EQ(save::readMobFile(read), save::MobFileRead::Read);
    world::Registry after;
    save::restoreMobs(after, read);
    const std::vector<SavedMob> again = save::collectMobs(after);
    ASSERT_EQ(again.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(again[i].type, collected[i].type);
        EXPECT_EQ(again[i].position, collected[i].position);
        EXPECT_EQ(again[i].velocity, collected[i].velocity);
        EXPECT_EQ(again[i].health.current, collected[i].health.current);
        EXPECT_EQ(again[i].health.max, collected[i].health.max);
        EXPECT_EQ(again[i].ai.state, collected[i].ai.state);
        EXPECT_EQ(again[i].ai.timer, collected[i].ai.timer);
        EXPECT_EQ(again[i].ai.direction, collected[i].ai.direction);
    }
    // Comparing the whole encoding also covers any stored byte that the field checks above do not
    // name.
    EXPECT_EQ(save::encodeMobs(again), bytes);
}

// Each row writes damaged bytes, reads them, then writes a good file over them. The read must
// report the damage and leave the caller's list alone, and the write must leave the damaged bytes
// in the .damaged copy.
TEST_F(MobFileTest, DamagedFilesAreNeverReadAsMobsAndAreKeptWhenReplaced) {
    SavedMob mob;
    mob.position = {1.0f, 62.0f, 1.0f};
    const std::vector<uint8_t> whole = save::encodeMobs(std::vector<SavedMob>{mob, mob});
    // Copies the good file and changes one byte, so a row built with it has a single reason to be
    // refused.
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> bytes = whole;
        bytes[at] = value;
        return bytes;
    };
    std::vector<uint8_t> nanPosition = whole;
    const uint32_t nan = std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN());
    // Overwrites y of the first mob, low byte first: type sits at offset 0 of the record, x at 4
    // and y at 8. The length and the count stay right, so only the value itself can give the
    // damage away.
    for (int i = 0; i < 4; ++i) nanPosition[save::MOB_HEADER_BYTES + 8 + size_t(i)] = uint8_t(nan >> (8 * i));
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The count starts at byte 8, low byte first. Setting it to 3 or 1 contradicts the two records
    // present, and 0x7F in byte 11 turns 2 into 0x7F000002, over two thousand million mobs.
    const Row rows[] = {
        {"empty", {}},
        {"header only, cut", std::vector<uint8_t>(whole.begin(), whole.begin() + 10)},
        {"another magic", with(0, 'X')},
        {"a later version", with(4, 2)},
        {"more mobs than bytes", with(8, 3)},
        {"fewer mobs than bytes", with(8, 1)},
        {"a count beyond any world", with(11, 0x7F)},
        {"cut in a record", std::vector<uint8_t>(whole.begin(), whole.end() - 1)},
        {"bytes after the last record",
         [&] {
             std::vector<uint8_t> b = whole;
             b.push_back(0);
             return b;
         }()},
        {"a position that is no place", nanPosition},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one path, so the marks and the .damaged copy of the row before must go
        // first; otherwise an old copy could stand in for the one expected below.
        save::clearFileMarks();
        std::filesystem::remove(save::mobFilePath() + ".damaged");
        ASSERT_TRUE(save::atomicWriteFile(save::mobFilePath(), row.bytes));
        // Starts with one mob, so a reader that clears the list or appends to it before finding
        // the damage changes the size.
        std::vector<SavedMob> read{mob};
        EXPECT_EQ(save::readMobFile(read), save::MobFileRead::Damaged);
        EXPECT_EQ(read.size(), 1u) << "left as it was";
        ASSERT_TRUE(save::atomicWriteFile(save::mobFilePath(), whole));
        EXPECT_EQ(readFile(save::mobFilePath() + ".damaged"), row.bytes);
    }
    std::vector<SavedMob> none;
    std::filesystem::remove(save::mobFilePath());
    EXPECT_EQ(save::readMobFile(none), save::MobFileRead::Missing);
    // An encoded list of no mobs is a header with count 0 and reads as a good file, unlike the
    // file of zero bytes in the first row, which is damage.
    ASSERT_TRUE(save::atomicWriteFile(save::mobFilePath(), save::encodeMobs({})));
    EXPECT_EQ(save::readMobFile(none), save::MobFileRead::Read) << "a world whose mobs are all gone";
    EXPECT_TRUE(none.empty());
}

} // namespace
