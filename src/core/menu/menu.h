// Window menu command logic: the hooks, the command table with its labels and box texts, and
// handleMenuCommand. Free of platform types: it reaches the platform only through MenuPlatform.
// Main thread (commands arrive while the window's events are polled).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/texts.h"

namespace menu {

// --- Command ids ---

inline constexpr int ID_NEW_WORLD = 101;
inline constexpr int ID_LOAD_WORLD = 102;
inline constexpr int ID_SAVE_WORLD = 103;
inline constexpr int ID_QUIT = 109;
inline constexpr int ID_TOGGLE_FULLSCREEN = 201;
inline constexpr int ID_GRAPHICS_SETTINGS = 202;
inline constexpr int ID_AUDIO_SETTINGS = 203;
inline constexpr int ID_CONTROLS = 301;
inline constexpr int ID_ABOUT = 399;

// The game's screens: commands beside the nine of the table, run by the engine (not by
// handleMenuCommand), each opening a screen in the window.
inline constexpr int ID_WORLDS = 104;
inline constexpr int ID_SETTINGS = 204;

// --- Box titles and texts (exact; lines end with a single line feed) ---

inline constexpr std::wstring_view NEW_WORLD_TITLE = L"Neue Welt";
/// The question before anything is moved; "Ja" goes on, anything else leaves the world alone.
inline constexpr std::wstring_view NEW_WORLD_QUESTION =
    L"Eine neue Welt erstellen?\n"
    L"\n"
    L"Die aktuelle Welt wird gespeichert und nach saves/default-<Datum_Uhrzeit>\n"
    L"verschoben; beim n\u00e4chsten Start wird eine neue Welt erstellt.";
/// The box after the move: this prefix, the folder the old world now lives in, then the suffix.
inline constexpr std::wstring_view NEW_WORLD_DONE_PREFIX =
    L"Die aktuelle Welt wurde gespeichert und verschoben nach\n   ";
inline constexpr std::wstring_view NEW_WORLD_DONE_SUFFIX =
    L"\n"
    L"\n"
    L"Beim n\u00e4chsten Start wird eine neue Welt erstellt.\n"
    L"Bis dahin spielst du in der verschobenen Welt weiter; sie wird dort gespeichert.";
inline constexpr std::wstring_view NEW_WORLD_FAILED_TITLE = L"Fehler";
/// The failure box's text is this prefix followed by the reason the hook gave; nothing was moved.
inline constexpr std::wstring_view NEW_WORLD_FAILED_PREFIX = L"Neue Welt nicht angelegt: ";
inline constexpr std::wstring_view NEW_WORLD_NOT_AVAILABLE_REASON = L"keine Funktion eingerichtet.";
inline constexpr std::wstring_view LOAD_WORLD_TITLE = L"Welt laden";
/// "Welt laden"'s text, with the save folder written with the platform's path separator.
std::wstring loadWorldText();
/// The same in `language`.
std::wstring loadWorldText(utils::Language language);
inline constexpr std::wstring_view SAVED_TITLE = L"Gespeichert";
inline constexpr std::wstring_view SAVED_TEXT = L"Welt wurde gespeichert.";
inline constexpr std::wstring_view SAVE_FAILED_TITLE = L"Fehler";
/// The failure box's text is this prefix followed by the reason the save hook gave.
inline constexpr std::wstring_view SAVE_FAILED_PREFIX = L"Welt konnte nicht gespeichert werden: ";
/// Reason shown when no save action is installed: then nothing was written.
inline constexpr std::wstring_view SAVE_NOT_AVAILABLE_REASON = L"keine Speicherfunktion eingerichtet.";
inline constexpr std::wstring_view GRAPHICS_TITLE = L"Grafik-Einstellungen";
inline constexpr std::wstring_view GRAPHICS_TEXT = L"Grafik-Einstellungen\n"
                                                   L"\n"
                                                   L"Render-Distanz:  8 Chunks (Standard)\n"
                                                   L"VSync:           Ein\n"
                                                   L"OpenGL:          4.6 Core Profile\n"
                                                   L"Schatten:        geplant (Phase 13)";
inline constexpr std::wstring_view AUDIO_TITLE = L"Audio-Einstellungen";
inline constexpr std::wstring_view AUDIO_TEXT =
    L"Audio-Einstellungen\n"
    L"\n"
    L"Engine:        miniaudio (MIT-Lizenz)\n"
    L"Kl\u00e4nge:        im Spiel erzeugt: Abbauen, Setzen, Schritte, Wasser\n"
    L"Lautst\u00e4rke:    audio.volume in quaderra.conf (0 bis 1, Standard 0.8; 0 = stumm)";
inline constexpr std::wstring_view CONTROLS_TITLE = L"Steuerung";
/// Every key the game has; key and action in two columns separated by at least two spaces.
inline constexpr std::wstring_view CONTROLS_TEXT =
    L"Steuerung / Tasten\n"
    L"\n"
    L"W A S D                 Bewegen\n"
    L"Maus                    Umsehen\n"
    L"Leertaste               Springen, im Flug steigen\n"
    L"Linke Umschalttaste     im Flug sinken\n"
    L"F                       Fliegen ein / aus\n"
    L"E                       Inventar \u00f6ffnen / schlie\u00dfen\n"
    L"Linke Maustaste         Block abbauen\n"
    L"Rechte Maustaste        Block setzen\n"
    L"Tasten 1 \u2013 9            Hotbar-Slot ausw\u00e4hlen\n"
    L"F2                      Bildschirmfoto\n"
    L"F3                      Debug-Anzeige\n"
    L"F10 / Linke Alt-Taste   Men\u00fcleiste\n"
    L"F11                     Vollbild umschalten\n"
    L"Ctrl+N                  Neue Welt\n"
    L"Ctrl+O                  Welt laden\n"
    L"Ctrl+S                  Welt speichern\n"
    L"Ctrl+P                  Einstellungen\u2026\n"
    L"Escape                  Beenden (schlie\u00dft zuerst das Inventar)";
inline constexpr std::wstring_view ABOUT_TITLE = L"\u00dcber Quaderra";
inline constexpr std::wstring_view ABOUT_TEXT =
    L"Quaderra  \u2014  v0.12 Alpha\n"
    L"\n"
    L"Technologien:\n"
    L"   OpenGL 4.6 \u00b7 GLFW \u00b7 GLEW \u00b7 GLM\n"
    L"   EnTT \u00b7 spdlog \u00b7 miniaudio \u00b7 Asio \u00b7 nlohmann/json";

// --- Hooks (process-wide; the engine installs its actions at start-up) ---

/// What a save action reports: whether everything was written, and if not, why (German, for the box).
struct SaveOutcome {
    bool saved = false;
    std::wstring error;
    bool pending = false; ///< still being written: the action calls showSaveOutcome once it is done
};

/// Run by ID_SAVE_WORLD. Returns the outcome, so that "Welt wurde gespeichert." is only shown after a
/// save that really succeeded; a save that is still being written returns `pending`.
inline std::function<SaveOutcome()> onSaveWorld;
/// What the new-world action reports: whether the current world was saved and moved, where it went
/// (shown to the player), and if not, why (German, for the box).
struct NewWorldOutcome {
    bool moved = false;
    std::wstring archivedTo;
    std::wstring error;
};

/// Run by ID_NEW_WORLD after the player has confirmed: saves the current world and moves it aside,
/// so that the next start creates a fresh one.
inline std::function<NewWorldOutcome()> onNewWorld;
struct MenuPlatform;
/// Shows the box of a finished save ("Welt wurde gespeichert." or the failure and its reason) through
/// `platform`.
void showSaveOutcome(const SaveOutcome& outcome, const MenuPlatform& platform);
/// Run by ID_QUIT; when empty, the platform's quit message is posted instead.
inline std::function<void()> onQuit;
/// Run by ID_TOGGLE_FULLSCREEN.
inline std::function<void()> onToggleFullscreen;
/// The view distance in chunks that the "Grafik-Einstellungen" box shows; the engine sets the one it uses.
inline int graphicsViewDistance = 8;

/// GRAPHICS_TEXT with the given view distance; "(Standard)" follows the default of 8 only.
std::wstring graphicsSettingsText(int viewDistance);
/// The same in `language`.
std::wstring graphicsSettingsText(int viewDistance, utils::Language language);

// --- The platform side ---

/// The platform operations the command logic uses. Any may be empty (then it does nothing; an empty
/// question counts as "no").
struct MenuPlatform {
    std::function<void(const std::wstring& title, const std::wstring& text)> showInfoBox;
    std::function<void()> postQuit; ///< the quit message with exit code 0
    /// A question box with "Ja" and "Nein"; true for "Ja".
    std::function<bool(const std::wstring& title, const std::wstring& text)> askYesNo;
    /// The language of the boxes' texts (German, the designed texts, unless the player chose another).
    utils::Language language = utils::Language::German;
};

/// Performs the command's action through the caller's platform operations (the engine keeps them
/// while its window menu is attached); true when `id` is one of the nine ids of the command table.
bool handleMenuCommand(int id, const MenuPlatform& platform);

// --- Menu layout, shared by every binding ---

/// One entry of a drop-down menu; id 0 is a separator. "\t" in a label separates the item text from
/// its right-aligned shortcut text.
struct MenuItem {
    int id = 0;
    std::wstring_view label;
};

struct MenuDefinition {
    std::wstring_view title;
    std::span<const MenuItem> items;
};

/// "Spiel", "Optionen", "Hilfe", with their items in order.
std::span<const MenuDefinition> menuBarLayout();

/// The command whose label announces the shortcut Ctrl+<letter> (an upper-case ASCII letter), or 0.
int commandForCtrlShortcut(char letter);

/// One entry of the bar the game shows: the designed items with the screens' commands after them.
struct GameMenuItem {
    int id = 0;            ///< 0: a separator
    utils::TextId label{}; ///< "Text\tShortcut" in the table
};
struct GameMenuColumn {
    utils::TextId title{};
    std::span<const GameMenuItem> items;
};

/// The bar the game shows: the designed layout, with "Welten…" in "Spiel" and "Einstellungen…" in
/// "Optionen"; its labels come from the text table in the player's language.
std::span<const GameMenuColumn> gameMenuBar();
/// As commandForCtrlShortcut, over the game's bar (the screens' shortcuts included).
int commandForGameShortcut(char letter);
/// True for the commands the engine runs itself (the screens), beside handleMenuCommand.
bool isScreenCommand(int id);

/// A table text as a wide string (UTF-16 where wchar_t has 16 bits, UTF-32 elsewhere).
std::wstring wideText(utils::Language language, utils::TextId id);
/// Wide form of UTF-8 text; invalid bytes become U+FFFD.
std::wstring fromUtf8(std::string_view text);

/// A box line cut into its columns: cells are separated by runs of two or more spaces after the
/// line's first non-space character (its indentation stays with the first cell). A line without
/// such a run is one cell.
std::vector<std::wstring> boxColumns(std::wstring_view line);

/// UTF-8 form of a wide string (UTF-16 where wchar_t has 16 bits, UTF-32 elsewhere); invalid code
/// units become U+FFFD.
std::string toUtf8(std::wstring_view text);

/// A file or folder path as a box names it: with the platform's separators ("saves\\default" on
/// Windows). Save paths are built from the world name and numbers; bytes beyond ASCII are kept as
/// Latin-1 characters.
std::wstring pathForBox(const std::string& path);

} // namespace menu
