// Bad player records through the headless world: each is checked at load, the player is put down
// at its sound position or at the spawn, a few frames run (streaming, movement, the start verdict),
// and the save afterwards keeps the damaged original once, writes a whole record and no chunk file
// beyond the world's limits. Test main thread; the streamer's loaders and mesh workers run too.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/game/player.h"
#include "core/game/player_start.h"
#include "core/stream/chunk_streamer.h"
#include "core/stream/headless_world.h"
#include "save/player_check.h"
#include "save/save_manager.h"
#include "temp_dir.h"
#include "world/block_registry.h"
#include "world/world_limits.h"

namespace fs = std::filesystem;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
// A relative path, so it lands in the working directory of the running test.
const char* PLAYER = "saves/default/player.dat";
constexpr uint16_t STONE = 1;

// Serves as the fallback handed to loadPlayerRecord and as the base of soundRecord. Its inventory
// is empty, which is why a file too short to hold slots ends without the stone.
save::PlayerData startRecord() {
    return save::PlayerData{game::START_EYE_POSITION, glm::vec3(0.0f, 0.0f, -1.0f), -90.0f, 0.0f,
                            world::Inventory(world::INVENTORY_SLOTS)};
}

// A record as the game writes it, standing on the start area's grass at (10.5, 10.5), stone in slot 0.
save::PlayerData soundRecord() {
    save::PlayerData p = startRecord();
    // The stored position is the eye, not the feet: the feet stand at y 61 and the eye height is
    // added. Front and yaw are set as a pair, yaw 0 looking along +x just as yaw -90 goes with -z
    // in startRecord.
    p.position = glm::vec3(10.5f, 61.0f + game::EYE_HEIGHT_BLOCKS, 10.5f);
    p.front = glm::vec3(1.0f, 0.0f, 0.0f);
    p.yaw = 0.0f;
    p.inventory.slots[0] = {STONE, 5};
    return p;
}

std::vector<uint8_t> bytesOf(const save::PlayerData& p) {
    return p.encode();
}
// Replaces only the eye position, so the stone in slot 0 must survive even when the position is
// thrown away.
std::vector<uint8_t> withPosition(glm::vec3 eye) {
    save::PlayerData p = soundRecord();
    p.position = eye;
    return bytesOf(p);
}

std::vector<uint8_t> firstBytes(std::vector<uint8_t> bytes, size_t n) {
    bytes.resize(n);
    return bytes;
}

// Kept means the player ends at (10.5, 10.5), Spawn at the start position's x and z. Either leaves
// the place unchecked, for bytes whose position is not known beforehand.
enum class Where { Kept, Spawn, Either };

// The damaged flag covers both ways of finding a bad record: the check at load, and the verdict
// that the player would start buried once the ground is there.
struct Row {
    std::string name;
    std::vector<uint8_t> bytes;
    bool damaged;
    Where where;
    bool slotZeroKept;
};

