// Inventory screen edits: the palette holds exactly the block table's types with their top tiles, a
// palette click fills the right slot with a full stack, slots swap and clear. Main thread; no window.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "world/inventory_edit.h"

namespace {

using world::Inventory;
using world::ItemStack;

class InventoryEdit : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        testing::internal::CaptureStdout(); // the registry reports its load
        world::BlockRegistry::instance().reset();
        world::loadBuiltinBlockTables(world::BlockRegistry::instance());
        testing::internal::GetCapturedStdout();
    }
    const world::BlockRegistry& registry = world::BlockRegistry::instance();
};

// Both built-in tables, the lit relay aside (the tick's state of a relay, not a block to hold):
// water, lava, relay, dust and torch are all offered, still water and lava too.
TEST_F(InventoryEdit, PaletteHoldsEveryBlockOfTheTablesWithItsTopTile) {
    // What the tables themselves say: id -> (name, top tile).
    std::map<uint16_t, std::pair<std::string, int32_t>> table;
    for (const char* text : {world::BUILTIN_BLOCK_TABLE, world::SIMULATED_BLOCK_TABLE}) {
        const nlohmann::json document = nlohmann::json::parse(text);
        for (const auto& family : document.at("families")) {
            const auto& textures = family.at("textures");
            int32_t top = textures.contains("top") ? textures.at("top").get<int32_t>()
                                                   : textures.at("all").get<int32_t>();
            table[family.at("base_id").get<uint16_t>()] = {family.at("name").get<std::string>(), top};
        }
    }
    ASSERT_EQ(table.erase(world::RELAY_ON), 1u);
    for (uint16_t offered : {world::FLUID_RUNNY, world::FLUID_VISCOUS, world::RELAY_OFF, world::REDSTONE_DUST,
                             world::REDSTONE_TORCH, world::STILL_WATER, world::STILL_LAVA})
        EXPECT_EQ(table.count(offered), 1u) << offered;
    ASSERT_FALSE(table.empty());
    std::map<uint16_t, std::pair<std::string, int32_t>> palette;
    uint16_t previous = 0;
    for (const world::PaletteEntry& entry : world::blockPalette(registry)) {
        EXPECT_GT(entry.id, previous) << "ascending ids, each once";
        previous = entry.id;
        palette[entry.id] = {entry.name, entry.tile};
    }
    EXPECT_EQ(palette, table);
}

TEST_F(InventoryEdit, PaletteClickPutsAFullStackIntoTheRightSlot) {
    const uint16_t glass = uint16_t(registry.findId("glass"));
    const uint16_t glowstone = uint16_t(registry.findId("glowstone"));
    struct Row {
        const char* name;
        int filledUpTo; // slots 0 .. filledUpTo - 1 hold dirt
        // -1 means no slot was chosen.
        int target;
        int selected;
        uint16_t id;
        // -1 means the click is refused.
        int expectedSlot;
    };
    const Row rows[] = {
        {"empty inventory: the first slot", 0, -1, 0, glass, 0},
        {"the first empty slot", 5, -1, 0, glass, 5},
        {"a chosen slot, even a filled one", 5, 2, 0, glowstone, 2},
        {"a chosen slot in the backpack", 0, 30, 0, glowstone, 30},
        {"an invalid choice: the first empty slot", 3, 36, 0, glass, 3},
        {"full: the selected hotbar slot", 36, -1, 7, glass, 7},
        {"air is no block", 0, -1, 0, 0, -1},
        {"an id nobody registered", 0, -1, 0, 999, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Inventory inventory;
        for (int i = 0; i < row.filledUpTo; ++i) inventory.slots[size_t(i)] = ItemStack{3, 12};
        inventory.selectedSlot = row.selected;
        const Inventory before = inventory;
        EXPECT_EQ(world::giveFullStack(inventory, registry, row.id, row.target), row.expectedSlot);
        for (int i = 0; i < world::INVENTORY_SLOTS; ++i) {
            // An expected slot of -1 matches no i, so refused rows require every slot to equal its
            // earlier content.
            const ItemStack expected = i == row.expectedSlot ? ItemStack{row.id, uint8_t(world::FULL_STACK)}
                                                             : before.slots[size_t(i)];
            EXPECT_EQ(inventory.slots[size_t(i)], expected) << "slot " << i;
        }
    }
}

TEST_F(InventoryEdit, SlotsSwapAndClear) {
    Inventory inventory;
    inventory.slots[0] = ItemStack{1, 64};
    inventory.slots[20] = ItemStack{20, 5};
    EXPECT_TRUE(world::swapSlots(inventory, 0, 20));
    EXPECT_EQ(inventory.slots[0], (ItemStack{20, 5}));
    EXPECT_EQ(inventory.slots[20], (ItemStack{1, 64}));
    EXPECT_TRUE(world::swapSlots(inventory, 20, 35)); // onto an empty slot: a move
    EXPECT_EQ(inventory.slots[20], ItemStack{});
    EXPECT_EQ(inventory.slots[35], (ItemStack{1, 64}));
    const Inventory before = inventory;
    // Refused swaps: a slot with itself, an index below the range and one past its end.
    for (auto [a, b] : {std::pair{3, 3}, {-1, 2}, {0, 36}}) EXPECT_FALSE(world::swapSlots(inventory, a, b));
    world::clearSlot(inventory, 36);
    world::clearSlot(inventory, -1);
    // Covers the refused swaps and both out-of-range clears at once.
    EXPECT_EQ(inventory.slots, before.slots);
    // Slot 0 still holds {20, 5} from the first swap, so this clear has something to remove.
    world::clearSlot(inventory, 0);
    EXPECT_EQ(inventory.slots[0], ItemStack{});
    EXPECT_EQ(inventory.slots[35], (ItemStack{1, 64}));
}

} // namespace
