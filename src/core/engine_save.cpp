// The engine's one way to save: saveGame copies the chunks and the player record on the main thread and
// hands them to the background writer; the reports that come back re-mark failed chunks, log the
// autosave's failures and show the menu's box; shutdown waits for the writer and writes what remains.
// Main thread; the files are written by the SaveWriter's thread.
#include <algorithm>
#include <filesystem>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/engine.h"
#include "core/menu/menu.h"
#include "core/stream/chunk_streamer.h"
#include "save/atomic_file.h"
#include "save/mob_file.h"
#include "save/player_data.h"
#include "save/player_state.h"
#include "save/save_manager.h"
#include "save/save_writer.h"
#include "save/world_info.h"

namespace core {

uint64_t Engine::saveGame() {
    if (joined()) return 0; // the host keeps the world; a joiner writes nothing of it
    if (!saving.saveWriter) saving.saveWriter = std::make_unique<save::SaveWriter>();
    // Failures reported so far mark their chunks unsaved again, so this save retries them.
    handleSaveReports();
    save::SaveBatch batch = save::copyWorldForSave(world, false, *saving.saveWriter);
    const game::PlayerView& camera = playerController.view;
    if (!save::isMarkedUnreadable(save::PlayerData::filePath()))
        batch.player =
            save::PlayerData{camera.cameraPos, camera.cameraFront, camera.yaw, camera.pitch, inventory};
    if (const std::string statePath = save::PlayerState::filePath(); !save::isMarkedUnreadable(statePath)) {
        save::PlayerState state = playerState; // what a newer game stored rides along
        state.flying = playerController.flying;
        batch.playerState = save::SaveBatch::RecordFile{statePath, state.encode()};
    }
    if (const std::string mobPath = save::mobFilePath(); !save::isMarkedUnreadable(mobPath))
        batch.mobs = save::SaveBatch::RecordFile{mobPath, save::encodeMobs(save::collectMobs(registry))};
    // The world's identity goes with every save; its first save creates world.dat.
    save::WorldInfo info = worldInfo;
    info.timeOfDay = double(std::clamp(timeOfDay, 0.0f, 1.0f));
    batch.worldInfo = info;
    return saving.saveWriter->submit(std::move(batch));
}

// The box text of a save whose writes ended as `summary` says.
menu::SaveOutcome outcomeOf(const SaveSummary& summary, utils::Language language) {
    menu::SaveOutcome outcome;
    outcome.saved =
        summary.failedChunks == 0 && !summary.playerFailed && !summary.mobsFailed && !summary.worldInfoFailed;
    // One sentence per file that failed, each naming where it lives.
    const auto add = [&](utils::TextId id, const std::string& path) {
        if (!outcome.error.empty()) outcome.error += L" ";
        outcome.error += menu::fromUtf8(
            fmt::format(fmt::runtime(utils::text(language, id)), menu::toUtf8(menu::pathForBox(path))));
    };
    if (summary.failedChunks > 0)
        add(utils::TextId::ChunkFilesNotWritten, save::SaveManager::worldDirectory() + "/chunks");
    if (summary.playerFailed) add(utils::TextId::PlayerFileNotWritten, save::PlayerData::filePath());
    if (summary.mobsFailed) add(utils::TextId::MobFileNotWritten, save::mobFilePath());
    if (summary.worldInfoFailed) add(utils::TextId::WorldFileNotWritten, save::WorldInfo::filePath());
    if (!outcome.saved)
        spdlog::error("[menu] saving the world failed (chunk files failed: {}, player: {})",
                      summary.failedChunks, summary.playerFailed ? "failed" : "ok");
    return outcome;
}

SaveSummary Engine::handleSaveReports() {
    SaveSummary summary;
    if (!saving.saveWriter) return summary;
    for (save::SaveReport& report : saving.saveWriter->takeReports()) {
        // Chunks that left the area are kept until their write is confirmed; a failed one comes back.
        streamer->settleWrites(report.lastTicket, report.failedChunks);
        for (const world::ChunkKey& key : report.failedChunks)
            if (world::Chunk* chunk = world.findChunk(key.cx, key.cz)) chunk->unsaved = true;
        if (!report.ok()) {
            spdlog::error("[save] {} chunk file(s) could not be written{}{}{}", report.failedChunks.size(),
                          report.playerFailed ? ", nor the player file" : "",
                          report.mobsFailed ? ", nor the mob file" : "",
                          report.worldInfoFailed ? ", nor world.dat" : "");
            spdlog::default_logger()->flush();
        } else {
            spdlog::debug("[save] {} chunk file(s) and the player written", report.chunksWritten);
        }
        noteSaveReport(report); // engine_platform.cpp: the notice on screen
        summary.lastTicket = report.lastTicket;
        summary.failedChunks += int(report.failedChunks.size());
        summary.playerFailed = summary.playerFailed || report.playerFailed;
        summary.mobsFailed = summary.mobsFailed || report.mobsFailed;
        summary.worldInfoFailed = summary.worldInfoFailed || report.worldInfoFailed;
        if (summary.error.empty()) summary.error = report.error;
        if (saving.menuSaveTicket == 0) continue;
        // Every save written up to the menu's one counts: its chunks were left out of the menu's copy.
        saving.menuSave.failedChunks += int(report.failedChunks.size());
        saving.menuSave.playerFailed = saving.menuSave.playerFailed || report.playerFailed;
        saving.menuSave.mobsFailed = saving.menuSave.mobsFailed || report.mobsFailed;
        saving.menuSave.worldInfoFailed = saving.menuSave.worldInfoFailed || report.worldInfoFailed;
        if (saving.menuSave.error.empty()) saving.menuSave.error = report.error;
        if (report.lastTicket < saving.menuSaveTicket) continue;
        saving.menuSaveTicket = 0;
        menu::SaveOutcome outcome = outcomeOf(std::exchange(saving.menuSave, SaveSummary{}), language);
        if (outcome.saved) spdlog::debug("[menu] world saved");
        saving.savedBox = std::move(outcome); // shown by the next UI frame
    }
    return summary;
}

menu::SaveOutcome Engine::saveFromMenu() {
    // An earlier request whose box is still to come covers this one too.
    if (saving.menuSaveTicket == 0) saving.menuSaveTicket = saveGame();
    return menu::SaveOutcome{false, {}, true};
}

menu::SaveOutcome Engine::saveAndWait() {
    saveGame();
    saving.saveWriter->waitIdle();
    // Reports taken now cover this save and any that was still being written when it was asked for.
    return outcomeOf(handleSaveReports(), language);
}

bool Engine::saveBeforeExit() {
    if (!saving.saveWriter) saving.saveWriter = std::make_unique<save::SaveWriter>();
    // What is being written finishes first; then every changed chunk, the player and the mobs are written.
    saving.saveWriter->waitIdle();
    saving.menuSaveTicket = 0; // no box is shown any more
    saving.savedBox.reset();
    handleSaveReports();
    saveGame();
    saving.saveWriter->waitIdle();
    SaveSummary summary = handleSaveReports();
    lastExitSave = summary;
    bool saved =
        summary.failedChunks == 0 && !summary.playerFailed && !summary.mobsFailed && !summary.worldInfoFailed;
    if (saved)
        spdlog::info("Game saved.");
    else
        spdlog::error("Game not saved completely: {}{}{}{}",
                      summary.failedChunks == 0
                          ? ""
                          : fmt::format("{} chunk file(s) could not be written. ", summary.failedChunks),
                      summary.playerFailed ? "The player file could not be written. " : "",
                      summary.mobsFailed ? "The mob file could not be written. " : "",
                      summary.worldInfoFailed ? "world.dat could not be written." : "");
    return saved;
}

} // namespace core
