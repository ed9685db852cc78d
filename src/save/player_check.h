// Checking the player record a start loads: which of its parts a game can use, what is wrong with
// the rest, and the original kept aside before anything replaces it. Main thread (start-up).
// Reads saves/<world>/player.dat; marks it for atomicWriteFile's ".damaged" copy when it is damaged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "save/atomic_file.h"
#include "save/player_data.h"
#include "world/inventory_edit.h"

namespace save {

/// What the game's rules ask of a record (the controller's, passed in: the save layer does not know them).
struct PlayerRecordRules {
    float eyeHeight = 1.62f; // the position is the eye; the feet must lie inside the world's limits
    int maxStackCount = world::FULL_STACK; // a slot holds 1..maxStackCount of a known block, or nothing
};

/// The outcome of a checked load.
struct PlayerRecordCheck {
    bool positionSound = true;         // the file's position is used; otherwise the start position
    bool viewSound = true;             // front, yaw and pitch are used; otherwise the start view
    int badSlots = 0;                  // slots emptied because they held what no game writes
    std::vector<std::string> problems; // what was wrong, one short text each
    bool damaged() const { return !problems.empty(); }
};

/// Checks `record` as decoded from `bytes` (the first bytes of a file of `fileBytes` bytes) and keeps
/// what is sound: a position that is not finite, not inside the world's limits or cut by the end of the
/// file is replaced by `start`'s, a view that is not a direction (or a pitch beyond 90 degrees) by
/// `start`'s view, a slot with an unknown id, an impossible count or cut by the end is emptied. The
/// record is whole only as the game writes it: 144 bytes with 36 slot records. Slot ids are checked
/// against the block registry.
PlayerRecordCheck checkPlayerRecord(PlayerData& record, const PlayerData& start,
                                    const std::vector<uint8_t>& bytes, uint64_t fileBytes,
                                    const PlayerRecordRules& rules);

/// A checked load of the player file at `path`, starting from `start` (the record of a fresh player).
struct PlayerLoad {
    FileRead read = FileRead::Missing;
    PlayerData record;
    PlayerRecordCheck check;
};
/// Reads the file (at most the bytes a whole record has), decodes and checks it. A damaged record is
/// reported in one warning naming the file and its problems, and the file is marked so that the first
/// save keeps the original as "<path>.damaged" (see keepOriginalBeforeReplacing).
PlayerLoad loadPlayerRecord(const std::string& path, const PlayerData& start, const PlayerRecordRules& rules);

} // namespace save
