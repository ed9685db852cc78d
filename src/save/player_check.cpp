// The checked player load: the record's parts tested one by one, the sound ones kept, the damaged
// original marked for its ".damaged" copy. Main thread.
#include "save/player_check.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <spdlog/spdlog.h>

#include "utils/log_text.h"
#include "world/block_registry.h"
#include "world/world_limits.h"

namespace save {

namespace {

// Offsets just past the position and the view; the slot count starts where the view ends, at byte
// 32.
constexpr size_t POSITION_END = 12, VIEW_END = 32;
constexpr size_t WHOLE_RECORD_BYTES =
    PlayerData::HEADER_BYTES + PlayerData::SLOT_BYTES * world::INVENTORY_SLOTS;

std::string show(glm::vec3 v) {
    return fmt::format("({}, {}, {})", v.x, v.y, v.z);
}

bool finite(glm::vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The stored position is at eye height, so the eye height is taken off before the world limits are
// tested: eyes at 65.5 with a height of 1.5 test the feet at 64. The file size is looked at first,
// because a cut file does not hold the whole position. Any failure puts the start's position in
// its place.
void checkPosition(PlayerData& record, const PlayerData& start, uint64_t fileBytes,
                   const PlayerRecordRules& rules, PlayerRecordCheck& check) {
    std::string problem;
    const glm::vec3 feet = record.position - glm::vec3(0.0f, rules.eyeHeight, 0.0f);
    if (fileBytes < POSITION_END)
        problem = "the file ends inside the position";
    else if (!finite(record.position))
        problem = "position " + show(record.position) + " is not finite";
    else if (!world::positionInsideLimits(feet))
        problem = "position " + show(record.position) + " lies outside the world";
    if (problem.empty()) return;
    check.problems.push_back(problem);
    check.positionSound = false;
    record.position = start.position;
}

// A direction no longer than 0.001 is refused, since it points nowhere usable. A pitch of exactly
// 90 or -90 passes and 90.5 does not, while yaw may be any finite number. Direction and angles are
// replaced together, so the view never mixes values of the file with those of the start.
void checkView(PlayerData& record, const PlayerData& start, uint64_t fileBytes, PlayerRecordCheck& check) {
    std::string problem;
    if (fileBytes < VIEW_END)
        problem = "the file ends inside the view";
    else if (!finite(record.front) || !(glm::length(record.front) > 0.001f))
        problem = "view " + show(record.front) + " is not a direction";
    else if (!std::isfinite(record.yaw) || !std::isfinite(record.pitch) || std::fabs(record.pitch) > 90.0f)
        problem = fmt::format("view angles yaw {} pitch {} are impossible", record.yaw, record.pitch);
    if (problem.empty()) return;
    check.problems.push_back(problem);
    check.viewSound = false;
    record.front = start.front;
    record.yaw = start.yaw;
    record.pitch = start.pitch;
}

// N as the file gives it, or -1 when the file ends before it.
int64_t slotRecordCount(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < PlayerData::HEADER_BYTES) return -1;
    uint32_t n = 0;
    // Lowest byte first: 24 00 00 00 in hexadecimal gives 36.
    for (int i = 0; i < 4; ++i) n |= uint32_t(bytes[32 + size_t(i)]) << (8 * i);
    return int64_t(int32_t(n));
}

void checkSlots(PlayerData& record, const PlayerData& start, const std::vector<uint8_t>& bytes,
                uint64_t fileBytes, const PlayerRecordRules& rules, PlayerRecordCheck& check) {
    const int64_t n = slotRecordCount(bytes);
    if (n < 0) {
        check.problems.push_back("the file ends before the slot count");
        return; // no slot was read: the start's inventory stands
    }
    // A wrong count is reported, but the slots that can be matched are still checked one by one.
    if (n != int64_t(record.inventory.slots.size()))
        check.problems.push_back(
            fmt::format("{} slot records instead of {}", n, record.inventory.slots.size()));
    const world::BlockRegistry& blocks = world::BlockRegistry::instance();
    std::vector<std::string> bad;
    // Keeps the index inside the inventory: with 36 slots, a count of 40 checks 36 and a count of
    // 10 checks the first 10.
    const size_t counted = size_t(std::clamp<int64_t>(n, 0, int64_t(record.inventory.slots.size())));
    for (size_t i = 0; i < counted; ++i) {
        world::ItemStack& slot = record.inventory.slots[i];
        const uint64_t end = PlayerData::HEADER_BYTES + PlayerData::SLOT_BYTES * (i + 1);
        const bool whole = fileBytes >= end;
        // Both fields must be zero: id 0 with a count of 5 is damage, and so is a known id with a
        // count of 0.
        const bool empty = slot.blockId == 0 && slot.count == 0;
        // An id is known only if the registry's answer carries that same id.
        const bool known = slot.blockId != 0 && blocks.get(slot.blockId).id == slot.blockId;
        const bool sound =
            whole && (empty || (known && slot.count >= 1 && slot.count <= rules.maxStackCount));
        if (sound) continue;
        // Only the first four bad slots are described while badSlots counts them all, so seven bad
        // slots give four descriptions and "and 3 more".
        if (bad.size() < 4)
            bad.push_back(whole ? fmt::format("slot {} holds {} of id {}", i, slot.count, slot.blockId)
                                : fmt::format("slot {} is cut by the end of the file", i));
        // Only this slot falls back to the start's; its sound neighbours keep what the file gave
        // them.
        slot = start.inventory.slots[i];
        ++check.badSlots;
    }
    if (!bad.empty()) {
        std::string text;
        for (const std::string& b : bad) text += (text.empty() ? "" : ", ") + b;
        if (check.badSlots > int(bad.size()))
            text += fmt::format(" and {} more", check.badSlots - int(bad.size()));
        check.problems.push_back(text + " (emptied)");
    }
}

} // namespace

// Expects a record already decoded from these bytes and repairs it in place. A wrong size is noted
// but does not end the check, as each part compares its own end with fileBytes: a file cut at 32
// bytes can still keep its position and view.
PlayerRecordCheck checkPlayerRecord(PlayerData& record, const PlayerData& start,
                                    const std::vector<uint8_t>& bytes, uint64_t fileBytes,
                                    const PlayerRecordRules& rules) {
    PlayerRecordCheck check;
    if (fileBytes != WHOLE_RECORD_BYTES)
        check.problems.push_back(fmt::format("{} bytes instead of {}", fileBytes, WHOLE_RECORD_BYTES));
    checkPosition(record, start, fileBytes, rules, check);
    checkView(record, start, fileBytes, check);
    checkSlots(record, start, bytes, fileBytes, rules, check);
    return check;
}

PlayerLoad loadPlayerRecord(const std::string& path, const PlayerData& start,
                            const PlayerRecordRules& rules) {
    PlayerLoad load;
    // Set before the read, so a missing or refused file returns the start's record unchanged.
    load.record = start;
    std::vector<uint8_t> bytes;
    uint64_t fileBytes = 0;
    // At most one whole record is read, but fileBytes receives the full size, which is how a file
    // that is too long shows up in the check.
    load.read = readFileBounded(path, WHOLE_RECORD_BYTES, bytes, &fileBytes);
    if (load.read != FileRead::Read) return load;
    load.record.decode(bytes);
    load.check = checkPlayerRecord(load.record, start, bytes, fileBytes, rules);
    if (!load.check.damaged()) return load;
    std::string problems;
    for (const std::string& p : load.check.problems) problems += (problems.empty() ? "" : "; ") + p;
    spdlog::warn(
        "[save] Player file {} is damaged: {}. Starting {} with {}; the original is kept as {}.damaged "
        "before it is replaced",
        path, utils::clipForLog(problems, 600), load.check.positionSound ? "at its position" : "at the spawn",
        load.check.badSlots == 0 ? "its inventory" : "the sound slots of its inventory", path);
    // The damaged file stays in place for now; the mark makes the next write copy it aside first,
    // and that write fails if the copy cannot be made.
    keepOriginalBeforeReplacing(path);
    return load;
}

} // namespace save
