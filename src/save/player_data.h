// The player file saves/<world>/player.dat: camera and inventory, 36 + 3 * N little-endian bytes.
// Main thread.
#pragma once

#include <glm/vec3.hpp>
#include <string>

#include "world/inventory.h"

struct PlayerData {
    glm::vec3 position{0.0f};
    glm::vec3 front{0.0f};
    float yaw = 0.0f;
    float pitch = 0.0f;
    world::Inventory inventory;

    /// "saves/<world>/player.dat"
    static std::string filePath();

    /// Fills this record from the file. False when there is no file or it cannot be opened.
    bool load();
    /// Writes this record, atomically (temporary file, flush, rename). False when it cannot be written.
    bool save() const;
};
