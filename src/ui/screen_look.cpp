// The shared look of the game's screens (see screen_look.h). Main thread, inside an ImGui frame.
#include "ui/screen_look.h"

#include <algorithm>

namespace ui {

namespace {
// Scale last given to applyLook, after its floor of 1; it stays 1 until then. beginScreen and
// screenButton multiply by it each frame, so their sizes match the style that applyLook scaled.
float builtScale = 1.0f;

// ImGuiStyle holds colours as four floats, while the palette is packed bytes: LOOK_PANEL's alpha
// of 236 becomes 236 / 255, about 0.93.
ImVec4 colour(ImU32 packed) {
    return ImGui::ColorConvertU32ToFloat4(packed);
}
} // namespace

float lookScale() {
    return builtScale;
}

// Run it once per style: ScaleAllSizes multiplies whatever sizes the style holds, and those not
// assigned here would be scaled again by a second call.
void applyLook(float scale) {
    // A scale below 1 is raised to 1, so 0.75 gives the unscaled sizes.
    builtScale = std::max(1.0f, scale);
    ImGuiStyle& style = ImGui::GetStyle();
    // Fills the whole colour table, so it has to come before the overrides; entries not set below
    // keep ImGui's dark theme.
    ImGui::StyleColorsDark(&style);
    style.WindowRounding = 6.0f;
    style.FrameRounding = 4.0f;
    style.GrabRounding = 4.0f;
    style.PopupRounding = 4.0f;
    style.TabRounding = 4.0f;
    style.WindowBorderSize = 1.0f;
    style.FrameBorderSize = 0.0f;
    // Spacing stays ImGui's own outside the screens (the menu bar and the boxes keep their layout);
    // the screens widen it for themselves (beginScreen).
    ImVec4* colours = style.Colors;
    colours[ImGuiCol_WindowBg] = colour(LOOK_PANEL);
    colours[ImGuiCol_PopupBg] = colour(LOOK_PANEL);
    colours[ImGuiCol_Border] = colour(LOOK_PANEL_BORDER);
    colours[ImGuiCol_Text] = colour(LOOK_TEXT);
    colours[ImGuiCol_TextDisabled] = colour(LOOK_TEXT_DIM);
    colours[ImGuiCol_TitleBg] = colour(IM_COL32(44, 64, 36, 255));
    colours[ImGuiCol_TitleBgActive] = colour(IM_COL32(60, 92, 44, 255));
    colours[ImGuiCol_FrameBg] = colour(IM_COL32(52, 58, 52, 255));
    colours[ImGuiCol_FrameBgHovered] = colour(IM_COL32(68, 78, 64, 255));
    colours[ImGuiCol_FrameBgActive] = colour(IM_COL32(80, 96, 72, 255));
    colours[ImGuiCol_Button] = colour(IM_COL32(72, 110, 50, 255));
    colours[ImGuiCol_ButtonHovered] = colour(LOOK_ACCENT_HOVER);
    colours[ImGuiCol_ButtonActive] = colour(LOOK_ACCENT);
    colours[ImGuiCol_SliderGrab] = colour(LOOK_ACCENT);
    colours[ImGuiCol_SliderGrabActive] = colour(LOOK_ACCENT_HOVER);
    colours[ImGuiCol_CheckMark] = colour(LOOK_ACCENT_HOVER);
    colours[ImGuiCol_Header] = colour(IM_COL32(72, 110, 50, 200));
    colours[ImGuiCol_HeaderHovered] = colour(IM_COL32(96, 140, 64, 220));
    colours[ImGuiCol_HeaderActive] = colour(LOOK_ACCENT);
    colours[ImGuiCol_Tab] = colour(IM_COL32(48, 66, 40, 255));
    colours[ImGuiCol_TabHovered] = colour(LOOK_ACCENT_HOVER);
    colours[ImGuiCol_TabActive] = colour(IM_COL32(86, 132, 58, 255));
    colours[ImGuiCol_PlotHistogram] = colour(LOOK_ACCENT);
    colours[ImGuiCol_NavHighlight] = colour(LOOK_FOCUS);
    colours[ImGuiCol_Separator] = colour(IM_COL32(80, 96, 72, 255));
    colours[ImGuiCol_MenuBarBg] = colour(IM_COL32(36, 44, 34, 255));
    colours[ImGuiCol_ModalWindowDimBg] = colour(IM_COL32(0, 0, 0, 90));
    // Comes after the roundings are set so that they scale too: a window rounding of 6 becomes 12
    // at scale 2.
    style.ScaleAllSizes(builtScale);
}

// The five style variables pushed here stay on the stack until endScreen pops them, so endScreen
// is needed even when this returns false.
bool beginScreen(const char* titleAndId, float minWidth, float minHeight) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float scale = builtScale;
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // The minimum is capped at the maximum, the viewport less 20 pixels: a minWidth of 560 at
    // scale 2 asks for 1120, but a 1000-pixel viewport gives 980.
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(minWidth * scale, viewport->Size.x - 20.0f),
                                               std::min(minHeight * scale, viewport->Size.y - 20.0f)),
                                        ImVec2(viewport->Size.x - 20.0f, viewport->Size.y - 20.0f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize;
    // Pushed values replace the scaled ones in the style, so each is multiplied here. They precede
    // Begin, which reads the window padding and title alignment.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18.0f * scale, 16.0f * scale));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0f * scale, 6.0f * scale));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f * scale, 9.0f * scale));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, ImVec2(8.0f * scale, 6.0f * scale));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowTitleAlign, ImVec2(0.5f, 0.5f));
    const bool shown = ImGui::Begin(titleAndId, nullptr, flags);
    // The keyboard reaches the screen at once: Tab and the arrows move between its items.
    if (ImGui::IsWindowAppearing()) ImGui::SetWindowFocus();
    return shown;
}

void endScreen() {
    ImGui::End();
    // The count must equal the pushes in beginScreen.
    ImGui::PopStyleVar(5);
}

bool screenButton(const char* label, float width) {
    // A width of 0 stays 0 after scaling, which makes ImGui fit the label; 120 at scale 1.5 gives
    // 180.
    return ImGui::Button(label, ImVec2(width * builtScale, 0.0f));
}

void screenHeading(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, LOOK_ACCENT_HOVER);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void screenHint(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, LOOK_TEXT_DIM);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void screenWarning(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, LOOK_WARNING);
    // The wrap position is measured from the window's left edge, but the available width from the
    // cursor, hence the sum: cursor at 18 with 524 left wraps at 542.
    ImGui::PushTextWrapPos(ImGui::GetContentRegionAvail().x + ImGui::GetCursorPosX());
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

} // namespace ui
