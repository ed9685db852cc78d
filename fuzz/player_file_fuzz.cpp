// Fuzz target: the player-file loader fed arbitrary file contents, and the loaded record driven into a
// reduced game loop (the start check, the start verdict and a few frames of the player controller with
// a held button's ray cast), so that a record that would hang a start hangs here and shows as a timeout.
// Single-threaded; writes each input as saves/default/player.dat under a private temp directory.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <spdlog/spdlog.h>

#include "core/game/player.h"
#include "core/game/player_start.h"
#include "save/player_check.h"
#include "save/player_data.h"
#include "world/block_registry.h"
#include "world/world_limits.h"

namespace {

std::filesystem::path scratch;

void removeScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

uint32_t floatBits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// A few frames of the controller from `record` on ground around the spawn: looking, moving, the
// button's ray cast, the start verdict. The body always ends inside the world's limits.
void playFrames(const save::PlayerData& record) {
    world::World ground;
    ground.getOrCreateChunk(0, 0)->fillLayers(0, 61, world::Block{1, 0, 0});
    game::PlayerController controller;
    controller.view.cameraPos = record.position;
    controller.view.cameraFront = record.front;
    controller.view.yaw = record.yaw;
    controller.view.pitch = record.pitch;
    world::Inventory inventory = record.inventory;
    game::InputSnapshot input;
    input.forward = true;
    input.removePresses = 1;
    input.removeButton = true;
    input.placePresses = 1;
    input.lookDx = double(record.yaw);
    for (int frame = 0; frame < 4; ++frame) {
        game::judgeStartPosition(ground, controller.view.cameraPos, controller.view.boxMin,
                                 controller.view.boxMax, float(frame));
        game::updatePlayer(controller, input, 0.05f, ground, inventory);
        if (!world::positionInsideLimits(controller.body.feet)) std::abort();
    }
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
    world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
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

    // The checked record keeps only what a game can use: a position inside the limits, a view that
    // is a direction, slots a game could have written.
    save::PlayerLoad load = save::loadPlayerRecord(save::PlayerData::filePath(), before, {});
    if (load.read != save::FileRead::Read) std::abort();
    const glm::vec3 feet = load.record.position - glm::vec3(0.0f, 1.62f, 0.0f);
    if (!world::positionInsideLimits(feet)) std::abort();
    if (load.check.damaged() != !(size == 144 && n == 36 && load.check.positionSound &&
                                  load.check.viewSound && load.check.badSlots == 0))
        std::abort();
    save::clearFileMarks();
    playFrames(record);      // as loaded, unchecked: the controller holds any input
    playFrames(load.record); // as a start uses it
    return 0;
}
