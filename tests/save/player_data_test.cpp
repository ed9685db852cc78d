// Player file: exact bytes of the default record, round trip, the record count rules, short files.
// Test main thread; each test works in its own temporary directory.
#include <bit>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "save/player_data.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using world::ItemStack;

namespace {

using PlayerFileTest = TempDirTest;

// Used both as a record to save and as the content already present before a load, where its values
// show which fields the file did not supply.
save::PlayerData engineDefaults() {
    return save::PlayerData{glm::vec3(0.0f, 80.0f, 0.0f), glm::vec3(0.0f, 0.0f, -1.0f), -90.0f, 0.0f,
                            world::Inventory(36)};
}

// Writes the low byte first by shifting, so the result does not depend on the byte order of the
// machine: 36 becomes 24 00 00 00 in hex.
void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void appendFloat(std::vector<uint8_t>& out, float f) {
    appendU32(out, std::bit_cast<uint32_t>(f));
}

// A file with the given header values and `records` slot records (id 100 + i, count i + 1).
std::vector<uint8_t> playerFile(int32_t n, int records) {
    // Eight floats (32 bytes) and the count (4 bytes) put the first slot at byte 36, and each slot
    // takes 3 bytes. The count is written as given, whatever number of records follows, so the two
    // can be made to disagree; -5 is stored as FB FF FF FF.
    std::vector<uint8_t> out;
    for (float f : {1.5f, 2.5f, -3.5f, 0.6f, 0.0f, 0.8f, 45.0f, -12.0f}) appendFloat(out, f);
    appendU32(out, uint32_t(n));
    for (int i = 0; i < records; ++i) {
        uint16_t id = uint16_t(100 + i);
        out.push_back(uint8_t(id & 0xFF));
        out.push_back(uint8_t(id >> 8));
        out.push_back(uint8_t(i + 1));
    }
    return out;
}

TEST(PlayerFilePath, UsesTheWorldName) {
    EXPECT_EQ(save::PlayerData::filePath(), "saves/default/player.dat");
    save::SaveManager::setWorldName("w2");
    EXPECT_EQ(save::PlayerData::filePath(), "saves/w2/player.dat");
    // The world name is shared by the whole process, so it is set back for the tests that use the
    // default path. The checks above are EXPECT and do not leave the test early, so this line is
    // reached even when one fails.
    save::SaveManager::setWorldName("default");
}

TEST_F(PlayerFileTest, DefaultRecordIsTheExact144Bytes) {
    ASSERT_TRUE(engineDefaults().save());
    std::vector<uint8_t> expected;
    for (float f : {0.0f, 80.0f, 0.0f, 0.0f, 0.0f, -1.0f, -90.0f, 0.0f}) appendFloat(expected, f);
    appendU32(expected, 36);
    // 36 bytes of header and 36 slots of 3 bytes make 144; empty slots are all zeros, so filling
    // up with zeros completes the file.
    expected.resize(144, 0);
    EXPECT_EQ(readFile("saves/default/player.dat"), expected);
    // Spelled out once, so a codec that agrees with itself but not with the format cannot pass.
    const std::vector<uint8_t> head = {0, 0, 0,    0,    0, 0, 0xA0, 0x42, 0,  0, 0,    0,
                                       0, 0, 0,    0,    0, 0, 0,    0,    0,  0, 0x80, 0xBF,
                                       0, 0, 0xB4, 0xC2, 0, 0, 0,    0,    36, 0, 0,    0};
    const std::vector<uint8_t> file = readFile("saves/default/player.dat");
    ASSERT_EQ(file.size(), 144u);
    // Among these bytes, 80.0f is 0x42A00000 and appears as 00 00 A0 42, -1.0f is 0xBF800000 and
    // -90.0f is 0xC2B40000.
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 36), head);
    // The temporary file of the atomic write must be gone once the save has succeeded.
    EXPECT_FALSE(fs::exists(save::atomicTempPath("saves/default/player.dat")));
}

TEST_F(PlayerFileTest, RoundTripRestoresAllButTheSelectedSlot) {
    save::PlayerData saved{glm::vec3(12.25f, 70.5f, -3.125f), glm::vec3(0.1f, -0.2f, 0.97f), 123.5f, -45.25f,
                           world::Inventory(36)};
    // Gives each slot its own id and count, with both id bytes changing, so swapped bytes or
    // shifted slots show. The last slot gets id 9002 (0x232A) and count 245, which still fits in a
    // byte.
    for (size_t i = 0; i < 36; ++i)
        saved.inventory.slots[i] = ItemStack{uint16_t(0x0101 * i + 7), uint8_t(i * 7)};
    saved.inventory.selectedSlot = 4;
    ASSERT_TRUE(saved.save());

    save::PlayerData loaded = engineDefaults();
    // Differs from the 4 that was saved. Still finding 7 after the load shows that the selected
    // slot is not taken from the file.
    loaded.inventory.selectedSlot = 7;
    ASSERT_TRUE(loaded.load());
    EXPECT_EQ(loaded.position, saved.position);
    EXPECT_EQ(loaded.front, saved.front);
    EXPECT_EQ(loaded.yaw, saved.yaw);
    EXPECT_EQ(loaded.pitch, saved.pitch);
    EXPECT_EQ(loaded.inventory.slots, saved.inventory.slots);
    EXPECT_EQ(loaded.inventory.selectedSlot, 7);
}

