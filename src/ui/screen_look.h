// The look every screen of the game shares: the palette, the font size from the window's content
// scale, the centred panel over the still scene and its keyboard navigation (Tab, arrows, Enter,
// Escape). Screens of src/ui call it between ImGui's frame calls. Main thread.
#pragma once

#include <imgui.h>

namespace ui {

// --- The palette: dark earth panels, grass-green accents, sky-blue focus ---
inline constexpr ImU32 LOOK_PANEL = IM_COL32(28, 32, 30, 236);
inline constexpr ImU32 LOOK_PANEL_BORDER = IM_COL32(96, 140, 72, 255);
inline constexpr ImU32 LOOK_ACCENT = IM_COL32(106, 170, 64, 255);
inline constexpr ImU32 LOOK_ACCENT_HOVER = IM_COL32(132, 196, 84, 255);
inline constexpr ImU32 LOOK_FOCUS = IM_COL32(120, 180, 240, 255);
inline constexpr ImU32 LOOK_TEXT = IM_COL32(236, 238, 230, 255);
inline constexpr ImU32 LOOK_TEXT_DIM = IM_COL32(170, 176, 164, 255);
inline constexpr ImU32 LOOK_WARNING = IM_COL32(240, 170, 90, 255);

/// The font size in pixels at a content scale of 1; the UI scales it (and every size) by the window's
/// content scale, so the text reads the same on a 1080p screen and a 4K one at 200 %.
inline constexpr float LOOK_FONT_PIXELS = 18.0f;

/// The scale the UI was built for (the window's content scale when the UI started, at least 1).
float lookScale();

/// Sets the style of every screen; `scale` multiplies every size. Called once by initUiLayer.
void applyLook(float scale);

/// Opens a screen: a centred panel of at least `minWidth` x `minHeight` (unscaled pixels) with the
/// title bar, keyboard focus on its first item when it appears. Always pair with endScreen. False
/// while the panel is not drawn (then only endScreen is called).
bool beginScreen(const char* titleAndId, float minWidth, float minHeight);
void endScreen();

/// A button in the look (accent colour); `width` 0 sizes it to its label.
bool screenButton(const char* label, float width = 0.0f);
/// A heading line in the accent colour.
void screenHeading(const char* text);
/// A line of dimmed text (hints, values from elsewhere).
void screenHint(const char* text);
/// A line in the warning colour, wrapped to the panel.
void screenWarning(const char* text);

} // namespace ui
