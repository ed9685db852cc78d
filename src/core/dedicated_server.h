// The dedicated server: the host of a world without a window, GL or audio (`quaderra --server`). It
// opens the world as the game does, streams it around every joiner, ticks it and its mobs in the fixed
// step, saves it (autosave, /save, shutdown), runs the relay and the host session, logs joins, leaves and
// chat, and takes commands with operator rights on standard input. Main thread, with the relay's I/O
// thread, the streamer's loaders, the save writer and the console reader beside it.
#pragma once

#include "core/game/options.h"
#include "utils/settings.h"

namespace core {

/// Runs until SIGINT/SIGTERM (a console close on Windows) or /stop, saves, and returns the exit code:
/// 0, or 1 when the world could not be opened, the port not be had, or the last save failed.
int runDedicatedServer(const game::RunOptions& options, utils::Settings settings = utils::Settings::load());

} // namespace core
