// Fuzz target: the player-file loader fed arbitrary file contents.
// Single-threaded; writes each input as saves/default/player.dat under a private temp directory.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <spdlog/spdlog.h>

#include "save/player_data.h"

namespace {

std::filesystem::path scratch;

void removeScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

uint32_t floatBits(float f) {
    return std::bit_cast<uint32_t>(f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quaderra-player-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    scratch = pattern;
    std::atexit(removeScratch);
    std::filesystem::current_path(scratch);
    std::filesystem::create_directories("saves/default");
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(save::PlayerData::filePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    save::PlayerData before{glm::vec3(0.0f, 80.0f, 0.0f), glm::vec3(0.0f, 0.0f, -1.0f), -90.0f, 0.0f,
                            world::Inventory(36)};
    before.inventory.selectedSlot = 5;
    for (size_t i = 0; i < before.inventory.slots.size(); ++i)
        before.inventory.slots[i] = world::ItemStack{uint16_t(0xA000 + i), uint8_t(i)};
    save::PlayerData record = before;
    if (!record.load()) std::abort();

    // The list is never resized and the selected slot is never read.
    if (record.inventory.slots.size() != 36 || record.inventory.selectedSlot != 5) std::abort();
    // A whole position field equals its bytes; a cut one keeps the bytes the file lacks.
    for (int axis = 0; axis < 3; ++axis) {
        uint32_t expected = floatBits(before.position[axis]);
        for (size_t i = 0; i < 4 && size_t(4 * axis) + i < size; ++i) {
            expected &= ~(0xFFu << (8 * i));
            expected |= uint32_t(data[size_t(4 * axis) + i]) << (8 * i);
        }
        if (floatBits(record.position[axis]) != expected) std::abort();
    }
    // Slots past N, past the file or past 36 stay as they were.
    int32_t n = 0;
    if (size >= 36)
        n = int32_t(uint32_t(data[32]) | uint32_t(data[33]) << 8 | uint32_t(data[34]) << 16 |
                    uint32_t(data[35]) << 24);
    for (size_t i = 0; i < 36; ++i) {
        size_t offset = 36 + 3 * i;
        const world::ItemStack& slot = record.inventory.slots[i];
        bool counted = n > 0 && i < size_t(n);
        if (!counted || offset >= size) {
            if (!(slot == before.inventory.slots[i])) std::abort();
        } else if (offset + 3 <= size) {
            if (slot.blockId != uint16_t(data[offset] | data[offset + 1] << 8) ||
                slot.count != data[offset + 2])
                std::abort();
        }
    }
    // Whatever was loaded writes back as exactly 144 bytes that load to the same record.
    std::vector<uint8_t> bytes = record.encode();
    if (bytes.size() != 144) std::abort();
    save::PlayerData again = before;
    again.decode(bytes);
    if (again.encode() != bytes) std::abort();
    return 0;
}
