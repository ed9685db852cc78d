// The mob file: its little-endian codec, the registry's mobs in and out, and the checked read.
// Main thread. Reads saves/<world>/mobs.dat; the writes go through the save writer.
#include "save/mob_file.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <spdlog/spdlog.h>

#include "save/save_manager.h"
#include "world/entities/mobs.h"

namespace save {

namespace {

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559,
              "the mob file stores IEEE 754 single-precision floats");

constexpr char MAGIC[4] = {'Q', 'M', 'O', 'B'};

// Shifting puts the lowest byte first whatever the machine's own byte order: 258 is written as 02
// 01 00 00.
void putU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}
// The exact bit pattern is stored, so a float comes back unchanged, and a NaN or infinity is
// written like any other value; decodeMobs refuses those in a position or velocity.
void putFloat(std::vector<uint8_t>& out, float value) {
    putU32(out, std::bit_cast<uint32_t>(value));
}
void putVec(std::vector<uint8_t>& out, glm::vec3 v) {
    for (int i = 0; i < 3; ++i) putFloat(out, v[i]);
}

// Reads forward through bytes the caller has checked to be there.
struct Reader {
    // Moves on with each read and has no end to compare with, so decodeMobs must test the sizes
    // before it reads.
    const uint8_t* at;
    uint32_t u32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= uint32_t(at[i]) << (8 * i);
        at += 4;
        return value;
    }
    float f32() { return std::bit_cast<float>(u32()); }
    glm::vec3 vec() {
        glm::vec3 v;
        for (int i = 0; i < 3; ++i) v[i] = f32();
        return v;
    }
};

bool finite(glm::vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

std::string mobFilePath() {
    return SaveManager::worldDirectory() + "/mobs.dat";
}

// The order of the fields here must match decodeMobs, and their sizes must add up to
// MOB_RECORD_BYTES: 4 + 12 + 12 + 8 + 4 + 4 + 12 = 56.
std::vector<uint8_t> encodeMobs(std::span<const SavedMob> mobs) {
    std::vector<uint8_t> out(MAGIC, MAGIC + 4);
    out.reserve(MOB_HEADER_BYTES + MOB_RECORD_BYTES * mobs.size());
    putU32(out, MOB_FILE_VERSION);
    putU32(out, uint32_t(mobs.size()));
    for (const SavedMob& mob : mobs) {
        putU32(out, uint32_t(mob.type));
        putVec(out, mob.position);
        putVec(out, mob.velocity);
        putFloat(out, mob.health.current);
        putFloat(out, mob.health.max);
        putU32(out, uint32_t(mob.ai.state));
        putFloat(out, mob.ai.timer);
        putVec(out, mob.ai.direction);
    }
    return out;
}

bool decodeMobs(std::span<const uint8_t> bytes, std::vector<SavedMob>& mobs) {
    // The size test comes first: it covers the magic compared here and the version and count read
    // below.
    if (bytes.size() < MOB_HEADER_BYTES || std::memcmp(bytes.data(), MAGIC, 4) != 0) return false;
    Reader in{bytes.data() + 4};
    if (in.u32() != MOB_FILE_VERSION) return false;
    const uint32_t count = in.u32();
    // The count is bounded before it sizes the vector, and the length must match exactly: two mobs
    // need 12 + 2 * 56 = 124 bytes, so 123 or 125 are refused.
    if (count > MAX_SAVED_MOBS || bytes.size() != MOB_HEADER_BYTES + MOB_RECORD_BYTES * size_t(count))
        return false;
    // Decoding goes into a local list, so a bad record halfway through leaves the caller's mobs as
    // they were.
    std::vector<SavedMob> read(count);
    for (SavedMob& mob : read) {
        mob.type = int32_t(in.u32());
        mob.position = in.vec();
        mob.velocity = in.vec();
        mob.health.current = in.f32();
        mob.health.max = in.f32();
        mob.ai.state = int32_t(in.u32());
        mob.ai.timer = in.f32();
        mob.ai.direction = in.vec();
        // A mob somewhere that is no place would never stand anywhere again.
        if (!finite(mob.position) || !finite(mob.velocity)) return false;
    }
    mobs = std::move(read);
    return true;
}

std::vector<SavedMob> collectMobs(world::Registry& registry) {
    std::vector<SavedMob> mobs;
    registry.view<world::CPosition, world::CVelocity, world::CAI>().each(
        [&](world::Entity entity, world::CPosition& p, world::CVelocity& v, world::CAI& ai) {
            // The view covers only three of the components; an entity without a type or health is
            // skipped.
            const world::CMobType* type = registry.tryGet<world::CMobType>(entity);
            const world::CHealth* health = registry.tryGet<world::CHealth>(entity);
            if (type && health) mobs.push_back({type->type, {p.x, p.y, p.z}, {v.x, v.y, v.z}, *health, ai});
        });
    return mobs;
}

void restoreMobs(world::Registry& registry, std::span<const SavedMob> mobs) {
    for (const SavedMob& saved : mobs) {
        const world::Entity mob = world::spawnMob(registry, saved.type, saved.position);
        // The saved values go in after the spawn, replacing those the mob was given there; this
        // relies on spawnMob having attached all three components.
        registry.get<world::CVelocity>(mob) = {saved.velocity.x, saved.velocity.y, saved.velocity.z};
        registry.get<world::CHealth>(mob) = saved.health;
        registry.get<world::CAI>(mob) = saved.ai;
    }
}

MobFileRead readMobFile(std::vector<SavedMob>& mobs, const std::string& path) {
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    // The largest file accepted: 12 + 56 * 65536 = 3670028 bytes.
    const size_t limit = MOB_HEADER_BYTES + MOB_RECORD_BYTES * size_t(MAX_SAVED_MOBS);
    const FileRead read = readFileBounded(path, limit, bytes, &size);
    if (read == FileRead::Missing) return MobFileRead::Missing;
    // No message here, as readFileBounded has already logged the refusal.
    if (read == FileRead::Refused) return MobFileRead::Refused;
    // Comparing with the full size catches a file longer than the limit, whose first bytes alone
    // could pass as a whole file of 65536 mobs.
    if (size == bytes.size() && decodeMobs(bytes, mobs)) return MobFileRead::Read;
    spdlog::error("[save] {} is not a readable mob file ({} bytes); it is kept as {}.damaged and the "
                  "world starts with its first mob",
                  path, size, path);
    // This only sets a mark; the copy is made when the next write is about to replace the file.
    keepOriginalBeforeReplacing(path);
    return MobFileRead::Damaged;
}

} // namespace save
