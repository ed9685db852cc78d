// The player file saves/<world>/player.dat: camera and inventory, 36 + 3 * N little-endian bytes.
// Main thread (start-up load, shutdown save, autosave). Writes atomically (temporary file, rename).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "save/atomic_file.h"
#include "world/inventory.h"

namespace save {

// An aggregate on purpose: the engine builds it as {cameraPos, cameraFront, yaw, pitch, inventory}.
struct PlayerData {
    glm::vec3 position{0.0f};
    glm::vec3 front{0.0f};
    float yaw = 0.0f;
    float pitch = 0.0f;
    world::Inventory inventory; // selectedSlot travels with the record but is never written or read

    /// Bytes before the slot records: position, front, yaw, pitch and the record count N.
    static constexpr size_t HEADER_BYTES = 36;
    /// Bytes of one slot record: block id (2) and count (1).
    static constexpr size_t SLOT_BYTES = 3;

    /// "saves/<world>/player.dat"
    static std::string filePath();

    /// Fills this record from the file. False when there is no file or it cannot be read (then it is
    /// logged and never overwritten in this run, see readFileBounded). A short
    /// file leaves every byte it does not supply as it was; at most as many slot records are read as
    /// the inventory has slots (the list is never resized), and N <= 0 reads none. A failed existence
    /// query other than "not found" throws the filesystem error of "exists".
    bool load();
    /// Writes this record, atomically (temporary file, flush, rename). Never throws: a failed
    /// directory creation or write is logged and gives false, leaving any previous file whole.
    bool save() const;

    /// load / save for an explicit file path (tools, tests).
    bool loadFrom(const std::string& path);
    /// load / loadFrom telling a missing file from one that is there but cannot be read.
    FileRead read();
    FileRead readFrom(const std::string& path);
    bool saveTo(const std::string& path) const;

    /// The file bytes of this record: HEADER_BYTES + SLOT_BYTES per slot, N = the number of slots.
    std::vector<uint8_t> encode() const;
    /// Applies file bytes to this record by the rules of load().
    void decode(std::span<const uint8_t> bytes);
};

} // namespace save
