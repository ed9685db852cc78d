// The settings pages' fields and the checks of an edit (see settings_edit.h). Main thread.
#include "core/game/settings_edit.h"

#include <algorithm>

#include <fmt/format.h>

namespace game {

namespace {

using enum utils::TextId;

// The table has static storage, so the span that settingsFields() hands out stays valid. A key
// that findSettingDeclaration() does not know would be refused by every edit that reaches that
// check.
constexpr SettingsField FIELDS[] = {
    {"world.view_distance", SettingViewDistance, SettingsPage::Graphics},
    {"render.fov", SettingFieldOfView, SettingsPage::Graphics},
    {"render.fullscreen", SettingFullscreen, SettingsPage::Graphics},
    {"render.vsync", SettingVsync, SettingsPage::Graphics},
    {"render.fog", SettingFog, SettingsPage::Graphics},
    {"audio.volume", SettingVolume, SettingsPage::Audio},
    {"input.mouse_sensitivity", SettingMouseSensitivity, SettingsPage::Controls},
    {"input.invert_mouse", SettingInvertMouse, SettingsPage::Controls},
    {"ui.language", SettingLanguage, SettingsPage::Controls},
};

// A range as a player reads it: whole numbers for integers, a few digits otherwise.
std::string shownNumber(double value) {
    // {:g} drops trailing zeros and keeps six significant digits: 90.0 reads "90", 0.1 reads
    // "0.1", but 1000000.0 reads "1e+06".
    return fmt::format("{:g}", value);
}

} // namespace

std::span<const SettingsField> settingsFields() {
    return FIELDS;
}

// Returns the refusal as text for the player, or nullopt once the value is held in `edits`;
// `settings` is only read. A refused value leaves an earlier edit of the same key in place.
std::optional<std::string> SettingsEdit::change(const utils::Settings& settings, const std::string& key,
                                                const std::string& value, utils::Language language) {
    // The pattern is picked at run time, so fmt cannot check it while compiling: each translation
    // must fit the arguments passed below, or formatting throws.
    const auto say = [language](utils::TextId id) { return fmt::runtime(utils::text(language, id)); };
    if (settings.fromEnvironment(key))
        return fmt::format(say(SettingFromEnvironment), utils::Settings::envName(key));
    const std::optional<utils::SettingDeclaration> declaration = utils::findSettingDeclaration(key);
    if (!declaration) return fmt::format(say(SettingRefused), value, key);
    bool refused = utils::checkSettingValue(key, value).has_value();
    // For this key the language lookup replaces the general check's result.
    if (key == "ui.language") refused = !utils::languageFromCode(value);
    if (refused) {
        using Kind = utils::SettingDeclaration::Kind;
        if (declaration->kind == Kind::Int)
            return fmt::format(say(SettingRefusedRange), value, shownNumber(declaration->low),
                               shownNumber(declaration->high));
        if (declaration->kind == Kind::Number)
            return fmt::format(say(SettingRefusedBelow), value, shownNumber(declaration->low),
                               shownNumber(declaration->high));
        return fmt::format(say(SettingRefused), value, key);
    }
    // One entry per key, in order of first edit: changing A, B, then A again leaves A, B with A's
    // latest value.
    auto it =
        std::find_if(edits.begin(), edits.end(), [&key](const auto& edit) { return edit.first == key; });
    if (it != edits.end())
        it->second = value;
    else
        edits.emplace_back(key, value);
    return std::nullopt;
}

} // namespace game
