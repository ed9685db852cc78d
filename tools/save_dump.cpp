// save_dump: prints a summary of a chunk file, raw or compressed (block id histogram, light and state
// statistics) or of a player file (the player record); writes the raw cells of a chunk file; converts
// a world's raw chunk files to compressed ones. Single-threaded command-line tool; reads the files
// named, writes only what --raw and --convert name.
// Usage: save_dump FILE...                (".chunk" files as chunks, anything else as a player file)
//        save_dump --raw CHUNKFILE OUT    (OUT gets the chunk's 393,216 bytes of raw cells)
//        save_dump --convert WORLDDIR     (every raw chunk file compressed, world.dat format 2)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "save/atomic_file.h"
#include "save/chunk_codec.h"
#include "save/player_data.h"
#include "save/save_manager.h"
#include "save/world_info.h"
#include "world/block_registry.h"
#include "world/chunk.h"

namespace fs = std::filesystem;

namespace {

// Works in two steps: the save layer turns a file into a Chunk or a PlayerData, then the code
// below tallies that object and prints it, so raw and compressed chunk files share one path after
// loading. main picks the mode from the first argument. The inspecting modes print block names, so
// main fills the block registry before it calls them; --raw and --convert need no names and return
// earlier. Each mode reports failure by returning 1, and main also catches the exceptions that the
// file system calls throw.
std::string blockName(uint16_t id) {
    // The registry answers with some entry for every id asked here; an entry whose own id differs
    // from the one asked means the table has no such block, and the switch below takes over.
    const world::BlockInfo& info = world::BlockRegistry::instance().get(id);
    if (id == 0) return "air";
    if (info.id == id) return info.name;
    // The world tick's ids are not in the block table; name them anyway.
    switch (id) {
    case world::RELAY_OFF:
        return "(relay, off)";
    case world::RELAY_ON:
        return "(relay, on)";
    case world::FLUID_RUNNY:
        return "(runny fluid)";
    case world::FLUID_VISCOUS:
        return "(viscous fluid)";
    default:
        return "(not in the block table)";
    }
}

// Decides by the first bytes of the content, not by the file name. A file that cannot be read
// counts as not compressed, so callers go on to their raw file checks.
bool isCompressedFile(const std::string& path) {
    std::vector<uint8_t> head;
    return save::readFileBounded(path, 4, head) == save::FileRead::Read && save::looksCompressed(head);
}

int inspectChunk(const std::string& path) {
    world::Chunk chunk(0, 0);
    if (!save::SaveManager::loadChunkFile(path, chunk)) {
        std::fprintf(stderr, "%s: no chunk file there, or it cannot be opened\n", path.c_str());
        return 1;
    }
    // Throws filesystem_error if the file has gone since it was loaded; main catches that and goes
    // on with the next file.
    const uintmax_t size = fs::file_size(path);
    const bool compressed = isCompressedFile(path);
    std::printf("%s: %s chunk file, %ju bytes", path.c_str(), compressed ? "compressed" : "raw", size);
    // Only a raw file has a fixed size to compare with; the size of a compressed one depends on
    // its content.
    if (!compressed && size != world::CHUNK_BYTES)
        std::printf(" (a whole chunk is %zu bytes: %s)", world::CHUNK_BYTES,
                    size < world::CHUNK_BYTES ? "the missing cells read as air" : "the rest is ignored");
    std::printf("\n");

    std::map<uint16_t, int> idCounts;
    int skyLevels[16] = {}, blockLevels[16] = {};
    int stateSet = 0, shaped = 0;
    std::map<uint8_t, int> stateCounts;
    // Each cell adds one to the id, sky light and block light tallies, so each of the three sums
    // to CHUNK_VOLUME. The light arrays have 16 entries and rely on both light levels staying
    // within 0 to 15.
    for (int i = 0; i < world::CHUNK_VOLUME; ++i) {
        const world::Block& cell = chunk.blocks[i];
        ++idCounts[cell.id];
        ++skyLevels[cell.skyLight()];
        ++blockLevels[cell.blockLight()];
        if (cell.state != 0) {
            ++stateSet;
            ++stateCounts[cell.state];
        }
        // The comparison adds 0 or 1. A state of 5 counts as non-zero only, a state of 9 counts as
        // non-zero and as shaped.
        shaped += cell.state >= 8;
    }

    // The map hands its entries over in ascending id order, and the stable sort keeps that order
    // among ids with equal counts, so the same chunk prints the same list each time.
    std::vector<std::pair<uint16_t, int>> byCount(idCounts.begin(), idCounts.end());
    std::stable_sort(byCount.begin(), byCount.end(), [](auto& a, auto& b) { return a.second > b.second; });
    std::printf("  highest non-air layer: %d, cells the world tick acts on: %d\n", chunk.topNonAirLayer(),
                chunk.tickedCount());
    std::printf("  block ids (%zu kinds):\n", byCount.size());
    for (const auto& [id, count] : byCount)
        std::printf("    %6u  %-24s %7d cells  %5.1f%%\n", unsigned(id), blockName(id).c_str(), count,
                    100.0 * count / world::CHUNK_VOLUME);
    std::printf("  sky light   (level: cells):");
    for (int level = 0; level < 16; ++level)
        if (skyLevels[level]) std::printf(" %d:%d", level, skyLevels[level]);
    std::printf("\n  block light (level: cells):");
    for (int level = 0; level < 16; ++level)
        if (blockLevels[level]) std::printf(" %d:%d", level, blockLevels[level]);
    std::printf("\n  state: %d cells non-zero, %d with shape/axis bits (8 or more)", stateSet, shaped);
    if (!stateCounts.empty()) {
        std::printf(", values:");
        int shown = 0;
        for (const auto& [state, count] : stateCounts) {
            // The values come in ascending order and the seventeenth ends the list: with 20
            // different states the 16 lowest are printed, then the dots. The totals above still
            // cover all of them.
            if (++shown > 16) {
                std::printf(" ...");
                break;
            }
            std::printf(" %u:%d", unsigned(state), count);
        }
    }
    std::printf("\n");
    return 0;
}

// --raw: the cells of any chunk file as a raw file holds them.
int writeRaw(const std::string& path, const std::string& out) {
    world::Chunk chunk(0, 0);
    if (!save::SaveManager::loadChunkFile(path, chunk)) {
        std::fprintf(stderr, "%s: no chunk file there, or it cannot be opened\n", path.c_str());
        return 1;
    }
    // The output is written only after the load has succeeded, so an unreadable input leaves an
    // existing OUT as it was. Asking for the raw format is what expands a compressed input.
    if (!save::SaveManager::saveChunkFile(out, chunk, save::ChunkFileFormat::Raw)) {
        std::fprintf(stderr, "%s: could not be written\n", out.c_str());
        return 1;
    }
    std::printf("%s: the raw cells of %s (%zu bytes)\n", out.c_str(), path.c_str(), world::CHUNK_BYTES);
    return 0;
}

// --convert: every raw chunk file of the world compressed (each replaced atomically), then world.dat
// says format 2, so the game goes on writing compressed files. A damaged raw file (not 393,216
// bytes) is left as it is and stops the conversion before world.dat changes.
int convertWorld(const std::string& worldDir) {
    const fs::path chunks = fs::path(worldDir) / "chunks";
    save::WorldInfo info;
    const save::WorldIdentity identity = save::openWorldIdentity(worldDir, {});
    if (identity.origin == save::WorldIdentity::Origin::Refused) {
        std::fprintf(stderr, "%s\n", identity.error.c_str());
        return 1;
    }
    // An identity made afresh means the directory held no world, so a mistyped path ends here,
    // before the steps that compress chunks and save world.dat.
    if (identity.origin == save::WorldIdentity::Origin::Created) {
        std::fprintf(stderr, "%s: no world there (no world.dat, no chunk files)\n", worldDir.c_str());
        return 1;
    }
    info = identity.info;
    size_t converted = 0, kept = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(chunks, ec)) {
        if (entry.path().extension() != ".chunk") continue;
        const std::string path = entry.path().string();
        // Skipping finished files lets a run that stopped halfway be started again: what the first
        // run compressed is counted as kept, and the rest is converted.
        if (isCompressedFile(path)) {
            ++kept;
            continue;
        }
        // This has to come before the load, which accepts a short raw file and leaves its missing
        // cells as air. Compressing that result would replace the damaged file with one that looks
        // whole.
        if (fs::file_size(entry.path()) != world::CHUNK_BYTES) {
            std::fprintf(stderr, "%s: not a whole raw chunk file; nothing more is converted\n", path.c_str());
            return 1;
        }
        world::Chunk chunk(0, 0);
        // The same path is read and then replaced, so the order matters: the || stops at a failed
        // load and nothing is written over the file.
        if (!save::SaveManager::loadChunkFile(path, chunk) ||
            !save::SaveManager::saveChunkFile(path, chunk, save::ChunkFileFormat::Compressed)) {
            std::fprintf(stderr, "%s: could not be converted; nothing more is converted\n", path.c_str());
            return 1;
        }
        ++converted;
    }
    // Raises the format but never lowers it: a world at 1 becomes 2, while one already at a higher
    // number keeps it.
    info.format = std::max(info.format, save::WorldInfo::COMPRESSED_CHUNKS_FORMAT);
    if (!info.saveTo((fs::path(worldDir) / "world.dat").string())) {
        std::fprintf(stderr, "%s/world.dat could not be written\n", worldDir.c_str());
        return 1;
    }
    std::printf("%s: %zu chunk file(s) compressed, %zu were already; world.dat format %d\n", worldDir.c_str(),
                converted, kept, info.format);
    return 0;
}

