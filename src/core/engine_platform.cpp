// The engine at the platform's edges: where its files are found and where the saves go, what a quit
// request from the console or the system does, the heartbeat that keeps the fixed steps and the
// network going while a modal loop (a box, the native menu bar, a window move) holds the main thread,
// and how failed saves reach the player. Main thread.
//
// Under an open box the whole fixed step runs: the world ticks, mobs move, the relay and the session
// answer their peers. A host keeps its joiners that way, and one world never stands still for some
// players and not for others.
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/engine.h"
#include "platform/console_events.h"
#include "platform/fatal_error.h"
#include "platform/modal_pump.h"
#include "platform/process_setup.h"
#include "render/hud.h"
#include "save/save_manager.h"
#include "save/save_writer.h"
#include "utils/utf8_text.h"

namespace core {

namespace {

constexpr const char* ATLAS_IN_WORKING_DIRECTORY = "terrain_atlas.png";
constexpr const char* ATLAS_ASSET = "assets/textures/terrain_atlas.png";
constexpr double SAVE_NOTICE_SECONDS = 20.0;

// A folder as the player's file manager shows it: absolute, with the system's separators.
std::string shownFolder(const std::string& relative) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(utils::utf8Path(relative), ec);
    if (ec) path = utils::utf8Path(relative);
    path = path.lexically_normal();
    if (path.filename().empty() && path.has_relative_path()) path = path.parent_path(); // "dir/." -> "dir"
    return utils::utf8Text(path.make_preferred());
}

std::string missingFileAdvice(const std::string& relative) {
    std::filesystem::path programDir = platform::executableDirectory();
    return fmt::format(
        "A file of the game is missing: {} was found neither in the working directory ({}) nor "
        "next to the program ({}).\nKeep the assets folder next to the program: unpack the whole "
        "game again.",
        utils::utf8Text(utils::utf8Path(relative).make_preferred()), shownFolder("."),
        programDir.empty() ? "unknown" : utils::utf8Text(programDir.make_preferred()));
}

} // namespace

Engine::StartupAssets Engine::findStartupAssets() const {
    StartupAssets assets;
    // An atlas in the working directory wins over the assets folder; the assets folder of the working
    // directory over the one next to the program.
    assets.atlas = std::filesystem::exists(ATLAS_IN_WORKING_DIRECTORY) ? ATLAS_IN_WORKING_DIRECTORY
                                                                       : platform::findAsset(ATLAS_ASSET);
    assets.hudShader = platform::findAsset(render::HOTBAR_SHADER_PATH);
    for (const std::string* path : {&assets.atlas, &assets.hudShader}) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(utils::utf8Path(*path), ec))
            throw platform::StartupError("Missing game file " + *path, missingFileAdvice(*path));
    }
    if (assets.hudShader != render::HOTBAR_SHADER_PATH)
        spdlog::info(
            "Assets read from next to the program: {}",
            shownFolder(utils::utf8Text(utils::utf8Path(assets.hudShader).parent_path().parent_path())));
    return assets;
}

void Engine::announceSaveFolder() const {
    spdlog::info("Saves are kept in {} (the working directory's saves folder); logs in {}",
                 shownFolder(save::SaveManager::worldDirectory()), shownFolder(platform::LOG_DIRECTORY));
}

void Engine::installPlatformHooks() {
    platform::setModalPump([this] { keepRunningInModalLoop(); });
    platform::setSessionEndSave([this] { saveForSessionEnd(); });
}

void Engine::removePlatformHooks() {
    platform::setModalPump({});
    platform::setSessionEndSave({});
}

void Engine::followQuitRequests() {
    if (!window || !platform::quitRequestedFromOutside() || glfwWindowShouldClose(window)) return;
    spdlog::info("Quit requested by the system or the console: the game saves and ends");
    glfwSetWindowShouldClose(window, GLFW_TRUE);
}

void Engine::keepRunningInModalLoop() {
    if (!initialised || shutDown || inFixedStep || modalLoopError) return;
    try {
        followQuitRequests();
        // The same clock as the frames: the next frame after the box has no backlog of its time.
        const float dt = frameClock.tick(glfwGetTime());
        timeOfDay = pinnedTimeOfDay ? *pinnedTimeOfDay : game::advanceTimeOfDay(timeOfDay, dt);
        game::runFixedSteps(
            tickAccumulator, double(dt), [this] { timedFixedStep(); }, droppedFixedSteps);
        network.client.poll();
        autosaveIfDue(dt);
    } catch (...) {
        // Not through the modal loop's frames (a native window procedure among them): the main loop
        // rethrows it once the loop has ended, which the close flag brings about.
        modalLoopError = std::current_exception();
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    }
}

void Engine::rethrowModalLoopError() {
    if (modalLoopError) std::rethrow_exception(std::exchange(modalLoopError, nullptr));
}

void Engine::saveForSessionEnd() {
    if (!initialised || shutDown || savedForExit) return;
    spdlog::info("The session ends: saving now");
    glfwSetWindowShouldClose(window, GLFW_TRUE);
    stopNetPlay();
    if (!joined()) {
        spdlog::info("Saving world...");
        if (!saveBeforeExit()) exitCode = 1;
    }
    savedForExit = true;
    spdlog::default_logger()->flush();
}

void Engine::showFailedShutdownSave(const SaveSummary& summary) {
    using enum utils::TextId;
    const auto say = [this](utils::TextId id) { return fmt::runtime(utils::text(language, id)); };
    std::string text = fmt::format(say(QuitSaveFailedText), shownFolder(save::SaveManager::worldDirectory()),
                                   summary.error.empty() ? utils::text(language, QuitSaveUnknownError)
                                                         : std::string_view(summary.error));
    if (summary.failedChunks > 0) text += fmt::format(say(QuitNotSavedChunks), summary.failedChunks);
    if (summary.playerFailed) text += utils::text(language, QuitNotSavedPlayer);
    if (summary.mobsFailed) text += utils::text(language, QuitNotSavedMobs);
    if (summary.worldInfoFailed) text += utils::text(language, QuitNotSavedWorldInfo);
    // A box needs someone to answer it: not in a run limited to a number of frames (automation), nor
    // when the console or the session is closing (the system ends the process within seconds).
    if (options.frameLimit > 0 || platform::quitRequestedFromOutside() || !uiState.showInfoBox || !window)
        return;
    spdlog::info("[save] box shown: Speichern fehlgeschlagen");
    glfwSetWindowShouldClose(window, GLFW_FALSE); // the in-window box runs until the window is to close
    setCursorCaptured(false);
    uiState.showInfoBox(std::string(utils::text(language, SaveFailedTitle)), text);
    glfwSetWindowShouldClose(window, GLFW_TRUE);
}

void Engine::noteSaveReport(const save::SaveReport& report) {
    if (report.ok()) {
        saveNotice.clear(); // a later save got through
        return;
    }
    saveNotice =
        fmt::format(fmt::runtime(utils::text(language, utils::TextId::SaveFailedNotice)),
                    report.error.empty() ? utils::text(language, utils::TextId::SaveFailedNoticeUnknown)
                                         : std::string_view(report.error),
                    shownFolder(save::SaveManager::worldDirectory()));
    saveNoticeUntil = glfwGetTime() + SAVE_NOTICE_SECONDS;
    spdlog::warn("[save] notice shown: {}", report.error);
}

} // namespace core
