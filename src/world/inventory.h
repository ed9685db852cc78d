// The player's inventory: 36 slots of (block id, count) and the selected hotbar slot.
// Main thread; changed by input, drawn by the HUD, saved with the player.
#pragma once

#include <cstdint>
#include <vector>

namespace world {

struct ItemStack {
    uint16_t blockId = 0;
    uint8_t count = 0;
    friend bool operator==(const ItemStack&, const ItemStack&) = default;
};

inline constexpr int INVENTORY_SLOTS = 36;
inline constexpr int HOTBAR_SLOTS = 9;

struct Inventory {
    explicit Inventory(int slotCount = INVENTORY_SLOTS) : slots(size_t(slotCount)) {}

    std::vector<ItemStack> slots;
    int32_t selectedSlot = 0; // 0..8
};

} // namespace world
