// The check of a chunk's cells as they come from a file: light and state bytes a block cannot hold
// are repaired (the chunk's light worked out again when any light was wrong), ids no table defines
// are counted and kept whole, and dust whose saved power its neighbours do not give is noted for the
// world to settle. Any thread: it touches only the chunk it is given (and reads the registry).
#pragma once

#include <cstdint>

#include "world/chunk.h"

namespace world {

/// What the check found in one chunk.
struct CellCheckReport {
    int unknownCells = 0;    // cells whose id no table defines (kept as they are, light and state too)
    int unknownIds = 0;      // distinct ids among them
    int lightRepaired = 0;   // cells whose light byte their block cannot hold
    int stateRepaired = 0;   // cells whose state byte their block cannot hold (the bad bits cleared)
    int signalsToSettle = 0; // dust cells whose power their neighbours in the chunk do not give

    bool repaired() const { return lightRepaired != 0 || stateRepaired != 0; }
    bool anything() const { return unknownCells != 0 || repaired() || signalsToSettle != 0; }
};

/// The state bits a cell of `id` can hold (known ids; unknown ids keep every bit): air, still
/// fluids and torches none; flowing fluids their level (bits 0-2); relays their facing (bits 0-1);
/// dust every bit (power in 0-3, the rest rides along); the other table blocks every shape, but no
/// axis 3 (bits 6-7 both set name no axis).
bool stateAllowed(uint16_t id, uint8_t state);
/// The state of `id` with the bits it cannot hold cleared.
uint8_t repairedState(uint16_t id, uint8_t state);
/// The light a cell of a known `id` can hold: an opaque block takes no sky light and no more block
/// light than it emits itself; open cells hold any level.
bool lightAllowed(uint16_t id, uint8_t light);

/// Checks the freshly read cells of `chunk` and repairs them as described above. When any light was
/// wrong the chunk is lit again as if it stood alone (lightLoneChunk); the light bytes of unknown
/// cells are kept through that. Dust to settle goes into `chunk.unsettledSignals` (cell indices),
/// which the world takes when the chunk enters its map. Keeps the chunk's flags.
CellCheckReport checkLoadedCells(Chunk& chunk);

} // namespace world