std::vector<Row> rows() {
    // The first row is the control: nothing may be reported or copied for it. 3e9 and 1e10 exceed
    // the int32_t range (about 2.147e9), where converting a float to an integer is undefined,
    // while 1e9 still fits and must be refused by the world's limits. The stone row is an ordinary
    // finite position with the feet at y 30, so it takes the ground to show that it is bad. Ten
    // bytes end inside z, before any slot.
    std::vector<Row> out = {
        {"sound", bytesOf(soundRecord()), false, Where::Kept, true},
        {"x NaN", withPosition({NaN, 70, 0}), true, Where::Spawn, true},
        {"y +inf", withPosition({0, INF, 0}), true, Where::Spawn, true},
        {"z -inf", withPosition({0, 70, -INF}), true, Where::Spawn, true},
        {"x 3e9 looking east", withPosition({3e9f, 70, 0}), true, Where::Spawn, true},
        {"x 1e9", withPosition({1e9f, 70, 0}), true, Where::Spawn, true},
        {"y 1e6", withPosition({0, 1e6f, 0}), true, Where::Spawn, true},
        {"y -1e6", withPosition({0, -1e6f, 0}), true, Where::Spawn, true},
        {"x 1e10", withPosition({1e10f, 70, 0}), true, Where::Spawn, true},
        {"z -1e10", withPosition({0, 70, -1e10f}), true, Where::Spawn, true},
        {"inside the stone", withPosition({0.5f, 30.0f + game::EYE_HEIGHT_BLOCKS, 0.5f}), true, Where::Spawn,
         true},
        {"0 bytes", {}, true, Where::Spawn, false},
        {"10 bytes", firstBytes(bytesOf(soundRecord()), 10), true, Where::Spawn, false},
    };
    // Changes only the view, so these rows expect the player to stay in place: a bad view must not
    // cost the position or the inventory.
    auto view = [](glm::vec3 front, float yaw, float pitch) {
        save::PlayerData p = soundRecord();
        p.front = front;
        p.yaw = yaw;
        p.pitch = pitch;
        return bytesOf(p);
    };
    out.push_back({"zero view", view({0, 0, 0}, 0, 0), true, Where::Kept, true});
    out.push_back({"NaN view", view({NaN, 0, 1}, 0, 0), true, Where::Kept, true});
    out.push_back({"pitch 1e30", view({1, 0, 0}, 0, 1e30f), true, Where::Kept, true});
    {
        save::PlayerData p = soundRecord();
        p.inventory.slots[3] = {60000, 5}; // no such block
        out.push_back({"unknown slot id", bytesOf(p), true, Where::Kept, true});
    }
    {
        save::PlayerData p = soundRecord();
        // Three ways for a slot to be wrong: a count above the stack limit, a count without a
        // block, and a block without a count. The sound stone in slot 0 must outlive all three.
        p.inventory.slots[4] = {STONE, 200};
        p.inventory.slots[5] = {0, 7};
        p.inventory.slots[6] = {STONE, 0};
        out.push_back({"impossible counts", bytesOf(p), true, Where::Kept, true});
    }
    {
        std::vector<uint8_t> big = bytesOf(soundRecord());
        // The first bytes are a whole sound record and the rest is filler up to 10,485,760 bytes.
        // Position and slot 0 are therefore still expected, yet the file counts as damaged and its
        // copy must hold the full length.
        big.resize(10u << 20, 0xAB);
        out.push_back({"10 MB", big, true, Where::Kept, true});
    }
    {
        // The seed is fixed and the standard defines the generator's sequence, so each run gets
        // the same noise. 144 bytes is the length of a record with 36 slots, so the length alone
        // does not give it away.
        std::mt19937 random(34);
        std::vector<uint8_t> noise(144);
        for (uint8_t& b : noise) b = uint8_t(random());
        out.push_back({"random bytes", noise, true, Where::Either, false});
    }
    return out;
}

// The tests read the results of play() from the members below. inventory, eye and check are
// overwritten by each run, but spawned is only ever set and framesRun only counts up, so a test
// that calls play() repeatedly must reset those two.
class PlayerRecordStart : public TempDirTest {
  protected:
    // Runs once, before the suite's tests, because the slot assertions look block ids up in this
    // shared registry.
    static void SetUpTestSuite() {
        world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
    }

