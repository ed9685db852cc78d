// End to end through the game binary on a private X server: a player saved far out at x = 1000
// starts on generated ground with terrain to the horizon; a session without edits writes no chunk
// (the start area's files, written by the first start, stay byte for byte as they were, and the ground
// out there is generated again next time), and the mob left behind on the start area waits there
// instead of falling out of the world.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/game_session.h"

using namespace e2e;

namespace {

constexpr int SCREEN_W = 1280;
constexpr int SCREEN_H = 720;
constexpr auto STARTUP_TIMEOUT = 120s;
constexpr int VIEW_DISTANCE = 4;
constexpr float FAR_X = 1000.5f, FAR_Z = 8.5f;

class StreamingEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(GAME_BINARY)) GTEST_SKIP() << "the game binary is not built";
        if (run("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(xServer.start(SCREEN_W, SCREEN_H)) << "Xvfb could not be started";
        ASSERT_TRUE(scratch.create("quaderra-stream-e2e")) << "no scratch directory";
        dir = scratch.path();
        scratch.writeConfig("server.enabled = false\nsave.interval_seconds = 0\ndebug.time_of_day = 0.5\n"
                            "world.view_distance = " +
                            std::to_string(VIEW_DISTANCE) + "\n");
    }
    void TearDown() override {
        if (!dir.empty() && HasFailure())
            std::printf("--- game log ---\n%s\n", readFile(dir / GAME_LOG).c_str());
    }
    fs::path chunkFile(int cx, int cz) const {
        return dir / "saves/default/chunks" / (std::to_string(cx) + "." + std::to_string(cz) + ".chunk");
    }

    PrivateXServer xServer;
    ScratchDir scratch;
    fs::path dir;
};

// The saved mobs' feet (x, y, z) from the mob file, empty when it is not a whole one.
std::vector<std::array<float, 3>> savedMobs(const fs::path& dir) {
    const std::string bytes = readFile(dir / "saves/default/mobs.dat");
    constexpr size_t HEADER = 12, RECORD = 56;
    if (bytes.size() < HEADER || bytes.compare(0, 4, "QMOB") != 0) return {};
    uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 8, 4);
    if (bytes.size() != HEADER + RECORD * count) return {};
    std::vector<std::array<float, 3>> mobs(count);
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(mobs[i].data(), bytes.data() + HEADER + RECORD * i + 4, 12);
    return mobs;
}

// Grass (green above blue) across the ground rows that lie nearer than the fog, sky above the horizon.
bool terrainToTheHorizon(const GameProcess& game) {
    Shot ground = game.grabWindow({0, SCREEN_H / 2 + 40, SCREEN_W, SCREEN_H / 2 + 200});
    Shot sky = game.grabWindow({0, 40, SCREEN_W, 120});
    if (!ground.valid() || !sky.valid()) return false;
    size_t grass = 0, blue = 0;
    for (uint32_t p : ground.pixels) grass += channel(p, 8) > channel(p, 0) + 20 ? 1 : 0;
    for (uint32_t p : sky.pixels) blue += channel(p, 0) > channel(p, 8) ? 1 : 0;
    return grass >= ground.pixels.size() * 98 / 100 && blue == sky.pixels.size();
}

TEST_F(StreamingEndToEnd, PlayerSavedFarOutStartsOnGeneratedGround) {
    {
        GameProcess first(dir);
        first.launch({"--frames", "3"});
        std::optional<int> code = first.waitExit(STARTUP_TIMEOUT);
        ASSERT_TRUE(code.has_value() && *code == 0) << "the first start did not end cleanly";
    }
    std::map<std::pair<int, int>, std::string> startArea;
    for (int cx = -4; cx <= 4; ++cx)
        for (int cz = -4; cz <= 4; ++cz) {
            std::string bytes = readFile(chunkFile(cx, cz));
            ASSERT_EQ(chunkCells(bytes).size(), CHUNK_BYTES) << cx << "," << cz;
            startArea.emplace(std::make_pair(cx, cz), std::move(bytes));
        }
    ASSERT_EQ(savedMobs(dir).size(), 1u) << "the mob is saved with the world";
    // The player moves far out, high above the ground (eye at y 80): the ground there is not loaded
    // at start-up, so the player waits in the air until it is, then lands.
    std::string player = readFile(dir / "saves/default/player.dat");
    ASSERT_EQ(player.size(), PLAYER_BYTES);
    const float pos[3] = {FAR_X, 80.0f, FAR_Z};
    std::memcpy(player.data(), pos, sizeof pos);
    {
        std::FILE* f = std::fopen((dir / "saves/default/player.dat").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(player.data(), 1, player.size(), f), player.size());
        std::fclose(f);
    }
    ASSERT_FALSE(fs::exists(chunkFile(62, 0)));

    GameProcess game(dir);
    game.launch({"--time-view"});
    ASSERT_TRUE(game.findWindow(STARTUP_TIMEOUT)) << game.failure;
    ASSERT_TRUE(game.takeFocus(STARTUP_TIMEOUT)) << game.failure;
    game.origin = game.geometry();
    EXPECT_TRUE(waitFor(
        [&] {
            return !game.alive() ||
                   game.lastRunLog().find("[stream] view area loaded and meshed around chunk 62, 0") !=
                       std::string::npos;
        },
        STARTUP_TIMEOUT));
    EXPECT_NE(
        game.lastRunLog().find("[stream] the whole view: 81 chunks of view distance 4 loaded and meshed in "),
        std::string::npos);
    EXPECT_TRUE(waitFor([&] { return !game.alive() || terrainToTheHorizon(game); }, STARTUP_TIMEOUT, 250ms))
        << "no ground to the horizon";
    ASSERT_TRUE(game.alive());
    // Held until the game has ended: a tap between two slow frames could go unseen.
    EXPECT_TRUE(holdKeyUntil(
        "Escape", [&] { return !game.alive(); }, STARTUP_TIMEOUT));
    std::optional<int> code = game.waitExit(STARTUP_TIMEOUT);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);

    std::optional<SavedPlayer> saved = readPlayer(dir);
    ASSERT_TRUE(saved.has_value());
    EXPECT_FLOAT_EQ(saved->pos[0], FAR_X) << "never pushed back to the start";
    EXPECT_NEAR(saved->pos[1], REST_EYE_Y, 0.01f) << "landed on the generated grass";
    // Nothing was changed: ground that is generated again is never written, and the start area's
    // files are the only ones, byte for byte as they were.
    size_t chunkFiles = 0;
    for (const auto& entry : fs::directory_iterator(dir / "saves/default/chunks"))
        chunkFiles += entry.path().extension() == ".chunk" ? 1 : 0;
    EXPECT_EQ(chunkFiles, startArea.size()) << "the start area and its rim, nothing more";
    EXPECT_FALSE(fs::exists(chunkFile(62, 0)));
    // The mob stayed on the start area, which was left behind: frozen there, not fallen through it.
    const std::vector<std::array<float, 3>> mobs = savedMobs(dir);
    ASSERT_EQ(mobs.size(), 1u);
    EXPECT_LT(std::abs(mobs[0][0]) + std::abs(mobs[0][2]), 60.0f) << "still on the start area";
    EXPECT_GE(mobs[0][1], 61.0f) << "on or above the grass";
    for (const auto& [key, bytes] : startArea)
        EXPECT_TRUE(readFile(chunkFile(key.first, key.second)) == bytes)
            << "start area chunk " << key.first << "," << key.second << " changed";
}

} // namespace
