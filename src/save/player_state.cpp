// The player's state file: its tagged little-endian codec and the checked load. Main thread.
#include "save/player_state.h"

#include <spdlog/spdlog.h>

#include "save/save_manager.h"

namespace save {

namespace {

constexpr uint8_t MAGIC[4] = {'Q', 'P', 'S', 'T'};
// Four magic bytes, then version and entry count as u16 each, make 8; an entry's tag and length,
// also u16, make 4.
constexpr size_t HEADER_BYTES = 8, ENTRY_HEADER_BYTES = 4;
// Generous for a handful of small fields; anything longer is not this file.
constexpr size_t MAX_FILE_BYTES = 64 * 1024;

void putU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
}
// The caller must have checked that both bytes at `at` and `at + 1` exist; nothing is tested here.
uint16_t getU16(std::span<const uint8_t> in, size_t at) {
    return uint16_t(in[at] | (in[at + 1] << 8));
}

} // namespace

std::string PlayerState::filePath() {
    return SaveManager::worldDirectory() + "/player_state.dat";
}

std::vector<uint8_t> PlayerState::encode() const {
    std::vector<uint8_t> out(MAGIC, MAGIC + 4);
    putU16(out, VERSION);
    // The 1 counts the flying entry, which is written even when false; with no unknown entries the
    // record is 8 + 4 + 1 = 13 bytes.
    putU16(out, uint16_t(1 + unknownEntries.size()));
    putU16(out, TAG_FLYING);
    putU16(out, 1);
    out.push_back(flying ? 1 : 0);
    for (const Entry& e : unknownEntries) {
        putU16(out, e.tag);
        putU16(out, uint16_t(e.bytes.size()));
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    }
    return out;
}

bool PlayerState::decode(std::span<const uint8_t> in, std::string& problem) {
    // The size is tested first, so the magic comparison and the reads at offsets 4 and 6 stay
    // inside the input.
    if (in.size() < HEADER_BYTES || !std::equal(MAGIC, MAGIC + 4, in.begin())) {
        problem = "not a player state record";
        return false;
    }
    const uint16_t version = getU16(in, 4);
    if (version == 0) {
        problem = "version 0";
        return false;
    }
    const uint16_t count = getU16(in, 6);
    // Entries collect in a local that replaces *this only after the last check, so a failure
    // halfway leaves the caller's state as it was.
    PlayerState read;
    size_t at = HEADER_BYTES;
    for (uint16_t i = 0; i < count; ++i) {
        // `at` never passes in.size(), so this unsigned subtraction cannot wrap. In a 13-byte
        // record, 5 bytes remain at 8; past the entry header, 1 remains at 12 for a length of 1.
        if (in.size() - at < ENTRY_HEADER_BYTES) {
            problem = "the file ends inside entry " + std::to_string(i);
            return false;
        }
        const uint16_t tag = getU16(in, at), length = getU16(in, at + 2);
        at += ENTRY_HEADER_BYTES;
        if (in.size() - at < length) {
            problem = "the file ends inside entry " + std::to_string(i);
            return false;
        }
        std::span<const uint8_t> value = in.subspan(at, length);
        at += length;
        if (tag == TAG_FLYING) {
            // The length test comes first, so value[0] is not read from an empty entry. If the tag
            // repeats, the last entry wins.
            if (length != 1 || value[0] > 1) {
                problem = "a flying entry that is not 0 or 1";
                return false;
            }
            read.flying = value[0] == 1;
        } else {
            read.unknownEntries.push_back({tag, std::vector<uint8_t>(value.begin(), value.end())});
        }
    }
    if (at != in.size()) {
        problem = std::to_string(in.size() - at) + " bytes after the last entry";
        return false;
    }
    *this = std::move(read);
    return true;
}

FileRead loadPlayerState(PlayerState& state) {
    const std::string path = PlayerState::filePath();
    std::vector<uint8_t> bytes;
    uint64_t fileBytes = 0;
    FileRead read = readFileBounded(path, MAX_FILE_BYTES, bytes, &fileBytes);
    if (read != FileRead::Read) return read;
    std::string problem;
    // A file over the limit was read only in part, so its size alone is the problem and decode is
    // skipped.
    if (fileBytes > MAX_FILE_BYTES) problem = std::to_string(fileBytes) + " bytes";
    if (problem.empty() && state.decode(bytes, problem)) return read;
    spdlog::warn(
        "[save] Player state file {} is damaged ({}): its state is not used; the original is kept as "
        "{}.damaged before it is replaced",
        path, problem, path);
    keepOriginalBeforeReplacing(path);
    // Still Read for a damaged file: the result tells whether the bytes could be read, not whether
    // the state was taken from them.
    return read;
}

} // namespace save