    // The engine's start for a record: the checked load, the start verdict each frame before the
    // player moves, the hold at the loaded border, streaming around the feet; then the save.
    void play(float deadlineSeconds = 0.5f, int frames = 12) {
        save::PlayerLoad load =
            save::loadPlayerRecord(PLAYER, startRecord(), {game::EYE_HEIGHT_BLOCKS, game::MAX_STACK_COUNT});
        // A damaged file still counts as Read; the damage is told in load.check. A failing ASSERT
        // leaves only play(), not the test that called it, so the caller checks framesRun to know
        // that the loop ran.
        ASSERT_EQ(load.read, save::FileRead::Read);
        stream::HeadlessWorldOptions options;
        options.viewDistance = 2;
        options.fill = [](int32_t cx, int32_t cz, world::Chunk& chunk) {
            // Three outcomes: true for a chunk taken from its file, false for one that has no file
            // and may be generated, and an exception for a file that exists but does not load.
            // Returning false in the last case would let new ground take the place of the stored
            // chunk.
            if (save::SaveManager::loadChunk(cx, cz, chunk)) return true;
            if (save::fileExistsOrThrow(save::SaveManager::chunkFilePath(cx, cz)))
                throw std::runtime_error("unreadable"); // never replaced by generated ground
            return false;
        };
        options.writer = save::SaveManager::saveChunk;
        stream::HeadlessWorld headless(options);
        game::PlayerController controller;
        controller.view.cameraPos = load.record.position;
        controller.view.cameraFront = load.record.front;
        controller.view.yaw = load.record.yaw;
        controller.view.pitch = load.record.pitch;
        inventory = load.record.inventory;
        // A position refused by the check was already replaced in load.record, so only a sound one
        // has to wait for the verdict of the ground around it.
        bool pending = load.check.positionSound;
        float waited = 0.0f;
        const float dt = 0.1f;
        for (int frame = 0; frame < frames; ++frame) {
            if (pending) {
                // Judged before the player moves, so gravity cannot pull the player through ground
                // that has not streamed in. waited grows by 0.1 after each call: the first sees 0
                // and the sixth about 0.5, the default deadline, which leaves frames to run after
                // a late verdict.
                auto verdict = game::judgeStartPosition(headless.world, controller.view.cameraPos,
                                                        controller.view.boxMin, controller.view.boxMax,
                                                        waited, deadlineSeconds);
                waited += dt;
                if (verdict != game::StartVerdict::Waiting) pending = false;
                // A buried player had a record that passed the check at load, so the original must
                // be put aside here, before save() below replaces it. Missing ground is no fault
                // of the record, so that case makes no copy.
                if (verdict == game::StartVerdict::Buried) save::keepOriginalBeforeReplacing(PLAYER);
                if (verdict == game::StartVerdict::Buried || verdict == game::StartVerdict::GroundMissing) {
                    controller.view.cameraPos = game::START_EYE_POSITION;
                    spawned = true;
                }
            }
            // Taken after a possible move to the spawn, so the hold at the border measures this
            // frame's step from the spawn and not from the abandoned position.
            const glm::vec3 before = controller.view.cameraPos - glm::vec3(0, game::EYE_HEIGHT_BLOCKS, 0);
            game::updatePlayer(controller, game::InputSnapshot{}, dt, headless.world, inventory);
            glm::vec3 feet = stream::holdAtLoadedBorder(headless.world, before, controller.body.feet);
            // The hold may have changed the feet, so body, camera and last eye are all set from
            // its result. The next frame takes its starting point from the camera and would
            // otherwise begin beyond the border.
            controller.body.feet = feet;
            controller.view.cameraPos = feet + glm::vec3(0, game::EYE_HEIGHT_BLOCKS, 0);
            controller.lastEye = controller.view.cameraPos;
            // Streams around the held feet, after the movement, so the chunks asked for belong to
            // the place where the player really is.
            headless.frame(feet);
            ++framesRun;
        }
        eye = controller.view.cameraPos;
        check = load.check;
        const game::PlayerView& v = controller.view;
        // Builds a fresh record from the live state rather than from load.record, so the file
        // holds what the check, the verdict and the frames left behind.
        ASSERT_TRUE(save::PlayerData({v.cameraPos, v.cameraFront, v.yaw, v.pitch, inventory}).save());
        ASSERT_TRUE(headless.saveAll());
    }

    // Reads the chunk coordinates back from the file names, for example 5.5.chunk gives cx 5 and
    // cz 5. A missing folder passes, since then no chunk was written at all.
    void expectNoChunkFileBeyondTheBorder() {
        if (!fs::exists("saves/default/chunks")) return;
        for (const auto& entry : fs::directory_iterator("saves/default/chunks")) {
            int cx = 0, cz = 0;
            ASSERT_EQ(std::sscanf(entry.path().filename().string().c_str(), "%d.%d.chunk", &cx, &cz), 2);
            EXPECT_TRUE(world::chunkInsideLimits({cx, cz})) << entry.path();
        }
    }

    world::Inventory inventory{world::INVENTORY_SLOTS};
    glm::vec3 eye{0.0f};
    save::PlayerRecordCheck check;
    bool spawned = false;
    int framesRun = 0;
};

// Writes directly, not through the save code, so that preparing a damaged file triggers none of
// its handling. The stream is a temporary and closes at the end of the statement, so the bytes are
// in the file when this returns.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

