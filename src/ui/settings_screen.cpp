// The settings screen and the loading screen, drawn in the shared look from the views the engine
// fills (screens.h). Main thread, inside the UI frame.
#include <algorithm>
#include <cstdio>
#include <string>

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <spdlog/spdlog.h>

#include "ui/screen_look.h"
#include "ui/screens.h"
#include "ui/ui_layer.h"

namespace ui {

namespace {

std::string say(utils::Language language, utils::TextId id) {
    return std::string(utils::text(language, id));
}

// A value typed into a slider (Ctrl+click, or Enter on it) counts once the field is left, so the
// digits on the way to it are not tried one by one; a drag applies at every step, live.
struct PendingEdit {
    std::string key, value;
};
PendingEdit pendingEdit;

void edited(const std::string& key, std::string value, SettingsScreenAction& action) {
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left) && !ImGui::GetIO().KeyCtrl) {
        action = {SettingsScreenAction::Kind::Change, key, std::move(value), 0};
        pendingEdit = {};
        return;
    }
    pendingEdit = {key, std::move(value)};
}

void finishEdit(const std::string& key, SettingsScreenAction& action) {
    if (ImGui::IsItemActive() || pendingEdit.key != key) return;
    action = {SettingsScreenAction::Kind::Change, key, pendingEdit.value, 0};
    pendingEdit = {};
}

// Where the keyboard is, in the log: a trace of the screen's navigation (and what a test waits for
// before it types).
std::string focusedKey;
std::string typingKey;
void noteFocus(const std::string& key) {
    // A slider whose value is being typed (Enter on it, or Ctrl+click) has its text field open.
    const bool typing = ImGui::TempInputIsActive(ImGui::GetItemID());
    if (typing && typingKey != key) spdlog::info("[settings] typing into {}", key);
    if (typing)
        typingKey = key;
    else if (typingKey == key)
        typingKey.clear();
    if (!ImGui::IsItemFocused() || focusedKey == key) return;
    focusedKey = key;
    spdlog::info("[settings] focus on {}", key);
}

// Left or right pressed on the focused item (not while its text is typed): -1, +1, or 0.
int arrowStep() {
    if (!ImGui::IsItemFocused() || ImGui::IsItemActive()) return 0;
    return (ImGui::IsKeyPressed(GLFW_KEY_RIGHT) ? 1 : 0) - (ImGui::IsKeyPressed(GLFW_KEY_LEFT) ? 1 : 0);
}

