// Block removal and placement by the player: the six faces, the player's own box, the slot counts,
// where removed blocks go in the inventory, the button rules over frames, and the sound of what a
// frame wrote. Single thread; small worlds built in memory, no files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/game/player.h"
#include "world/block_registry.h"
#include "world/raycast.h"

namespace {

constexpr uint16_t STONE = 1;
constexpr uint16_t PLANK = 5;
const glm::vec3 BOX_MIN{-0.3f, 0.0f, -0.3f};
const glm::vec3 BOX_MAX{0.3f, 1.8f, 0.3f};
const glm::vec3 EYE{0.0f, game::EYE_HEIGHT_BLOCKS, 0.0f};

class PlayerBlocks : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        world::BlockRegistry::instance().reset();
        world::loadBuiltinBlockTables(world::BlockRegistry::instance());
    }

    void put(glm::ivec3 p, uint16_t id = STONE) { map->setBlockRaw(p, world::Block{id, 0, 0}); }
    uint16_t at(glm::ivec3 p) const { return map->getBlock(p).id; }
    void floor() {
        for (int x = -8; x <= 8; ++x)
            for (int z = -8; z <= 8; ++z) put({x, 10, z});
    }
    // The player standing on the floor (feet at y = 11) at (x, z), looking along yaw/pitch.
    void stand(float x, float z, float yawDeg, float pitchDeg) {
        controller = {};
        view = {};
        view.cameraPos = glm::vec3(x, 11.0f, z) + EYE;
        view.yaw = yawDeg;
        view.pitch = pitchDeg;
    }
    void frame(const game::InputSnapshot& in, float dtSeconds) {
        game::updatePlayer(controller, in, dtSeconds, *map, inventory);
    }

    std::unique_ptr<world::World> map = std::make_unique<world::World>();
    world::Inventory inventory{world::INVENTORY_SLOTS};
    game::PlayerController controller;
    game::PlayerView& view = controller.view;
};

