// The in-window UI layer (Dear ImGui): the menu bar where no native one exists, the debug overlay and
// modal information boxes. Main thread, inside the frame between the world pass and the buffer swap.
// Reads the DejaVu font from the system's font directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/screens.h"
#include "utils/texts.h"

struct GLFWwindow;

namespace ui {

/// How a modal box keeps the scene behind it: the frame on screen is captured when the box opens,
/// painted under the box in every frame of the box loop (and once more when it closes), then released.
/// The renderer supplies it; without it the box is drawn over whatever the back buffer holds.
struct ModalBackdrop {
    std::function<void(int width, int height)> capture;
    std::function<void(int width, int height)> paint;
    std::function<void()> release;
};

/// Creates the UI context, loads the font and installs the GLFW and OpenGL back ends (their input
/// callbacks chain to any installed before). Needs the window's context to be current.
bool initUiLayer(GLFWwindow* window, ModalBackdrop backdrop = {});
/// Releases the back ends' GL objects and the context. Call while the GL context still exists.
void shutdownUiLayer();
bool uiLayerReady();

/// One inventory slot as the inventory screen shows it.
struct InventorySlotView {
    int32_t tile = -1; ///< atlas tile of the stack's block, -1 for an empty slot
    int count = 0;
    std::string name; ///< block name, shown as the slot's tooltip
};

/// One block type of the palette.
struct PaletteBlockView {
    uint16_t id = 0;
    int32_t tile = 0;
    std::string name;
};

/// What the inventory screen shows: the slots (the first nine are the hotbar), the palette, the
/// atlas texture holding the tiles (16 x 16 tiles), the selected hotbar slot and the slot picked by a
/// first click (-1 for none).
struct InventoryScreenView {
    const std::vector<InventorySlotView>* slots = nullptr;
    const std::vector<PaletteBlockView>* palette = nullptr;
    unsigned atlasTexture = 0;
    int hotbarSelected = 0;
    int pickedSlot = -1;
    utils::Language language = utils::Language::German;
};

/// What the player did on the inventory screen this frame.
struct InventoryScreenAction {
    enum class Kind {
        None,
        PickSlot,  ///< first click on a slot: `slot` is now picked (or -1: the pick was dropped)
        SwapSlots, ///< drag and drop, or a second click: exchange `slot` and `otherSlot`
        ClearSlot, ///< right click or the clear button: empty `slot`
        GiveBlock, ///< palette click: a full stack of `blockId` into `slot` (-1: the first empty one)
        Close,     ///< the close button
    };
    Kind kind = Kind::None;
    int slot = -1;
    int otherSlot = -1;
    uint16_t blockId = 0;
};

/// A text drawn centred on a point of the window (framebuffer pixels from the top left), such as the name
/// above another player.
struct ScreenLabel {
    float x = 0, y = 0;
    std::string text;
};

struct UiFrameRequest {
    bool showMenuBar = false;                          ///< the in-window menu bar is open
    bool cursorFree = false;                           ///< the cursor is released: report world clicks
    const std::vector<std::string>* overlay = nullptr; ///< debug overlay lines; null hides it
    const InventoryScreenView* inventory = nullptr;    ///< the inventory screen; null hides it
    const std::vector<ScreenLabel>* labels = nullptr;  ///< names over the world; may be null
    const std::string* notice = nullptr; ///< a warning shown at the top of the screen (a failed save)
    const SettingsScreenView* settings = nullptr; ///< the settings screen; null hides it
    const LoadingScreenView* loading = nullptr;   ///< the loading screen; null hides it
};

struct UiFrameResult {
    int command = 0;           ///< id of the menu item chosen this frame, 0 for none
    bool clickedWorld = false; ///< a left click landed outside every UI element
    InventoryScreenAction inventory;
    SettingsScreenAction settings;
};

/// The screens' drawing (settings_screen.cpp), inside drawUiFrame.
void drawSettingsScreen(const SettingsScreenView& view, SettingsScreenAction& action);
void drawLoadingScreen(const LoadingScreenView& view);

/// Builds and draws one UI frame over what has been drawn so far.
UiFrameResult drawUiFrame(const UiFrameRequest& request);

/// A modal information box: repaints the window (the last frame as backdrop, the box on top) and
/// polls events until OK (or Enter, or a released Escape) closes it, or the window is asked to close.
/// The caller's loop is blocked meanwhile, as with a native message box.
void showInfoBoxModal(GLFWwindow* window, const std::string& titleUtf8, const std::string& textUtf8,
                      utils::Language language = utils::Language::German);

/// A modal question box with "Ja" and "Nein", like showInfoBoxModal; true when "Ja" (or Enter) closed
/// it, false for "Nein", a released Escape or a window close request.
bool askYesNoModal(GLFWwindow* window, const std::string& titleUtf8, const std::string& textUtf8,
                   utils::Language language = utils::Language::German);

/// The menu command of the oldest Ctrl+<letter> press not yet taken whose letter a menu label
/// announces (Ctrl+N, Ctrl+O, Ctrl+S), or 0 when there is none. Presses of other letters are dropped.
int takeShortcutCommand();

} // namespace ui
