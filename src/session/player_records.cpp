// Player records and name lists of the host in the world folder.
// Main thread; reads with the bounded reader, writes atomically.
#include "session/player_records.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <spdlog/spdlog.h>

#include "save/atomic_file.h"
#include "save/player_check.h"
#include "save/player_data.h"
#include "save/player_state.h"
#include "world/inventory.h"

namespace session {

namespace {

// Keeps the host's name lists and player records on disk, with playerFileKey as the one step from
// a name to a key or file name. A NameList reads its file once, in its constructor, and then works
// from two sets: keys for comparing and shown for writing. Adding or removing a name changes both
// sets and rewrites the whole file. PlayerRecords holds no records in memory: load and save go to
// the disk at each call and translate between PlayerRecord and the save module's PlayerData and
// PlayerState.
constexpr size_t MAX_LIST_BYTES = 1 << 20;
constexpr size_t MAX_STATE_BYTES = 64 << 10;
constexpr float EYE_HEIGHT = 1.62f; // the record's position is the eye, as in player.dat

// Splitting at '\n' leaves the '\r' of a CRLF file at the end of a line; it goes here with the
// other blanks. A line of nothing but blanks comes back empty and is skipped by the reader.
std::string trim(std::string_view line) {
    const size_t first = line.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (first == std::string_view::npos) return {};
    const size_t last = line.find_last_not_of(" \t\r\n");
    return std::string(line.substr(first, last - first + 1));
}

} // namespace

std::string playerFileKey(std::string_view name) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string key;
    for (char c : name) {
        // Unsigned first: where char is signed, a byte from 0x80 up would be negative and b >> 4
        // would index outside HEX.
        const uint8_t b = uint8_t(c);
        if (b >= 'A' && b <= 'Z')
            key += char(b - 'A' + 'a');
        else if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b == '-')
            key += c;
        else {
            // "Al.x" becomes "al%2Ex". A '%' in the name is escaped as well, to %25, so a name
            // that spells out an escape cannot share a key with the name that needs one.
            key += '%';
            key += HEX[b >> 4];
            key += HEX[b & 15];
        }
    }
    // Names Windows keeps for devices, with or without anything after a dot: never a file there.
    static constexpr std::array<const char*, 4> DEVICES{"con", "prn", "aux", "nul"};
    const bool device = std::find(DEVICES.begin(), DEVICES.end(), key) != DEVICES.end() ||
                        (key.size() == 4 && (key.starts_with("com") || key.starts_with("lpt")) &&
                         key[3] >= '0' && key[3] <= '9');
    // '~' in a name becomes %7E, so a key that starts with '~' can only come from this line:
    // "COM1" gives "~com1", which no other spelling but one in another case reaches.
    return device ? "~" + key : key;
}

// --- Name lists ---

NameList::NameList(std::string file) : path(std::move(file)) {
    if (path.empty()) return;
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    const save::FileRead read = save::readFileBounded(path, MAX_LIST_BYTES, bytes, &size);
    if (read == save::FileRead::Missing) return;
    if (read == save::FileRead::Refused) {
        writable = false; // reported by the reader; never replaced by what this run knows
        return;
    }
    exists = true;
    if (size > MAX_LIST_BYTES) {
        spdlog::error("[players] {} is larger than {} bytes: it is left as it is and not used", path,
                      MAX_LIST_BYTES);
        writable = false;
        return;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t skipped = 0;
    // The bound is <= so that a last line without '\n' needs no special case: for "a\nb" the lines
    // start at 0 and 2, then at becomes 4 and the loop ends.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = trim(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (!validPlayerName(line)) {
            ++skipped;
            continue;
        }
        // The first spelling wins: after "Bob", a line "BOB" has the same key and is not added to
        // shown, so both sets stay the same size.
        if (keys.insert(playerFileKey(line)).second) shown.insert(line);
    }
    if (skipped > 0)
        spdlog::warn("[players] {}: {} line(s) that are no player name are ignored (kept until the list is "
                     "next changed)",
                     path, skipped);
}

bool NameList::add(std::string_view name) {
    if (!keys.insert(playerFileKey(name)).second) return false;
    shown.insert(std::string(name));
    write();
    return true;
}

