// End-to-end check of the inventory screen through the real game binary on a private Xvfb with real
// X input (xdotool): E opens it with the whole block table in its palette, a palette click fills the
// first empty slot, a click-then-click moves the stack, Escape closes the screen without quitting,
// and the stack is in the player file and still there after a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/game_session.h"
#include "world/block_registry.h"

namespace {

using namespace e2e;

constexpr auto STARTUP_TIMEOUT = 120s;
constexpr auto STEP_TIMEOUT = 60s;

// The inventory screen in the 1280 x 720 window (DejaVu Sans 18 px): slot centres and the palette's
// glass entry (row 6, column 1 of three).
constexpr int HOTBAR_SLOT0_X = 162, HOTBAR_Y = 421, SLOT_STEP = 56;
constexpr int BACKPACK_ROW1_Y = 227; // slots 9 .. 17
constexpr int GLASS_X = 677, GLASS_Y = 418;
constexpr uint16_t GLASS = 20;

// The block names of the built-in tables, in id order, the lit relay aside (a state the tick gives
// a relay): what the palette must list.
std::string tableNames() {
    std::vector<std::pair<int, std::string>> blocks;
    for (const char* text : {world::BUILTIN_BLOCK_TABLE, world::SIMULATED_BLOCK_TABLE}) {
        const nlohmann::json document = nlohmann::json::parse(text);
        for (const auto& family : document.at("families"))
            if (family.at("base_id").get<int>() != world::RELAY_ON)
                blocks.emplace_back(family.at("base_id").get<int>(), family.at("name").get<std::string>());
    }
    std::sort(blocks.begin(), blocks.end());
    std::string names;
    for (const auto& [id, name] : blocks) names += (names.empty() ? "" : ", ") + name;
    return names;
}

class InventoryEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(GAME_BINARY)) GTEST_SKIP() << "the game binary is not built";
        if (run("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(xServer.start(1280, 720)) << "Xvfb could not be started";
        ASSERT_TRUE(scratch.create("quaderra-inventory-e2e")) << "no scratch directory";
        // The smallest view distance: the start area and its rim, no streaming load on a slow machine.
        scratch.writeConfig("server.enabled = false\nsave.interval_seconds = 1\ndebug.time_of_day = "
                            "0.5\nworld.view_distance = 2\n");
    }
    void TearDown() override {
        if (HasFailure() && !scratch.path().empty())
            std::printf("--- game log ---\n%s\n", readFile(scratch.path() / GAME_LOG).c_str());
    }
    // Started, focused and running its loop (the autosave has written the player file).
    bool start(GameProcess& game) {
        game.launch();
        if (!game.findWindow(STARTUP_TIMEOUT) || !game.takeFocus(STEP_TIMEOUT)) return false;
        game.origin = game.geometry();
        return game.waitSaves(1, STARTUP_TIMEOUT);
    }
    bool logged(const GameProcess& game, const std::string& line) const {
        return waitFor([&] { return game.lastRunLog().find(line) != std::string::npos; }, STEP_TIMEOUT);
    }
    static size_t occurrences(const std::string& text, const std::string& line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    }

    PrivateXServer xServer;
    ScratchDir scratch;
};

TEST_F(InventoryEndToEnd, PaletteBlockLandsInASlotAndSurvivesARestart) {
    {
        GameProcess game(scratch.path());
        ASSERT_TRUE(start(game)) << game.failure;
        auto fresh = game.player();
        ASSERT_TRUE(fresh);
        for (const auto& slot : fresh->slots) ASSERT_EQ(slot.second, 0) << "a fresh player holds nothing";

        game.key("e");
        ASSERT_TRUE(logged(game, "[inventory] screen opened; palette of")) << "E did not open the screen";
        EXPECT_NE(game.lastRunLog().find("block types: " + tableNames() + "\n"), std::string::npos)
            << "the palette lists every block of the tables, in id order";

        // A palette click: 64 glass into the first empty slot, the hotbar's first.
        ASSERT_TRUE(waitFor(
            [&] {
                game.click(GLASS_X, GLASS_Y);
                return waitFor(
                    [&] { return game.lastRunLog().find("64 x glass into slot 0") != std::string::npos; },
                    5s);
            },
            STEP_TIMEOUT));
        // Click, then click: the stack moves from hotbar slot 0 to the backpack's slot 10.
        game.click(HOTBAR_SLOT0_X, HOTBAR_Y);
        game.click(HOTBAR_SLOT0_X + SLOT_STEP, BACKPACK_ROW1_Y);
        ASSERT_TRUE(game.waitSaves(2));
        ASSERT_TRUE(waitFor(
            [&] {
                auto p = game.player();
                return p && p->slots[10].first == GLASS && p->slots[10].second == 64 &&
                       p->slots[0].second == 0;
            },
            STEP_TIMEOUT))
            << "the stack did not move to slot 10";

        // Escape closes the screen and leaves the game running.
        game.key("Escape");
        ASSERT_TRUE(logged(game, "[inventory] screen closed"));
        ASSERT_TRUE(game.waitSaves(2));
        EXPECT_TRUE(game.alive()) << "Escape on the inventory screen quit the game";
        EXPECT_EQ(occurrences(game.lastRunLog(), "Game saved."), 0u);
        game.kill9(); // the autosave has the inventory on disk
    }
    // After a restart the stack is loaded: the next autosave writes it again.
    GameProcess again(scratch.path());
    ASSERT_TRUE(start(again)) << again.failure;
    ASSERT_TRUE(again.waitSaves(2));
    auto loaded = again.player();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->slots[10].first, GLASS);
    EXPECT_EQ(loaded->slots[10].second, 64);
    EXPECT_NE(again.lastRunLog().find("Player data loaded."), std::string::npos);
}

} // namespace
