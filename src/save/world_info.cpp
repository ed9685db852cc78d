// The world's identity file (see world_info.h): its text codec, its atomic write, and start-up's choice
// between the recorded identity, the flat identity of an older world and a new world's.
// Main thread, except save(), which the save writer's thread calls.
#include "save/world_info.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <vector>

#include <spdlog/spdlog.h>

#include "save/save_manager.h"

namespace save {

namespace {

// Largest world.dat read: the file holds a handful of short lines.
constexpr size_t MAX_WORLD_INFO_BYTES = 64 * 1024;

// Strips spaces, tabs and carriage returns from both ends; text with nothing else gives an empty
// string. The '\r' matters because std::getline splits at '\n' only, so a file with Windows line
// ends would leave one at the end of each value.
std::string trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Parses a number only when it fills the whole text. std::from_chars stops at the first character
// it cannot use, so "12x" gives 12 with `ptr` at the 'x', and the comparison with `end` refuses
// it. `out` may already be changed then, so a caller must not use it after false.
template <typename T> bool parseWhole(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return !text.empty() && ec == std::errc() && ptr == end;
}

} // namespace

std::string WorldInfo::filePath() {
    return SaveManager::worldDirectory() + "/world.dat";
}

std::string WorldInfo::encode() const {
    char time[64];
    // Without a precision, std::to_chars writes the shortest text that reads back as the same
    // double, so the time does not drift over repeated saves and loads.
    auto written = std::to_chars(time, time + sizeof time, timeOfDay);
    std::string out = "# QUADERRA world: the generator and seed its ground comes from, and the time of day\n";
    out += "format = " + std::to_string(format) + "\n";
    out += std::string("generator = ") + generator.name() + "\n";
    out += "generator_version = " + std::to_string(generator.version) + "\n";
    // The seed is written signed because decode reads an int64_t: a seed with all 64 bits set is
    // written as -1 and cast back to the same bits.
    out += "seed = " + std::to_string(int64_t(generator.seed)) + "\n";
    out += "time_of_day = " + std::string(time, written.ptr) + "\n";
    return out;
}

// Reads strictly: the first bad line ends the parse with nothing, so a caller never sees a
// half-filled WorldInfo. Keys may come in any order, and a repeated key takes its last value.
std::optional<WorldInfo> WorldInfo::decode(const std::string& text, std::string& error) {
    WorldInfo info;
    bool haveFormat = false, haveGenerator = false, haveVersion = false, haveSeed = false, haveTime = false;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // Captures `number` by reference, so a message names the line being read at the time of the
    // failure.
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    while (std::getline(lines, line)) {
        ++number;
        // A text editor may put a UTF-8 byte order mark before the first line; left in place it
        // would become part of the first key or hide a leading '#'.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        const std::string content = trim(line);
        if (content.empty() || content[0] == '#') continue;
        // Splits at the first '=', so a further one would stay in the value.
        const size_t eq = content.find('=');
        if (eq == std::string::npos) return fail("no \"key = value\"");
        const std::string key = trim(content.substr(0, eq)), value = trim(content.substr(eq + 1));
        if (key == "format") {
            if (!parseWhole(value, info.format) || info.format < 1)
                return fail("format is not a version number");
            // Checked as soon as the line is read: encode puts the format first, so a file of a
            // newer format is refused for its format and not for a key this reader does not know.
            if (info.format > FORMAT_VERSION)
                return fail("format " + value + " is newer than this game reads (" +
                            std::to_string(FORMAT_VERSION) + ")");
            haveFormat = true;
        } else if (key == "generator") {
            if (value == "flat")
                info.generator.kind = world::WorldGenerator::Kind::Flat;
            else if (value == "terrain")
                info.generator.kind = world::WorldGenerator::Kind::Terrain;
            else
                return fail("unknown generator \"" + value + "\"");
            haveGenerator = true;
        } else if (key == "generator_version") {
            if (!parseWhole(value, info.generator.version) || info.generator.version < 1)
                return fail("generator_version is not a version number");
            haveVersion = true;
        } else if (key == "seed") {
            int64_t seed = 0;
            if (!parseWhole(value, seed)) return fail("seed is not a 64-bit integer");
            info.generator.seed = uint64_t(seed);
            haveSeed = true;
        } else if (key == "time_of_day") {
            // The range test is negated as a whole so that NaN is refused too: every comparison
            // with NaN is false. Both ends, 0 and 1, are accepted.
            if (!parseWhole(value, info.timeOfDay) || !(info.timeOfDay >= 0.0 && info.timeOfDay <= 1.0))
                return fail("time_of_day is not a number from 0 to 1");
            haveTime = true;
        } else {
            // An unknown key refuses the file instead of being skipped, since encode writes only
            // the keys above and the next save would drop it.
            return fail("unknown key \"" + key + "\"");
        }
    }
    number = 0;
    if (!haveFormat) return fail("no format");
    if (!haveGenerator || !haveVersion || !haveSeed || !haveTime)
        return fail("generator, generator_version, seed and time_of_day are all required");
    // Only terrain must match this build's version; a flat world passes with any version from 1
    // up.
    if (info.generator.kind == world::WorldGenerator::Kind::Terrain &&
        info.generator.version != world::TERRAIN_GENERATOR_VERSION)
        return fail("terrain generator version " + std::to_string(info.generator.version) +
                    " is not one this game has (" + std::to_string(world::TERRAIN_GENERATOR_VERSION) + ")");
    error.clear();
    return info;
}

bool WorldInfo::save() const {
    return saveTo(filePath());
}

bool WorldInfo::saveTo(const std::string& path) const {
    const std::string text = encode();
    return atomicWriteFile(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Tries the sources in order: world.dat, then chunk files, then the settings. Only a missing
// world.dat leads on to the later two; one that is present but unusable returns Refused, so it is
// never taken for a new world.
WorldIdentity openWorldIdentity(const std::string& worldDirectory, const NewWorldSettings& settings) {
    namespace fs = std::filesystem;
    WorldIdentity identity;
    const std::string path = worldDirectory + "/world.dat";
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    switch (readFileBounded(path, MAX_WORLD_INFO_BYTES, bytes, &size)) {
    case FileRead::Read: {
        std::string error;
        // Tested before decode, so a file of more than 65536 bytes is refused without being
        // parsed.
        if (size > MAX_WORLD_INFO_BYTES) {
            error = "the file is larger than " + std::to_string(MAX_WORLD_INFO_BYTES) + " bytes";
        } else if (auto info = WorldInfo::decode(std::string(bytes.begin(), bytes.end()), error)) {
            identity.origin = WorldIdentity::Origin::Recorded;
            identity.info = *info;
            return identity;
        }
        identity.origin = WorldIdentity::Origin::Refused;
        identity.error = path + " is malformed (" + error + ")";
        return identity;
    }
    case FileRead::Refused:
        identity.origin = WorldIdentity::Origin::Refused;
        identity.error = path + " cannot be read";
        return identity;
    case FileRead::Missing:
        break;
    }
    // Worlds from before world.dat: their unseen ground goes on as the flat ground it always was.
    std::error_code ec;
    // The error_code overloads do not throw: without a chunks directory `ec` is set, the loop does
    // not run and the world counts as new. The first .chunk file found settles it.
    for (fs::directory_iterator it(worldDirectory + "/chunks", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".chunk") {
            identity.origin = WorldIdentity::Origin::Legacy;
            identity.info.generator = world::WorldGenerator::flat();
            // Replaces the default, FORMAT_VERSION (2), for which chunkFileFormat() would choose
            // compressed files.
            identity.info.format = 1; // raw chunk files, as it has
            return identity;
        }
    }
    identity.origin = WorldIdentity::Origin::Created;
    const std::string name = settings.generatorName;
    if (name == "flat") {
        identity.info.generator = world::WorldGenerator::flat();
    } else {
        if (!name.empty() && name != "terrain")
            spdlog::warn("[world] unknown world.generator \"{}\": using terrain (known: terrain, flat)",
                         name);
        // Text from the settings wins; the random seed is used only when that text is empty.
        const uint64_t seed =
            settings.seedText.empty() ? settings.randomSeed : world::seedFromText(settings.seedText);
        identity.info.generator = world::WorldGenerator::terrain(seed);
    }
    return identity;
}

uint64_t randomWorldSeed() {
    std::random_device device;
    // Each call of the device gives 32 bits: the first fills the upper half, the second the lower.
    uint64_t seed = (uint64_t(device()) << 32) ^ uint64_t(device());
    // The standard allows a random_device that repeats its sequence, so the clock is mixed in. The
    // product wraps modulo 2^64, which is well defined for unsigned values, and an odd factor
    // loses none of the clock's bits.
    seed ^= uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
    return seed;
}

} // namespace save