bool NameList::remove(std::string_view name) {
    const std::string key = playerFileKey(name);
    if (!keys.erase(key)) return false;
    // The name may be given in another case than the one it was listed with, so shown is searched
    // by key, not by text.
    std::erase_if(shown, [&](const std::string& n) { return playerFileKey(n) == key; });
    write();
    return true;
}

bool NameList::write() {
    if (path.empty()) return true;
    if (!writable) {
        spdlog::error("[players] {} could not be read at start, so it is not written over; the change "
                      "holds until the game ends",
                      path);
        return false;
    }
    std::string text;
    for (const std::string& n : shown) text += n + "\n";
    const bool ok =
        save::atomicWriteFile(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    exists = exists || ok;
    return ok;
}

// --- Records ---

PlayerRecords::PlayerRecords(std::string worldDirectory)
    : directory(worldDirectory.empty() ? std::string() : worldDirectory + "/players") {}

std::string PlayerRecords::recordPath(std::string_view name) const {
    return directory + "/" + playerFileKey(name) + ".dat";
}

std::string PlayerRecords::statePath(std::string_view name) const {
    // A key holds no dot, so this cannot be the record of another player: "bob.state" has its
    // record in bob%2Estate.dat.
    return directory + "/" + playerFileKey(name) + ".state.dat";
}

std::optional<PlayerRecord> PlayerRecords::load(std::string_view name) const {
    if (directory.empty()) return std::nullopt;
    const std::string path = recordPath(name);
    save::PlayerData start{{0, 0, 0}, {0, 0, -1}, -90, 0, world::Inventory(world::INVENTORY_SLOTS)};
    const save::PlayerLoad load = save::loadPlayerRecord(path, start, {EYE_HEIGHT, world::FULL_STACK});
    if (load.read != save::FileRead::Read || !load.check.positionSound) return std::nullopt;
    PlayerRecord record;
    for (int i = 0; i < 3; ++i) record.position[i] = load.record.position[i];
    record.yaw = load.record.yaw;
    record.pitch = std::clamp(load.record.pitch, -90.0f, 90.0f);
    for (const world::ItemStack& slot : load.record.inventory.slots)
        record.slots.emplace_back(slot.blockId, slot.count);
    std::vector<uint8_t> bytes;
    if (save::readFileBounded(statePath(name), MAX_STATE_BYTES, bytes) == save::FileRead::Read) {
        save::PlayerState state;
        std::string problem;
        // The state file is an extra: when it is missing or damaged the record still loads, with
        // flying left at its default.
        if (state.decode(bytes, problem))
            record.flying = state.flying;
        else
            spdlog::warn("[players] {} is damaged ({}): the player starts on its feet", statePath(name),
                         problem);
    }
    return record;
}

bool PlayerRecords::save(std::string_view name, const PlayerRecord& record) const {
    if (directory.empty()) return true;
    save::PlayerData data;
    data.position = {record.position[0], record.position[1], record.position[2]};
    const float yaw = record.yaw * 0.017453292f, pitch = record.pitch * 0.017453292f;
    // The view vector is derived from the angles, in degrees. Yaw -90 with pitch 0 gives (0, 0,
    // -1), the same pair load starts from.
    data.front = {std::cos(yaw) * std::cos(pitch), std::sin(pitch), std::sin(yaw) * std::cos(pitch)};
    data.yaw = record.yaw;
    data.pitch = record.pitch;
    data.inventory = world::Inventory(world::INVENTORY_SLOTS);
    for (size_t i = 0; i < record.slots.size() && i < data.inventory.slots.size(); ++i)
        data.inventory.slots[i] = {record.slots[i].first, record.slots[i].second};
    const std::vector<uint8_t> bytes = data.encode();
    save::PlayerState state;
    state.flying = record.flying;
    const std::vector<uint8_t> stateBytes = state.encode();
    const bool recordOk = save::atomicWriteFile(recordPath(name), bytes);
    // Written even when the record before it failed; each file is replaced atomically, but not the
    // two as one.
    const bool stateOk = save::atomicWriteFile(statePath(name), stateBytes);
    return recordOk && stateOk;
}

} // namespace session
