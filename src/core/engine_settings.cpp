// The engine's side of the settings screen: the view of its pages from the settings in force, each
// accepted change applied at once (view distance, field of view, full screen, vsync, fog, volume,
// mouse, language), and the changes written back to quaderra.conf when the screen closes.
// Main thread; the file is replaced atomically.
#include <cmath>
#include <fstream>
#include <sstream>

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "audio/audio.h"
#include "core/engine.h"
#include "core/menu/menu.h"
#include "core/stream/chunk_streamer.h"
#include "platform/window_mode.h"
#include "save/atomic_file.h"
#include "utils/log_text.h"

namespace core {

namespace {

// Read at start-up and by the screen; the screen writes them back.
const utils::BoolSetting RENDER_FULLSCREEN{"render.fullscreen", false};
// The second argument here and on RENDER_FOG has to agree with the fallback that buildSettingsView
// passes to getBool. If only one side changes, the toggle can show a state the engine does not
// use.
const utils::BoolSetting RENDER_VSYNC{"render.vsync", true};
const utils::BoolSetting RENDER_FOG{"render.fog", true};
const utils::BoolSetting INPUT_INVERT_MOUSE{"input.invert_mouse", false};

constexpr const char* SETTINGS_FILE = "quaderra.conf";

// GLFW gives a window a monitor only while it is full screen, so a null monitor means windowed. A
// null window counts as windowed too.
bool isFullscreen(GLFWwindow* window) {
    return window && glfwGetWindowMonitor(window) != nullptr;
}

// The file's text as it is now; empty when there is none. Nothing when it exists but cannot be read
// (then it is not written over either).
std::optional<std::string> readSettingsFile(std::string& reason) {
    std::vector<uint8_t> bytes;
    // A missing file is a normal case and gives empty text, so the first write can create it. Only
    // Refused ends in nullopt, which writeSettingsFile takes as the order to leave the file alone.
    // The bound is 1 << 20 = 1048576 bytes.
    switch (save::readFileBounded(SETTINGS_FILE, 1 << 20, bytes)) {
    case save::FileRead::Read:
        return std::string(bytes.begin(), bytes.end());
    case save::FileRead::Missing:
        return std::string();
    case save::FileRead::Refused:
        break;
    }
    reason = "unreadable";
    return std::nullopt;
}

} // namespace

void Engine::applyDisplaySettings() {
    // GLFW needs a current GL context on this thread here. Interval 1 waits for one screen refresh
    // per buffer swap, 0 does not wait.
    glfwSwapInterval(RENDER_VSYNC.read(settings) ? 1 : 0);
    fogEnabled = RENDER_FOG.read(settings);
    invertMouse = INPUT_INVERT_MOUSE.read(settings);
    // This only ever enters full screen. The call toggles, so without the isFullscreen test a
    // window already in full screen would drop out of it. Leaving full screen is handled in
    // applySettingLive.
    if (RENDER_FULLSCREEN.read(settings) && !isFullscreen(window))
        platform::toggleFullscreen(window, uiState.windowedPlacement);
}

// A second call while the screen is open returns at once, so pending edits are not cleared
// halfway. The page is not reset, so the screen comes back on the page last shown.
void Engine::openSettingsScreen() {
    if (settingsScreen.open) return;
    settingsScreen.open = true;
    settingsScreen.shown = false;
    settingsScreen.message.clear();
    settingsScreen.edit.clear();
    setInventoryOpen(false);
    uiState.menuBarOpen = false;
    setCursorCaptured(false);
    spdlog::info("[settings] screen opened");
}

void Engine::closeSettingsScreen() {
    if (!settingsScreen.open) return;
    settingsScreen.open = false;
    writeSettingsFile();
    setCursorCaptured(true);
    uiState.swallowClick = true; // the click on "Schließen" may still be held
    spdlog::info("[settings] screen closed");
}

void Engine::writeSettingsFile() {
    // With no accepted change since the last successful write, the file is not touched at all.
    if (settingsScreen.edit.empty()) return;
    std::string reason;
    std::optional<std::string> before = readSettingsFile(reason);
    // The format string depends on the language and is known only at run time, hence fmt::runtime,
    // which skips the compile-time check. Each translation of the text must fit the two arguments,
    // the file name and then the reason.
    const auto say = [this](utils::TextId id) { return fmt::runtime(utils::text(language, id)); };
    if (!before) {
        settingsScreen.message = fmt::format(say(utils::TextId::SettingsNotWritten), SETTINGS_FILE, reason);
        spdlog::error("[settings] {} exists but cannot be read; it is left as it is", SETTINGS_FILE);
        return;
    }
    // The changes are laid over the text read just now, not over a copy from start-up, so the
    // result builds on what the file holds at this moment.
    const std::string after = settingsScreen.edit.applyTo(*before);
    const auto* data = reinterpret_cast<const uint8_t*>(after.data());
    if (!save::atomicWriteFile(SETTINGS_FILE, {data, after.size()})) {
        saveNotice =
            fmt::format(say(utils::TextId::SettingsNotWritten), SETTINGS_FILE, save::lastWriteFailure());
        saveNoticeUntil = glfwGetTime() + 10.0;
        return;
    }
    std::string keys;
    // The separator goes before every key but the first, giving for example "render.fog,
    // audio.volume". This has to run before the edit is cleared below.
    for (const auto& [key, value] : settingsScreen.edit.changes()) keys += (keys.empty() ? "" : ", ") + key;
    spdlog::info("[settings] {} written: {}", SETTINGS_FILE, keys);
    settingsScreen.edit.clear();
}

// The edit judges the value first and returns a text when it refuses it; then neither the settings
// nor the running game change. After acceptance the order matters: applySettingLive reads the
// value back from settings, so set has to come before it.
void Engine::changeSetting(const std::string& key, const std::string& value) {
    if (std::optional<std::string> refused = settingsScreen.edit.change(settings, key, value, language)) {
        settingsScreen.message = *refused;
        spdlog::info("[settings] {} = {} refused", key, utils::clipForLog(value));
        return;
    }
    settingsScreen.message.clear();
    settings.set(key, value);
    applySettingLive(key);
    spdlog::info("[settings] {} = {} applied", key, utils::clipForLog(value));
}

// Takes only the key and reads the value from settings. A key without a branch here is stored and
// written to the file but has no effect at once, so a new live setting needs its own branch.
void Engine::applySettingLive(const std::string& key) {
    if (key == "world.view_distance") {
        const int chunks = int(settings.getInt(key, stream::DEFAULT_VIEW_DISTANCE, stream::MIN_VIEW_DISTANCE,
                                               stream::MAX_VIEW_DISTANCE));
        if (streamer) streamer->setViewDistance(chunks);
        // The menu gets the distance the streamer reports after the change, not the one requested;
        // without a streamer the requested number stands in.
        menu::graphicsViewDistance = streamer ? streamer->viewDistance() : chunks;
        viewAreaAnnounced = false; // the log marks the new area once it is whole
        spdlog::info("[stream] view distance {} chunks", menu::graphicsViewDistance);
    } else if (key == "render.fov" || key == "input.mouse_sensitivity") {
        readViewSettings();
    } else if (key == "render.fullscreen") {
        // Toggling is right only when the wanted and the actual state differ. If the window is
        // already as the setting asks, a toggle would turn it the wrong way.
        if (RENDER_FULLSCREEN.read(settings) != isFullscreen(window))
            platform::toggleFullscreen(window, uiState.windowedPlacement);
    } else if (key == "render.vsync" || key == "render.fog" || key == "input.invert_mouse") {
        // The three switches share one branch, which sets all of them again. Reapplying the two
        // that did not change leaves them as they were.
        glfwSwapInterval(RENDER_VSYNC.read(settings) ? 1 : 0);
        fogEnabled = RENDER_FOG.read(settings);
        invertMouse = INPUT_INVERT_MOUSE.read(settings);
    } else if (key == "audio.volume") {
        // The upper bound passed is the next double above 1.0 rather than 1.0 itself. When
        // getNumber yields nothing, the volume becomes 0.8.
        const double volume = settings.getNumber(key, 0.8, 0.0, std::nextafter(1.0, 2.0)).value_or(0.8);
        setAudioVolume(float(volume));
    } else if (key == "ui.language") {
        // A code that names no known language falls back to German.
        setLanguage(utils::languageFromCode(settings.getString(key)).value_or(utils::Language::German));
    }
}

// Fields are appended and nothing is cleared, so the caller has to pass a view whose field lists
// are empty. Most values come from the running engine, such as the streamer, the window or the
// audio volume, rather than from the settings.
void Engine::buildSettingsView(ui::SettingsScreenView& view) const {
    view.language = language;
    view.page = settingsScreen.page;
    view.message = settingsScreen.message;
    view.keyList = std::string(utils::text(language, utils::TextId::ControlsText));
    for (const game::SettingsField& field : game::settingsFields()) {
        const std::optional<utils::SettingDeclaration> declaration = utils::findSettingDeclaration(field.key);
        if (!declaration) continue; // every field's key is declared where the game reads it
        ui::SettingsFieldView shown;
        shown.key = field.key;
        shown.label = std::string(utils::text(language, field.label));
        shown.low = declaration->low;
        shown.high = declaration->high;
        using Kind = utils::SettingDeclaration::Kind;
        if (shown.key == "ui.language") {
            shown.kind = ui::SettingsFieldView::Kind::Language;
            shown.value = language == utils::Language::English ? 1 : 0;
        } else if (declaration->kind == Kind::Bool) {
            shown.kind = ui::SettingsFieldView::Kind::Toggle;
            shown.value =
                settings.getBool(shown.key, shown.key == "render.vsync" || shown.key == "render.fog") ? 1 : 0;
            // For full screen the window's real state replaces the stored value read just above.
            if (shown.key == "render.fullscreen") shown.value = isFullscreen(window) ? 1 : 0;
        } else if (declaration->kind == Kind::Int) {
            shown.kind = ui::SettingsFieldView::Kind::IntSlider;
            // An integer key other than these two would show 0, so a new one needs its own case
            // here.
            shown.value = shown.key == "world.view_distance" && streamer ? streamer->viewDistance()
                          : shown.key == "render.fov"                    ? double(gfx.fieldOfViewDegrees)
                                                                         : 0.0;
        } else {
            shown.kind = ui::SettingsFieldView::Kind::NumberSlider;
            // Every number field except the volume shows the mouse sensitivity, so another one
            // must be told apart here as well.
            shown.value = shown.key == "audio.volume" ? double(audioVolume())
                                                      : double(playerController.mouseSensitivity);
            if (shown.key == "input.mouse_sensitivity") shown.high = 1.0; // the slider's useful span
        }
        if (settings.fromEnvironment(shown.key)) shown.environmentNote = utils::Settings::envName(shown.key);
        // fields and fieldPages run in parallel: entry i of one belongs to entry i of the other,
        // so both pushes stay together. The move empties shown, so nothing may read it afterwards.
        view.fields.push_back(std::move(shown));
        view.fieldPages.push_back(int(field.page));
    }
}

void Engine::applySettingsAction(const ui::SettingsScreenAction& action) {
    using Kind = ui::SettingsScreenAction::Kind;
    switch (action.kind) {
    case Kind::None:
        return;
    case Kind::Change:
        changeSetting(action.key, action.value);
        return;
    case Kind::TestSound:
        // playSound is not called unless audio is ready. The outcome goes to the log alone.
        if (!audioReady || !playSound(audio::Sound::Place))
            spdlog::info("[settings] test sound not played (no sound device, or the volume is 0)");
        else
            spdlog::info("[settings] test sound played at volume {:.2f}", audioVolume());
        return;
    case Kind::ShowPage:
        settingsScreen.page = action.page;
        return;
    case Kind::Close:
        closeSettingsScreen();
        return;
    }
}

void Engine::setLanguage(utils::Language chosen) {
    // Choosing the current language again skips rebuilding the palette and the menu bar.
    if (chosen == language) return;
    language = chosen;
    uiState.paletteView.clear(); // the block names come again in the new language
    attachMenuBar(false);        // the bar and the boxes speak it from the next frame
    spdlog::info("[ui] language {}", utils::languageCode(language));
}

} // namespace core
