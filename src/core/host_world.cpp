// Opening a world the game owns: the chunk fill of its streamer and its mobs at the start.
#include "core/host_world.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <spdlog/spdlog.h>

#include "save/atomic_file.h"
#include "save/mob_file.h"
#include "save/save_manager.h"
#include "world/entities/mobs.h"

namespace core {

// Supplies what a game needs to open its own world: a chunk fill and the starting mobs. The fill
// tries the saved chunk first and generates only when loading fails and no file exists, returning
// true for a loaded chunk and false for a generated one. The generator is captured by value, so
// the fill can outlive this call.
stream::ChunkFill fillFromFileOrGround(world::WorldGenerator generator) {
    return [generator](int32_t cx, int32_t cz, world::Chunk& chunk) {
        if (save::SaveManager::loadChunk(cx, cz, chunk)) return true;
        if (save::fileExistsOrThrow(save::SaveManager::chunkFilePath(cx, cz)))
            throw std::runtime_error("the file " + save::SaveManager::chunkFilePath(cx, cz) +
                                     " exists but cannot be read");
        generator.generate(chunk);
        return false;
    };
}

void restoreOrSpawnMobs(world::Registry& registry) {
    std::vector<save::SavedMob> saved;
    if (save::readMobFile(saved) == save::MobFileRead::Read) {
        save::restoreMobs(registry, saved);
        spdlog::info("[mobs] {} mob(s) restored", saved.size());
    } else {
        world::spawnMob(registry, 0, glm::vec3(4.0f, 62.0f, 4.0f));
    }
}

} // namespace core
