// The mob file saves/<world>/mobs.dat: every mob of the world with its kind, place, motion, health
// and wander state, so the creatures come back where they were. Main thread (collect, restore); the
// bytes are written by the save writer like every other save file, atomically.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "save/atomic_file.h"
#include "world/entities/components.h"
#include "world/entities/registry.h"

namespace save {

/// One mob as the file keeps it.
struct SavedMob {
    int32_t type = 0;
    glm::vec3 position{0.0f};
    glm::vec3 velocity{0.0f};
    world::CHealth health{0.0f, 0.0f};
    world::CAI ai{};
};

/// Layout (little-endian): "QMOB", format version (u32, MOB_FILE_VERSION), mob count N (u32), then
/// N records of MOB_RECORD_BYTES: type (i32), position (3 f32), velocity (3 f32), health and its
/// maximum (2 f32), wander state word (i32), timer (f32), direction (3 f32).
inline constexpr uint32_t MOB_FILE_VERSION = 1;
inline constexpr size_t MOB_HEADER_BYTES = 12;
inline constexpr size_t MOB_RECORD_BYTES = 56;
/// More mobs than this in one file is damage, not a world.
inline constexpr uint32_t MAX_SAVED_MOBS = 65536;

/// "saves/<world>/mobs.dat"
std::string mobFilePath();

std::vector<uint8_t> encodeMobs(std::span<const SavedMob> mobs);
/// The mobs of a whole, well-formed file; false (and `mobs` untouched) for anything else: another
/// magic or version, a count the bytes do not hold, or a position or velocity that is not finite.
bool decodeMobs(std::span<const uint8_t> bytes, std::vector<SavedMob>& mobs);

/// Every entity with the five mob components, in the registry's order.
std::vector<SavedMob> collectMobs(world::Registry& registry);
/// Spawns the saved mobs into `registry` with their saved state.
void restoreMobs(world::Registry& registry, std::span<const SavedMob> mobs);

enum class MobFileRead {
    Read,    ///< the file was whole: `mobs` holds its mobs (perhaps none)
    Missing, ///< no file: a world that never saved its mobs
    Damaged, ///< there but not readable as a mob file: logged, kept as .damaged before it is replaced
    Refused, ///< there but cannot be read at all: logged, never written over in this run
};
/// Reads the mob file at `path` (mobFilePath() by default).
MobFileRead readMobFile(std::vector<SavedMob>& mobs, const std::string& path = mobFilePath());

} // namespace save
