// The player file: little-endian codec of the player record and its atomic write.
// Main thread. Reads and writes saves/<world>/player.dat (the latter through atomicWriteFile).
#include "save/player_data.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "save/atomic_file.h"
#include "save/save_manager.h"

namespace save {

namespace {

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559,
              "the player file stores IEEE 754 single-precision floats");

// Values are serialised byte by byte with shifts, so the file is little-endian on any host.
void putU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

void putFloat(std::vector<uint8_t>& out, float value) {
    putU32(out, std::bit_cast<uint32_t>(value));
}

// Replaces the bytes of the `width`-byte little-endian value at `offset` that the input supplies;
// a value cut by the end of the input keeps its remaining bytes. Returns true when it was whole.
template <typename T> bool patch(T& value, std::span<const uint8_t> in, size_t offset, size_t width) {
    uint64_t bits = uint64_t(value);
    size_t available = offset < in.size() ? std::min(width, in.size() - offset) : 0;
    for (size_t i = 0; i < available; ++i) {
        bits &= ~(uint64_t(0xFF) << (8 * i));
        bits |= uint64_t(in[offset + i]) << (8 * i);
    }
    value = T(bits);
    return available == width;
}

void patchFloat(float& value, std::span<const uint8_t> in, size_t offset) {
    uint32_t bits = std::bit_cast<uint32_t>(value);
    patch(bits, in, offset, 4);
    value = std::bit_cast<float>(bits);
}

} // namespace

std::string PlayerData::filePath() {
    return SaveManager::worldDirectory() + "/player.dat";
}

std::vector<uint8_t> PlayerData::encode() const {
    std::vector<uint8_t> out;
    out.reserve(HEADER_BYTES + SLOT_BYTES * inventory.slots.size());
    for (int i = 0; i < 3; ++i) putFloat(out, position[i]);
    for (int i = 0; i < 3; ++i) putFloat(out, front[i]);
    putFloat(out, yaw);
    putFloat(out, pitch);
    putU32(out, uint32_t(int32_t(inventory.slots.size())));
    for (const world::ItemStack& slot : inventory.slots) {
        out.push_back(uint8_t(slot.blockId & 0xFF));
        out.push_back(uint8_t(slot.blockId >> 8));
        out.push_back(slot.count);
    }
    return out;
}

void PlayerData::decode(std::span<const uint8_t> in) {
    for (int i = 0; i < 3; ++i) patchFloat(position[i], in, size_t(4 * i));
    for (int i = 0; i < 3; ++i) patchFloat(front[i], in, size_t(12 + 4 * i));
    patchFloat(yaw, in, 24);
    patchFloat(pitch, in, 28);
    uint32_t rawCount = 0;
    if (!patch(rawCount, in, 32, 4)) return; // the file ends before N: no slot is read
    const int32_t recordCount = int32_t(rawCount);
    if (recordCount <= 0) return;
    const size_t records = std::min(size_t(recordCount), inventory.slots.size());
    for (size_t i = 0; i < records; ++i) {
        size_t offset = HEADER_BYTES + SLOT_BYTES * i;
        if (offset >= in.size()) break;
        world::ItemStack& slot = inventory.slots[i];
        patch(slot.blockId, in, offset, 2);
        patch(slot.count, in, offset + 2, 1);
    }
}

FileRead PlayerData::read() {
    return readFrom(filePath());
}

FileRead PlayerData::readFrom(const std::string& path) {
    // Never more than the records the inventory can take: N is outside input.
    std::vector<uint8_t> bytes;
    FileRead read = readFileBounded(path, HEADER_BYTES + SLOT_BYTES * inventory.slots.size(), bytes);
    if (read == FileRead::Read) decode(bytes);
    return read;
}

bool PlayerData::loadFrom(const std::string& path) {
    return readFrom(path) == FileRead::Read;
}

bool PlayerData::saveTo(const std::string& path) const {
    return atomicWriteFile(path, encode());
}

bool PlayerData::load() {
    return loadFrom(filePath());
}

bool PlayerData::save() const {
    return saveTo(filePath());
}

} // namespace save