TEST_F(PlayerBlocks, PlacesAgainstEachOfTheSixFaces) {
    const glm::ivec3 target{0, 20, 0};
    struct Row {
        const char* face;
        glm::vec3 eye, front;
        glm::ivec3 placed;
    } rows[] = {
        {"+x", {3.5f, 20.5f, 0.5f}, {-1, 0, 0}, {1, 20, 0}},
        {"-x", {-2.5f, 20.5f, 0.5f}, {1, 0, 0}, {-1, 20, 0}},
        {"+y", {0.5f, 24.0f, 0.5f}, {0, -1, 0}, {0, 21, 0}},
        {"-y", {0.5f, 17.0f, 0.5f}, {0, 1, 0}, {0, 19, 0}},
        {"+z", {0.5f, 20.5f, 3.5f}, {0, 0, -1}, {0, 20, 1}},
        {"-z", {0.5f, 20.5f, -2.5f}, {0, 0, 1}, {0, 20, -1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.face);
        map = std::make_unique<world::World>();
        put(target);
        inventory = world::Inventory(world::INVENTORY_SLOTS);
        inventory.selectedSlot = 4;
        inventory.slots[4] = {PLANK, 5};
        ASSERT_TRUE(
            game::placeSelectedBlock(row.eye, row.front, row.eye - EYE, BOX_MIN, BOX_MAX, *map, inventory));
        EXPECT_EQ(map->getBlock(row.placed), (world::Block{PLANK, 0, 0}));
        EXPECT_EQ(at(target), STONE);
        EXPECT_EQ(inventory.slots[4], (world::ItemStack{PLANK, 4}));
    }
}

TEST_F(PlayerBlocks, NeverPlacesInsideThePlayersBoxButRightAgainstIt) {
    floor();
    inventory.slots[0] = {PLANK, 3};
    // Straight down at one's own feet: the cell above the floor holds the player.
    glm::vec3 feet{0.5f, 11.0f, 0.5f};
    EXPECT_FALSE(game::placeSelectedBlock(feet + EYE, {0, -1, 0}, feet, BOX_MIN, BOX_MAX, *map, inventory));
    EXPECT_EQ(at({0, 11, 0}), 0);
    // Down at the neighbour cell the box reaches into (box x from 0.9 to 1.5 over cell x = 1).
    feet = {1.2f, 11.0f, 0.5f};
    EXPECT_FALSE(
        game::placeSelectedBlock(feet + EYE, {0.2f, -1, 0}, feet, BOX_MIN, BOX_MAX, *map, inventory));
    EXPECT_EQ(inventory.slots[0], (world::ItemStack{PLANK, 3}));
    // A box face flush with the cell face only touches it: that placement is fine.
    feet = {0.7f, 11.0f, 0.5f}; // box x from 0.4 to 1.0, cell x = 1 starts at 1.0
    glm::vec3 eye = feet + EYE;
    glm::vec3 towardWall = glm::vec3(2.5f, 12.5f, 0.5f) - eye;
    put({2, 12, 0});
    EXPECT_TRUE(game::placeSelectedBlock(eye, towardWall, feet, BOX_MIN, BOX_MAX, *map, inventory));
    EXPECT_EQ(at({1, 12, 0}), PLANK);
    EXPECT_EQ(inventory.slots[0], (world::ItemStack{PLANK, 2}));
}

TEST_F(PlayerBlocks, CountsGoDownAnEmptiedSlotIsEmptyAndAnEmptySlotPlacesNothing) {
    floor();
    const glm::vec3 feet{0.5f, 11.0f, 0.5f};
    const glm::vec3 eye = feet + EYE;
    const glm::vec3 ahead = glm::vec3(3.5f, 10.9f, 0.5f) - eye; // the floor three cells ahead
    inventory.slots[2] = {PLANK, 1};
    inventory.selectedSlot = 2;
    EXPECT_TRUE(game::placeSelectedBlock(eye, ahead, feet, BOX_MIN, BOX_MAX, *map, inventory));
    EXPECT_EQ(inventory.slots[2], (world::ItemStack{0, 0}));
    EXPECT_EQ(at({3, 11, 0}), PLANK);

    struct Row {
        const char* name;
        world::ItemStack stack;
    } rows[] = {{"empty slot", {0, 0}}, {"id without count", {PLANK, 0}}, {"count without id", {0, 7}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        inventory.slots[2] = row.stack;
        glm::vec3 elsewhere = glm::vec3(-2.5f, 10.9f, 0.5f) - eye;
        EXPECT_FALSE(game::placeSelectedBlock(eye, elsewhere, feet, BOX_MIN, BOX_MAX, *map, inventory));
        EXPECT_EQ(at({-3, 11, 0}), 0);
    }
    // Nothing within reach: nothing placed, nothing spent.
    inventory.slots[2] = {PLANK, 9};
    EXPECT_FALSE(game::placeSelectedBlock(eye, {0, 1, 0}, feet, BOX_MIN, BOX_MAX, *map, inventory));
    EXPECT_EQ(inventory.slots[2], (world::ItemStack{PLANK, 9}));
}

TEST(PlayerInventory, RemovedBlocksStackThenFillTheFirstEmptySlotAndAreLostWhenFull) {
    world::Inventory inv{world::INVENTORY_SLOTS};
    inv.slots[0] = {STONE, 64};
    inv.slots[1] = {PLANK, 3};
    inv.slots[5] = {STONE, 12};
    EXPECT_TRUE(game::addToInventory(inv, STONE));
    EXPECT_EQ(inv.slots[5], (world::ItemStack{STONE, 13})); // the full stack is passed over
    EXPECT_TRUE(game::addToInventory(inv, 3));
    EXPECT_EQ(inv.slots[2], (world::ItemStack{3, 1})); // a new id takes the first empty slot

    inv.slots[5].count = 64;
    EXPECT_TRUE(game::addToInventory(inv, STONE));
    EXPECT_EQ(inv.slots[3], (world::ItemStack{STONE, 1}));

    EXPECT_FALSE(game::addToInventory(inv, 0)); // air adds nothing
    EXPECT_EQ(inv.slots[4], (world::ItemStack{0, 0}));

    for (auto& slot : inv.slots) slot = {PLANK, 64};
    const world::Inventory full = inv;
    EXPECT_FALSE(game::addToInventory(inv, PLANK));
    EXPECT_FALSE(game::addToInventory(inv, STONE));
    EXPECT_EQ(inv.slots, full.slots);
}

TEST_F(PlayerBlocks, RemovalClearsTheCellAndPutsItIntoTheInventory) {
    floor();
    put({2, 11, 0}, PLANK);
    const glm::vec3 eye = glm::vec3(0.5f, 11.0f, 0.5f) + EYE;
    EXPECT_TRUE(game::removeTargetBlock(eye, glm::vec3(2.5f, 11.5f, 0.5f) - eye, *map, inventory));
    EXPECT_EQ(map->getBlock({2, 11, 0}), (world::Block{0, 0, 0}));
    EXPECT_EQ(inventory.slots[0], (world::ItemStack{PLANK, 1}));
    // Looking into the sky removes and adds nothing.
    EXPECT_FALSE(game::removeTargetBlock(eye, {0, 1, 0}, *map, inventory));
    EXPECT_EQ(inventory.slots[1], (world::ItemStack{0, 0}));
}

// Bedrock (hardness -1) stays; a fluid source is taken back through the flowing cells around it; a
// lit relay comes back as a relay.
TEST_F(PlayerBlocks, RemovalRefusesBedrockAndTakesFluidSourcesThroughFlowingCells) {
    floor();
    const glm::vec3 eye = glm::vec3(0.5f, 11.0f, 0.5f) + EYE;
    put({0, 9, 0}, 7); // bedrock under the floor, seen through a hole
    map->setBlockRaw({0, 10, 0}, world::Block{});
    EXPECT_FALSE(game::removeTargetBlock(eye, {0, -1, 0}, *map, inventory));
    EXPECT_EQ(at({0, 9, 0}), 7);
    EXPECT_EQ(inventory.slots[0].count, 0);

    // A stream in front: flowing cells at x = 1, 2, the source at x = 3.
    map->setBlockRaw({1, 12, 0}, world::Block{world::FLUID_RUNNY, 0, 2});
    map->setBlockRaw({2, 12, 0}, world::Block{world::FLUID_RUNNY, 0, 1});
    map->setBlockRaw({3, 12, 0}, world::Block{world::FLUID_RUNNY, 0, 0});
    EXPECT_TRUE(game::removeTargetBlock(eye, {1, 0, 0}, *map, inventory));
    EXPECT_EQ(at({3, 12, 0}), 0);
    EXPECT_EQ(at({1, 12, 0}), world::FLUID_RUNNY) << "flowing cells are looked through";
    EXPECT_EQ(inventory.slots[0], (world::ItemStack{world::FLUID_RUNNY, 1}));

    put({-2, 12, 0}, world::RELAY_ON);
    EXPECT_TRUE(game::removeTargetBlock(eye, {-1, 0, 0}, *map, inventory));
    EXPECT_EQ(inventory.slots[1], (world::ItemStack{world::RELAY_OFF, 1}));
}

// Fluids go in as sources, also into a stream and around the player; a relay faces away from the
// player, its output on the side the view points to.
TEST_F(PlayerBlocks, PlacedFluidsAreSourcesAndRelaysFaceAwayFromThePlayer) {
    struct Row {
        const char* name;
        float yaw;
        uint8_t facing;
        glm::ivec3 output; // offset of the placed relay's output cell
    } rows[] = {{"looking +x", 0.0f, 3, {1, 0, 0}},
                {"looking +z", 90.0f, 0, {0, 0, 1}},
                {"looking -x", 180.0f, 1, {-1, 0, 0}},
                {"looking -z", 270.0f, 2, {0, 0, -1}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        map = std::make_unique<world::World>();
        floor();
        stand(0.5f, 0.5f, row.yaw, -50.0f); // the floor two cells ahead
        inventory = world::Inventory{world::INVENTORY_SLOTS};
        inventory.slots[0] = {world::RELAY_OFF, 4};
        game::InputSnapshot click;
        click.placePresses = 1;
        frame(click, 1.0f / 60.0f);
        const world::RaycastHit hit =
            world::raycastBlock(view.cameraPos, view.cameraFront, game::REACH_BLOCKS, *map);
        ASSERT_TRUE(hit.hit);
        const world::Block placed = map->getBlock(hit.block);
        ASSERT_EQ(placed.id, world::RELAY_OFF);
        EXPECT_EQ(placed.state & 3, row.facing);
        const glm::ivec3 outputs[4] = {{0, 0, 1}, {-1, 0, 0}, {0, 0, -1}, {1, 0, 0}};
        EXPECT_EQ(outputs[placed.state & 3], row.output);
    }

    map = std::make_unique<world::World>();
    floor();
    map->setBlockRaw({1, 11, 0}, world::Block{world::FLUID_RUNNY, 0, 3}); // a stream on the floor
    const glm::vec3 eye = glm::vec3(0.5f, 11.0f, 0.5f) + EYE;
    const glm::vec3 feet{0.5f, 11.0f, 0.5f};
    inventory.slots[0] = {world::FLUID_VISCOUS, 2};
    inventory.selectedSlot = 0;
    EXPECT_TRUE(game::placeSelectedBlock(eye, glm::vec3(1.5f, 10.9f, 0.5f) - eye, feet, BOX_MIN, BOX_MAX,
                                         *map, inventory));
    EXPECT_EQ(at({1, 11, 0}), world::FLUID_VISCOUS) << "into the stream";
    EXPECT_EQ(map->getBlock({1, 11, 0}).state, 0) << "a source";
    // Into the player's own cell: a fluid may go there, stone may not.
    map->setBlockRaw({0, 10, 0}, world::Block{STONE, 0, 0});
    EXPECT_TRUE(game::placeSelectedBlock(eye, {0, -1, 0}, feet, BOX_MIN, BOX_MAX, *map, inventory));
    EXPECT_EQ(at({0, 11, 0}), world::FLUID_VISCOUS);
}

TEST_F(PlayerBlocks, LeftButtonRemovesOneBlockPerPressThenOneEveryQuarterSecondHeld) {
    // Holding for `heldSeconds` in frames of `frameSeconds` under a column above the head (eye at
    // 12.62, reach 5: cells 13 to 17): one block for the press, one per full quarter second after it.
    struct Row {
        float heldSeconds, frameSeconds;
        int removed;
    } rows[] = {
        {0.0f, 1.0f / 60.0f, 1}, // a tap shorter than a frame
        {0.12f, 1.0f / 60.0f, 1}, {0.12f, 0.04f, 1},       {0.3f, 1.0f / 60.0f, 2},
        {1.1f, 1.0f / 60.0f, 5},  {1.1f, 1.0f / 30.0f, 5}, {1.1f, 0.04f, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.heldSeconds) + " s in frames of " + std::to_string(row.frameSeconds));
        map = std::make_unique<world::World>();
        inventory = world::Inventory{world::INVENTORY_SLOTS};
        floor();
        for (int y = 13; y <= 20; ++y) put({0, y, 0});
        stand(0.5f, 0.5f, -90.0f, 89.0f);
        game::InputSnapshot in;
        frame(in, row.frameSeconds); // settle on the floor
        in.removePresses = 1;
        in.removeButton = row.heldSeconds > 0.0f;
        frame(in, row.frameSeconds);
        in.removePresses = 0;
        // Frames after the press until the button is let go, then a few more with it up.
        for (float t = row.frameSeconds; t < row.heldSeconds - 1e-4f; t += row.frameSeconds)
            frame(in, row.frameSeconds);
        in.removeButton = false;
        for (int i = 0; i < 30; ++i) frame(in, row.frameSeconds);
        int gone = 0;
        for (int y = 13; y <= 20; ++y) gone += at({0, y, 0}) == 0;
        EXPECT_EQ(gone, row.removed);
        for (int y = 13; y < 13 + row.removed; ++y)
            EXPECT_EQ(at({0, y, 0}), 0) << "from the bottom up, y " << y;
        EXPECT_EQ(inventory.slots[0], (world::ItemStack{STONE, uint8_t(row.removed)}));
    }
}

TEST_F(PlayerBlocks, HeldRightButtonPlacesOncePerPressThenAtTheRepeatRate) {
    floor();
    put({4, 12, 0}); // a wall cell at eye level, 3.5 blocks ahead along +x
    stand(0.5f, 0.5f, 0.0f, 0.0f);
    inventory.slots[0] = {PLANK, 10};
    game::InputSnapshot in;
    frame(in, 1.0f / 60.0f); // settle on the floor
    in.placeButton = true;
    std::string placedAfterFrame;
    for (int i = 0; i < 9; ++i) { // 1/16 s frames: the press acts on frame 0, repeats on 4 and 8
        in.placePresses = i == 0 ? 1 : 0;
        frame(in, 0.0625f);
        placedAfterFrame += char('0' + (10 - inventory.slots[0].count));
    }
    EXPECT_EQ(placedAfterFrame, "111122223");
    // Each one went against the face of the previous one, toward the player.
    EXPECT_EQ(at({3, 12, 0}), PLANK);
    EXPECT_EQ(at({2, 12, 0}), PLANK);
    EXPECT_EQ(at({1, 12, 0}), PLANK);
    // The next would be inside the player: refused, whatever the button does.
    in.placeButton = false;
    frame(in, 0.0625f);
    in.placeButton = true;
    in.placePresses = 1;
    frame(in, 0.0625f);
    EXPECT_EQ(inventory.slots[0].count, 7);
    EXPECT_EQ(at({0, 12, 0}), 0);
}

TEST_F(PlayerBlocks, TheWritesTheWorldRecordsOfAFrameTellItsSound) {
    // The cue comes from the cells the world recorded the input step writing, as the engine reads
    // them: a dig into the floor (also one that wakes the still water beside the dug cell, which is
    // written after it), a placement against a wall (also into flowing water there), and a frame of
    // only looking around.
    enum class Act { Dig, Place, Look };
    struct Row {
        const char* name;
        Act act;
        world::Block beside; // at (1, 10, 0) beside the dug floor cell, or at (3, 12, 0) where a block goes
        game::EditCue cue;
        size_t writes;
    };
    const Row rows[] = {
        {"dig", Act::Dig, {}, game::EditCue::Dig, 1},
        {"dig beside still water", Act::Dig, {world::STILL_WATER, 0, 0}, game::EditCue::Dig, 2},
        {"placement", Act::Place, {}, game::EditCue::Place, 1},
        {"placement into flowing water", Act::Place, {world::FLUID_RUNNY, 0, 3}, game::EditCue::Place, 1},
        {"looking around", Act::Look, {}, game::EditCue::None, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        map = std::make_unique<world::World>();
        inventory = world::Inventory{world::INVENTORY_SLOTS};
        inventory.slots[0] = {PLANK, 10};
        floor();
        put({4, 12, 0}); // a wall cell at eye level, 3.5 blocks ahead along +x
        if (row.act == Act::Dig) {
            if (row.beside.id != 0) map->setBlockRaw({1, 10, 0}, row.beside);
            stand(0.5f, 0.5f, -90.0f, -89.0f); // looking down at the floor cell (0, 10, 0)
        } else {
            if (row.beside.id != 0) map->setBlockRaw({3, 12, 0}, row.beside);
            stand(0.5f, 0.5f, 0.0f, 0.0f);
        }
        game::InputSnapshot in;
        frame(in, 1.0f / 60.0f); // settle on the floor
        if (row.act == Act::Dig) {
            in.removePresses = 1;
            in.removeButton = true;
        } else if (row.act == Act::Place) {
            in.placePresses = 1;
            in.placeButton = true;
        }
        in.lookDx = 2.0;
        std::vector<world::CellWrite> writes;
        map->recordWrites(&writes);
        frame(in, 1.0f / 60.0f);
        map->recordWrites(nullptr);
        EXPECT_EQ(writes.size(), row.writes);
        EXPECT_EQ(game::editCue(writes), row.cue);
        if (row.act == Act::Dig) {
            EXPECT_EQ(at({0, 10, 0}), 0);
        }
        if (row.act == Act::Place) {
            EXPECT_EQ(at({3, 12, 0}), PLANK);
        }
    }
}

} // namespace
