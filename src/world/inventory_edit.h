// Editing the inventory from the inventory screen: the block palette (every block type of the
// registry), a full stack of a palette block into a slot, swapping and clearing slots.
// Main thread; pure functions over an Inventory and the (read-only) block registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world/block_registry.h"
#include "world/inventory.h"

namespace world {

/// The most blocks one slot holds.
inline constexpr int FULL_STACK = 64;

/// One block type as the palette shows it.
struct PaletteEntry {
    uint16_t id = 0;
    std::string name;
    int32_t tile = 0; // atlas tile of the top face, as the hotbar shows it
};

/// Every block type registered in `registry` except air and the lit relay (a state the tick gives a
/// relay), by ascending id.
std::vector<PaletteEntry> blockPalette(const BlockRegistry& registry);

/// Puts FULL_STACK blocks of `blockId` into a slot: `targetSlot` when it is a valid slot index, else
/// the first empty slot, else the selected hotbar slot (replacing what it held). Returns the slot
/// used, or -1 (nothing changed) for air or an id the registry does not know.
int giveFullStack(Inventory& inventory, const BlockRegistry& registry, uint16_t blockId, int targetSlot = -1);

/// Exchanges two slots' stacks; invalid indices change nothing. False when nothing changed.
bool swapSlots(Inventory& inventory, int a, int b);

/// Empties a slot; an invalid index changes nothing.
void clearSlot(Inventory& inventory, int slot);

} // namespace world
