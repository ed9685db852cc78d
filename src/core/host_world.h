// What a game that owns its world does to open it, shared by the windowed game and the dedicated
// server: where a streamed chunk comes from, and the world's mobs at the start. Main thread; the
// chunk fill runs on the streamer's loader threads.
#pragma once

#include "core/stream/chunk_streamer.h"
#include "world/entities/registry.h"
#include "world/terrain_generator.h"

namespace core {

/// Its file when there is one, else the world's generated ground (lit alone). A file that exists but
/// cannot be read is never replaced by generated ground: the chunk stays out of the world (the player
/// is held at its border).
stream::ChunkFill fillFromFileOrGround(world::WorldGenerator generator);

/// The world's mobs come back where they were saved; a world that never saved them gets its first.
void restoreOrSpawnMobs(world::Registry& registry);

} // namespace core
