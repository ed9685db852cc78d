// The world's identity file saves/<world>/world.dat: a short versioned text of "key = value" lines
// holding the format version, the generator (name and version), the seed and the time of day.
// Main thread (start-up read, the choice of a new world's identity) and the save writer's thread (the
// write). Written atomically, like every save file; one that cannot be read is never overwritten.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "save/atomic_file.h"
#include "save/chunk_codec.h"
#include "world/terrain_generator.h"

namespace save {

struct WorldInfo {
    /// The newest format this game writes. Format 1: format, generator, generator_version, seed,
    /// time_of_day, and raw chunk files. Format 2: the same keys, and compressed chunk files (see
    /// chunk_codec.h). A later format adds keys and a higher number here; the reader takes every format
    /// up to this one and refuses newer ones (made by a newer game) without touching them. A world
    /// keeps its format (written back as it was read) until it is converted.
    static constexpr int FORMAT_VERSION = 2;
    /// The first format whose chunk files are compressed.
    static constexpr int COMPRESSED_CHUNKS_FORMAT = 2;

    int format = FORMAT_VERSION;
    /// The kind of chunk file this world writes.
    ChunkFileFormat chunkFileFormat() const {
        return format >= COMPRESSED_CHUNKS_FORMAT ? ChunkFileFormat::Compressed : ChunkFileFormat::Raw;
    }
    world::WorldGenerator generator;
    double timeOfDay = 0.0; // day-cycle phase, 0 .. 1

    /// "saves/<world>/world.dat"
    static std::string filePath();

    /// The file's text.
    std::string encode() const;
    /// Parses the file's text; on failure gives nothing and says why in `error` (with the line).
    static std::optional<WorldInfo> decode(const std::string& text, std::string& error);

    /// Writes the file atomically; false (logged) when that failed.
    bool save() const;
    bool saveTo(const std::string& path) const;
};

/// What start-up found for the world's identity.
struct WorldIdentity {
    enum class Origin {
        Recorded, ///< read from world.dat
        Legacy,   ///< chunk files but no world.dat: a world made before worlds had generators (flat)
        Created,  ///< nothing there: a new world from the settings
        Refused,  ///< world.dat is there but unreadable or malformed: the world must not start
    };
    Origin origin = Origin::Created;
    WorldInfo info;
    std::string error; ///< why it was refused, naming the file
};

/// The settings a new world takes: `seedText` (world.seed; empty: `randomSeed`) and `generatorName`
/// (world.generator: "terrain", "flat" or empty for terrain).
struct NewWorldSettings {
    std::string seedText;
    std::string generatorName;
    uint64_t randomSeed = 0;
};

/// The identity of the world in `worldDirectory`: world.dat when it is there, else flat for a world
/// with chunk files, else a new world from `settings` (an unknown generator name is logged and taken
/// as terrain). Reads nothing else and writes nothing. A failed existence query other than "not
/// found" throws the filesystem error of "exists".
WorldIdentity openWorldIdentity(const std::string& worldDirectory, const NewWorldSettings& settings);

/// A seed nobody chose: from the system's random device and the clock.
uint64_t randomWorldSeed();

} // namespace save
