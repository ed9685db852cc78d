// What the game's own screens show and what the player did on them, as plain values: the settings
// pages, the loading screen and the world list. The engine fills a view each frame; the UI layer
// draws it (see ui_layer.h's UiFrameRequest) and returns the action. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/texts.h"

namespace ui {

// --- Settings ---

/// One field of a settings page.
struct SettingsFieldView {
    enum class Kind { IntSlider, NumberSlider, Toggle, Language };
    std::string key;   ///< the settings key it edits
    std::string label; ///< in the UI language
    Kind kind = Kind::IntSlider;
    double value = 0;            ///< the value in force (toggles: 0 or 1; languages: index in LANGUAGES)
    double low = 0, high = 0;    ///< the declared range (numbers: high is excluded)
    std::string environmentNote; ///< set by an environment variable: shown, and the field is not editable
};

struct SettingsScreenView {
    int page = 0;                          ///< 0 graphics, 1 audio, 2 controls
    std::vector<SettingsFieldView> fields; ///< of every page; each is shown on its page
    std::vector<int> fieldPages;           ///< the page of each field
    std::string keyList;                   ///< the controls box's text, shown on the controls page
    std::string message;                   ///< the last refusal or write, empty for none
    utils::Language language = utils::Language::German;
};

struct SettingsScreenAction {
    enum class Kind { None, Change, TestSound, ShowPage, Close };
    Kind kind = Kind::None;
    std::string key;
    std::string value; ///< the new value as the settings file writes it
    int page = 0;
};

// --- Loading ---

struct LoadingScreenView {
    size_t ready = 0;  ///< chunks ready (loaded, lit and meshed) of those wanted
    size_t wanted = 0; ///< the chunks around the player the screen waits for
    utils::TextId phase = utils::TextId::LoadingReading;
    std::string failure; ///< why the start failed; then the screen shows it instead of the progress
    float sky[3] = {0.5f, 0.7f,
                    1.0f}; ///< the sky's colour: the screen lies over the sky, not the half-built world
    utils::Language language = utils::Language::German;
};

} // namespace ui