int inspectPlayer(const std::string& path) {
    // Everything starts at zero, so a field that a short file lacks prints as 0 and not as a
    // leftover value.
    save::PlayerData record{glm::vec3(0.0f), glm::vec3(0.0f), 0.0f, 0.0f,
                            world::Inventory(world::INVENTORY_SLOTS)};
    if (!record.loadFrom(path)) {
        std::fprintf(stderr, "%s: no player file there, or it cannot be opened\n", path.c_str());
        return 1;
    }
    const uintmax_t size = fs::file_size(path);
    std::printf("%s: player file, %ju bytes", path.c_str(), size);
    // The expected size is a fixed header plus one fixed-size record per inventory slot. A
    // different size only adds a note; the record is still printed.
    const uintmax_t whole =
        save::PlayerData::HEADER_BYTES + save::PlayerData::SLOT_BYTES * world::INVENTORY_SLOTS;
    if (size != whole) std::printf(" (the game writes %ju; fields the file lacks show as 0)", whole);
    std::printf("\n  position (%g, %g, %g)\n  front    (%g, %g, %g)\n  yaw %g, pitch %g\n", record.position.x,
                record.position.y, record.position.z, record.front.x, record.front.y, record.front.z,
                record.yaw, record.pitch);
    int filled = 0;
    for (size_t i = 0; i < record.inventory.slots.size(); ++i) {
        const world::ItemStack& slot = record.inventory.slots[i];
        // A slot is passed over only when both numbers are zero. One with an id but no count, or a
        // count but no id, is printed and counted, so that odd records show up.
        if (slot.blockId == 0 && slot.count == 0) continue;
        ++filled;
        std::printf("  slot %2zu%s: %u x %u %s\n", i, i < size_t(world::HOTBAR_SLOTS) ? " (hotbar)" : "",
                    unsigned(slot.count), unsigned(slot.blockId), blockName(slot.blockId).c_str());
    }
    std::printf("  %d of %zu slots hold something\n", filled, record.inventory.slots.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The count is tested first because argv[1] exists only from argc 2 on. The other counts
    // include the program name: --raw takes two paths, --convert one.
    if (argc < 2 || (std::string(argv[1]) == "--raw" && argc != 4) ||
        (std::string(argv[1]) == "--convert" && argc != 3)) {
        std::fprintf(
            stderr,
            "usage: save_dump FILE...\n"
            "  FILE.chunk  summary of a chunk file, raw or compressed (ids, light, state)\n"
            "  other       the player record of a player file (e.g. saves/default/player.dat)\n"
            "       save_dump --raw CHUNKFILE OUT   write the chunk's raw cells (393,216 bytes) to OUT\n"
            "       save_dump --convert WORLDDIR    compress every raw chunk file of the world "
            "(world.dat: format 2)\n");
        return 2;
    }
    try {
        if (std::string(argv[1]) == "--raw") return writeRaw(argv[2], argv[3]);
        if (std::string(argv[1]) == "--convert") return convertWorld(argv[2]);
    } catch (const fs::filesystem_error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    // Names come from the built-in tables; their load lines go to stdout like in the game.
    world::loadBuiltinBlockTables(world::BlockRegistry::instance());
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string path = argv[i];
        // The try block sits inside the loop so that one failing file does not keep the rest from
        // being shown.
        try {
            // The extension must match exactly, case included; "a.CHUNK" is read as a player file.
            // The |= keeps an earlier failure: after a 1, a later 0 still leaves 1 as the exit
            // status.
            status |= fs::path(path).extension() == ".chunk" ? inspectChunk(path) : inspectPlayer(path);
        } catch (const fs::filesystem_error& error) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.what());
            status = 1;
        }
    }
    return status;
}