// One field: a slider, a check box or the language choice. A changed value becomes the action.
void drawField(const SettingsFieldView& field, utils::Language language, SettingsScreenAction& action) {
    ImGui::PushID(field.key.c_str());
    const bool locked = !field.environmentNote.empty();
    ImGui::BeginDisabled(locked);
    const float width = 260.0f * lookScale();
    switch (field.kind) {
    case SettingsFieldView::Kind::IntSlider: {
        int value = int(field.value);
        ImGui::SetNextItemWidth(width);
        // Ctrl+click types a value: one outside the range goes to the engine, which refuses it.
        if (ImGui::SliderInt(field.label.c_str(), &value, int(field.low), int(field.high), "%d"))
            edited(field.key, std::to_string(value), action);
        finishEdit(field.key, action);
        // The arrows step a focused slider by one, within its range.
        if (const int step = arrowStep(); step != 0) {
            const int stepped = std::clamp(int(field.value) + step, int(field.low), int(field.high));
            if (stepped != int(field.value))
                action = {SettingsScreenAction::Kind::Change, field.key, std::to_string(stepped), 0};
        }
        break;
    }
    case SettingsFieldView::Kind::NumberSlider: {
        float value = float(field.value);
        ImGui::SetNextItemWidth(width);
        // The declared range excludes its top; the slider stops just below it.
        const float top = float(field.high) > 1.0f ? float(field.high) : 1.0f;
        if (ImGui::SliderFloat(field.label.c_str(), &value, float(field.low), top, "%.3g"))
            edited(field.key, fmt::format("{:g}", value), action);
        finishEdit(field.key, action);
        if (const int step = arrowStep(); step != 0) {
            // Twenty steps over the slider, never onto the excluded top of the range.
            const double stepped = std::clamp(field.value + double(step) * (double(top) - field.low) / 20.0,
                                              field.low, std::min(double(top), field.high));
            if (stepped != field.value && stepped < field.high)
                action = {SettingsScreenAction::Kind::Change, field.key, fmt::format("{:g}", stepped), 0};
        }
        break;
    }
    case SettingsFieldView::Kind::Toggle: {
        bool on = field.value != 0.0;
        if (ImGui::Checkbox(field.label.c_str(), &on))
            action = {SettingsScreenAction::Kind::Change, field.key, on ? "true" : "false", 0};
        break;
    }
    case SettingsFieldView::Kind::Language: {
        const size_t current = std::min(size_t(field.value), std::size(utils::LANGUAGES) - 1);
        ImGui::SetNextItemWidth(width);
        const std::string shown(utils::languageName(utils::LANGUAGES[current]));
        if (ImGui::BeginCombo(field.label.c_str(), shown.c_str())) {
            for (size_t i = 0; i < std::size(utils::LANGUAGES); ++i) {
                const std::string name(utils::languageName(utils::LANGUAGES[i]));
                if (ImGui::Selectable(name.c_str(), i == current) && i != current)
                    action = {SettingsScreenAction::Kind::Change, field.key,
                              std::string(utils::languageCode(utils::LANGUAGES[i])), 0};
                if (i == current) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        break;
    }
    }
    ImGui::EndDisabled();
    noteFocus(field.key);
    if (locked) {
        ImGui::SameLine();
        screenHint(fmt::format(fmt::runtime(utils::text(language, utils::TextId::SettingSetByEnvironment)),
                               field.environmentNote)
                       .c_str());
    }
    ImGui::PopID();
}

// The key list: the controls box's lines, key and action in two columns.
void drawKeyList(const std::string& text) {
    if (!ImGui::BeginTable("##keys", 2, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) return;
    size_t start = 0;
    int line = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string row = text.substr(start, end - start);
        start = end + 1;
        if (line++ < 2) continue; // the box's own heading and the blank line under it
        const size_t gap = row.find("  ");
        if (gap == std::string::npos) continue;
        const size_t action = row.find_first_not_of(' ', gap);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted(row.substr(0, gap).c_str());
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(action == std::string::npos ? "" : row.substr(action).c_str());
    }
    ImGui::EndTable();
}

} // namespace

void drawSettingsScreen(const SettingsScreenView& view, SettingsScreenAction& action) {
    const utils::Language language = view.language;
    const std::string title = say(language, utils::TextId::SettingsTitle) + "###settings-screen";
    if (beginScreen(title.c_str(), 560.0f, 0.0f)) {
        if (ImGui::IsWindowAppearing()) focusedKey.clear();
        const utils::TextId pages[] = {utils::TextId::SettingsPageGraphics, utils::TextId::SettingsPageAudio,
                                       utils::TextId::SettingsPageControls};
        if (ImGui::BeginTabBar("##settings-pages")) {
            for (int page = 0; page < 3; ++page) {
                // "###": the id stays when the language (and with it the label) changes.
                const std::string tab = say(language, pages[page]) + "###page" + std::to_string(page);
                const ImGuiTabItemFlags flags = ImGuiTabItemFlags_None;
                if (!ImGui::BeginTabItem(tab.c_str(), nullptr, flags)) continue;
                if (page != view.page) action = {SettingsScreenAction::Kind::ShowPage, {}, {}, page};
                ImGui::Spacing();
                for (size_t i = 0; i < view.fields.size(); ++i)
                    if (view.fieldPages[i] == page) drawField(view.fields[i], language, action);
                if (page == 1 && screenButton(say(language, utils::TextId::SettingTestSound).c_str()))
                    action = {SettingsScreenAction::Kind::TestSound, {}, {}, 0};
                if (page == 2) {
                    ImGui::Spacing();
                    screenHeading(say(language, utils::TextId::SettingsKeysHeading).c_str());
                    // The key list scrolls in a box of its own, so the page fits a 720-row window.
                    ImGui::BeginChild("##keys-scroll", ImVec2(0.0f, 220.0f * lookScale()), false);
                    drawKeyList(view.keyList);
                    ImGui::EndChild();
                }
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
        ImGui::Spacing();
        ImGui::Separator();
        if (!view.message.empty()) screenWarning(view.message.c_str());
        if (screenButton(say(language, utils::TextId::SettingsClose).c_str(), 120.0f))
            action = {SettingsScreenAction::Kind::Close, {}, {}, 0};
    }
    endScreen();
}

void drawLoadingScreen(const LoadingScreenView& view) {
    const utils::Language language = view.language;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The sky over everything: the world behind is still being built.
    ImGui::GetBackgroundDrawList()->AddRectFilled(
        viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y),
        ImGui::ColorConvertFloat4ToU32(ImVec4(view.sky[0], view.sky[1], view.sky[2], 1.0f)));
    const float scale = lookScale();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // A size of its own, so the panel is drawn from its very first frame (a window that fits itself to
    // its content is hidden in the frame it appears, and the first frame of a start shows the screen).
    const float lineHeight = ImGui::GetTextLineHeightWithSpacing();
    const float height = view.failure.empty() ? lineHeight * 2.0f + 22.0f * scale + 48.0f * scale
                                              : lineHeight * 6.0f + 48.0f * scale;
    ImGui::SetNextWindowSize(ImVec2(std::min(520.0f * scale, viewport->Size.x - 20.0f), height));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoFocusOnAppearing |
                             ImGuiWindowFlags_NoNav;
    if (!view.failure.empty()) flags |= ImGuiWindowFlags_AlwaysAutoResize; // a reason may take lines
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18.0f * scale, 14.0f * scale));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f * scale, 8.0f * scale));
    if (ImGui::Begin("##loading-screen", nullptr, flags)) {
        if (!view.failure.empty()) {
            screenHeading(say(language, utils::TextId::LoadingFailedTitle).c_str());
            ImGui::Spacing();
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(view.failure.c_str());
            ImGui::PopTextWrapPos();
            ImGui::Spacing();
            screenHint(say(language, utils::TextId::LoadingFailedHint).c_str());
        } else {
            screenHeading(say(language, utils::TextId::LoadingTitle).c_str());
            ImGui::Spacing();
            const float fraction = view.wanted == 0 ? 1.0f : float(view.ready) / float(view.wanted);
            const std::string count = fmt::format(
                fmt::runtime(utils::text(language, utils::TextId::LoadingProgress)), view.ready, view.wanted);
            ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(-1.0f, 22.0f * scale), count.c_str());
            screenHint(say(language, view.phase).c_str());
        }
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
}

} // namespace ui