TEST_F(PlayerRecordStart, BadRecordsAreKeptReportedAndReplacedByWhatIsSound) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // Chunks, copies and marks of the row before would change this one: an old .damaged file,
        // for instance, would make a sound record look damaged.
        fs::remove_all("saves");
        save::clearFileMarks();
        spawned = false;
        framesRun = 0;
        writeBytes(PLAYER, row.bytes);
        play();
        EXPECT_EQ(framesRun, 12);
        EXPECT_EQ(check.damaged() || spawned, row.damaged);
        EXPECT_EQ(fs::exists(std::string(PLAYER) + ".damaged"), row.damaged);
        if (row.damaged) {
            EXPECT_EQ(readFile(std::string(PLAYER) + ".damaged"), row.bytes);
        }
        // The load, the verdict and the save all deal with the same file, and together they may
        // leave one copy, not one each.
        EXPECT_FALSE(fs::exists(std::string(PLAYER) + ".damaged.2"));
        // y is left out, because the player may have moved vertically during the frames.
        const bool atSpawn = eye.x == game::START_EYE_POSITION.x && eye.z == game::START_EYE_POSITION.z;
        if (row.where == Where::Spawn) {
            EXPECT_TRUE(atSpawn) << eye.x << " " << eye.z;
        }
        if (row.where == Where::Kept) {
            EXPECT_EQ(eye.x, 10.5f);
            EXPECT_EQ(eye.z, 10.5f);
            EXPECT_NEAR(eye.y, 61.0f + game::EYE_HEIGHT_BLOCKS, 1e-3f); // standing on the grass
        }
        // The limits are asked about the feet, so the eye height is taken off again.
        EXPECT_TRUE(world::positionInsideLimits(eye - glm::vec3(0, game::EYE_HEIGHT_BLOCKS, 0)));
        // Works in both directions: where the flag is false, the stone must not turn up either.
        EXPECT_EQ(inventory.slots[0] == (world::ItemStack{STONE, 5}), row.slotZeroKept);
        // A slot must be fully empty, with id 0 and count 0, or hold a registered block with a
        // count from 1 to the stack limit. Getting the same id back from the registry is what
        // shows that the block is known.
        for (const world::ItemStack& slot : inventory.slots)
            EXPECT_TRUE((slot.blockId == 0 && slot.count == 0) ||
                        (world::BlockRegistry::instance().get(slot.blockId).id == slot.blockId &&
                         slot.count >= 1 && slot.count <= game::MAX_STACK_COUNT))
                << slot.blockId << " x " << int(slot.count);
        // What was saved is a whole record that loads without a problem.
        save::PlayerLoad again =
            save::loadPlayerRecord(PLAYER, startRecord(), {game::EYE_HEIGHT_BLOCKS, game::MAX_STACK_COUNT});
        // The list of problems may be empty, so the message tests for that before taking the first
        // one.
        EXPECT_FALSE(again.check.damaged()) << (again.check.problems.empty() ? "" : again.check.problems[0]);
        expectNoChunkFileBeyondTheBorder();
    }
}

// Shows that a start at the spawn alone does not make a record damaged: the position is given up
// because its ground stays away, while the inventory is kept and no copy is made.
TEST_F(PlayerRecordStart, AboveGroundThatNeverLoadsTheSpawnRuleAppliesAfterTheDeadline) {
    // The chunk under the saved position exists but cannot be read: it never streams in.
    save::PlayerData p = soundRecord();
    // 5 * 16 + 8.5 is 88.5, the middle of chunk 5 on both axes, well away from its borders.
    p.position = glm::vec3(5 * 16 + 8.5f, 61.0f + game::EYE_HEIGHT_BLOCKS, 5 * 16 + 8.5f);
    writeBytes(PLAYER, bytesOf(p));
    // A folder with the chunk's file name exists but cannot be read as a chunk, so the fill
    // callback throws for it.
    fs::create_directories("saves/default/chunks/5.5.chunk");
    // 20 frames of 0.1 s make 2 s, well past the deadline of 0.5 s.
    play(0.5f, 20);
    EXPECT_TRUE(spawned);
    EXPECT_FALSE(check.damaged());
    EXPECT_FALSE(fs::exists(std::string(PLAYER) + ".damaged")); // the record was sound
    EXPECT_EQ(eye.x, game::START_EYE_POSITION.x);
    EXPECT_EQ(inventory.slots[0], (world::ItemStack{STONE, 5}));
    // Saving all chunks must not have put a generated one in place of what could not be read.
    EXPECT_TRUE(fs::is_directory("saves/default/chunks/5.5.chunk"));
}