// A missing file is told by the return value alone; the caller's record, slots included, stays as
// it was and can serve as the default.
TEST_F(PlayerFileTest, MissingFileLeavesTheRecordUnchanged) {
    save::PlayerData record = engineDefaults();
    record.inventory.slots[3] = ItemStack{9, 9};
    EXPECT_FALSE(record.load());
    EXPECT_EQ(record.position, glm::vec3(0.0f, 80.0f, 0.0f));
    EXPECT_EQ(record.yaw, -90.0f);
    EXPECT_EQ(record.inventory.slots[3], (ItemStack{9, 9}));
}

TEST_F(PlayerFileTest, RecordCountDecidesWhichSlotsAreRead) {
    struct Row {
        int32_t n;
        int recordsInFile;
        int slotsFilled;
    };
    // The number of slots read is the smallest of N, the records present and the 36 slots of the
    // inventory, with a negative N counting as 0. So N 36 with 5 records fills 5, and INT32_MAX
    // with 36 records fills 36 without growing the inventory.
    const Row rows[] = {{40, 40, 36}, {36, 36, 36}, {10, 36, 10},       {10, 10, 10},       {36, 5, 5},
                        {0, 36, 0},   {-5, 36, 0},  {INT32_MIN, 36, 0}, {INT32_MAX, 36, 36}};
    for (const Row& row : rows) {
        SCOPED_TRACE("N " + std::to_string(row.n) + ", records " + std::to_string(row.recordsInFile));
        writeFile(save::PlayerData::filePath(), playerFile(row.n, row.recordsInFile));
        save::PlayerData record = engineDefaults();
        for (auto& slot : record.inventory.slots) slot = ItemStack{7, 77}; // marks untouched slots
        // A count that does not fit the file is no failure: the load still returns true and the
        // header fields are taken.
        ASSERT_TRUE(record.load());
        EXPECT_EQ(record.position, glm::vec3(1.5f, 2.5f, -3.5f));
        EXPECT_EQ(record.front, glm::vec3(0.6f, 0.0f, 0.8f));
        EXPECT_EQ(record.yaw, 45.0f);
        EXPECT_EQ(record.pitch, -12.0f);
        ASSERT_EQ(record.inventory.slots.size(), 36u); // never resized
        for (int i = 0; i < 36; ++i) {
            ItemStack expected =
                i < row.slotsFilled ? ItemStack{uint16_t(100 + i), uint8_t(i + 1)} : ItemStack{7, 77};
            EXPECT_EQ(record.inventory.slots[size_t(i)], expected) << "slot " << i;
        }
    }
}

TEST_F(PlayerFileTest, ShortFileKeepsEveryByteItDoesNotSupply) {
    std::vector<uint8_t> full = playerFile(36, 36);
    struct Row {
        size_t bytes;
        const char* what;
    };
    // The cuts follow the layout: position at 0, front at 12, yaw at 24, pitch at 28, N at 32,
    // slots from 36. Length 20 stops just before front z, 22 halfway through it, 34 halfway
    // through N, and 37 after the low id byte of slot 0. Each row is long enough for the checks of
    // position and front x, y.
    const Row rows[] = {{20, "position and front x, y"},
                        {22, "front z cut after two bytes"},
                        {34, "N cut"},
                        {37, "first record cut after its first byte"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeFile(save::PlayerData::filePath(),
                  std::vector<uint8_t>(full.begin(), full.begin() + long(row.bytes)));
        save::PlayerData record = engineDefaults();
        record.inventory.slots[0] = ItemStack{0x1234, 5};
        record.inventory.slots[1] = ItemStack{0x5678, 6};
        ASSERT_TRUE(record.load());
        EXPECT_EQ(record.position, glm::vec3(1.5f, 2.5f, -3.5f));
        EXPECT_EQ(record.front.x, 0.6f);
        EXPECT_EQ(record.front.y, 0.0f);
        if (row.bytes == 20) {
            EXPECT_EQ(record.front.z, -1.0f);
        }
        // -1.0f is 0xBF800000 and 0.8f is 0x3F4CCCCD, so the mixed value is 0xBF80CCCD, about
        // -1.00625. The load fills fields byte by byte and does not drop a field that is cut.
        if (row.bytes == 22) {
            // Low two bytes from the file (0.8f), high two kept from -1.0f.
            uint32_t expected =
                (std::bit_cast<uint32_t>(-1.0f) & 0xFFFF0000u) | (std::bit_cast<uint32_t>(0.8f) & 0xFFFFu);
            EXPECT_EQ(std::bit_cast<uint32_t>(record.front.z), expected);
        }
        if (row.bytes < 28) {
            EXPECT_EQ(record.yaw, -90.0f);
            EXPECT_EQ(record.pitch, 0.0f);
        }
        // With 37 bytes only the low id byte arrives: 0x34 becomes 0x64, while the high byte 0x12
        // and the count 5 stay.
        ItemStack first = row.bytes == 37 ? ItemStack{0x1264, 5} : ItemStack{0x1234, 5}; // 100 = 0x64
        EXPECT_EQ(record.inventory.slots[0], first);
        EXPECT_EQ(record.inventory.slots[1], (ItemStack{0x5678, 6}));
    }
}

TEST_F(PlayerFileTest, SaveFailureReturnsFalseWithoutThrowing) {
    writeFile("saves/default", {1, 2}); // the world directory's place is taken by a file
    // Starts as true, so the false expected below can only come from save() itself.
    bool saved = true;
    EXPECT_NO_THROW(saved = engineDefaults().save());
    EXPECT_FALSE(saved);
    // The failed save must leave the file that blocks the folder as it found it.
    EXPECT_EQ(readFile("saves/default"), (std::vector<uint8_t>{1, 2}));
}

} // namespace
