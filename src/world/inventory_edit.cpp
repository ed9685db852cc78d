// Inventory edits of the inventory screen: palette, full stacks, swap and clear. Main thread.
#include "world/inventory_edit.h"

#include <utility>

namespace world {

namespace {

// Checks against the vector's real size, not INVENTORY_SLOTS, because an Inventory can be built
// with another slot count.
bool validSlot(const Inventory& inventory, int slot) {
    return slot >= 0 && size_t(slot) < inventory.slots.size();
}

} // namespace

std::vector<PaletteEntry> blockPalette(const BlockRegistry& registry) {
    std::vector<PaletteEntry> palette;
    for (uint32_t id = 1; id <= UINT16_MAX; ++id) {
        const BlockInfo& info = registry.get(uint16_t(id));
        if (info.id != id) continue;  // not registered: get() answered with air
        if (id == RELAY_ON) continue; // a relay's lit state, not a block of its own: the tick sets it
        palette.push_back({info.id, info.name, info.textures[size_t(BlockFace::PosY)]});
    }
    return palette;
}

int giveFullStack(Inventory& inventory, const BlockRegistry& registry, uint16_t blockId, int targetSlot) {
    // Rejecting an inventory without slots here is what makes the fallback to slot 0 below a valid
    // index.
    if (blockId == 0 || registry.get(blockId).id != blockId || inventory.slots.empty()) return -1;
    int slot = validSlot(inventory, targetSlot) ? targetSlot : -1;
    // Skipped when the target was valid. Either field at zero marks a slot empty, so {5, 0} gets
    // overwritten.
    for (size_t i = 0; slot < 0 && i < inventory.slots.size(); ++i)
        if (inventory.slots[i].count == 0 || inventory.slots[i].blockId == 0) slot = int(i);
    // The selected slot is range-checked too, since a smaller inventory may not contain it.
    if (slot < 0) slot = validSlot(inventory, inventory.selectedSlot) ? inventory.selectedSlot : 0;
    inventory.slots[size_t(slot)] = ItemStack{blockId, uint8_t(FULL_STACK)};
    return slot;
}

bool swapSlots(Inventory& inventory, int a, int b) {
    if (!validSlot(inventory, a) || !validSlot(inventory, b) || a == b) return false;
    std::swap(inventory.slots[size_t(a)], inventory.slots[size_t(b)]);
    return true;
}

void clearSlot(Inventory& inventory, int slot) {
    if (validSlot(inventory, slot)) inventory.slots[size_t(slot)] = ItemStack{};
}

} // namespace world
