// The player's state beyond the designed player record, in its own versioned file beside it
// (saves/<world>/player_state.dat), so that player.dat keeps its 144 bytes. Main thread (start-up
// load; the save writer writes the bytes encode gives).
//
// Layout, little-endian: "QPST", version (u16, 1), entry count (u16), then per entry a tag (u16), a
// length (u16) and that many bytes. Tag 1: flying (1 byte, 0 or 1). A later version adds tags; entries
// this game does not know are kept and written back as they were read, so an older game never drops
// what a newer one stored.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "save/atomic_file.h"

namespace save {

struct PlayerState {
    static constexpr uint16_t VERSION = 1;
    static constexpr uint16_t TAG_FLYING = 1;

    struct Entry {
        uint16_t tag = 0;
        std::vector<uint8_t> bytes;
    };

    bool flying = false;
    std::vector<Entry> unknownEntries; // from a newer game, kept as they were

    /// "saves/<world>/player_state.dat"
    static std::string filePath();
    std::vector<uint8_t> encode() const;
    /// Fills this state from file bytes; false with `problem` set when they are not a record of this
    /// layout (then nothing of them is used). A newer version is read as far as its tags are known.
    bool decode(std::span<const uint8_t> bytes, std::string& problem);
};

/// Reads the file into `state`. A damaged file is reported, left out (the state keeps its defaults)
/// and marked so that the first save keeps it as "<path>.damaged".
FileRead loadPlayerState(PlayerState& state);

} // namespace save
