// Window menu command logic: which id runs which hook and shows which box. No platform calls:
// the two operations come in through MenuPlatform. Main thread.
#include "core/menu/menu.h"

#include <array>
#include <exception>
#include <filesystem>

namespace menu {

namespace {

constexpr MenuItem SEPARATOR{0, L""};

constexpr std::array<MenuItem, 5> GAME_ITEMS{{
    {ID_NEW_WORLD, L"Neue Welt\tCtrl+N"},
    {ID_LOAD_WORLD, L"Welt laden\tCtrl+O"},
    {ID_SAVE_WORLD, L"Welt speichern\tCtrl+S"},
    SEPARATOR,
    {ID_QUIT, L"Beenden\tAlt+F4"},
}};
constexpr std::array<MenuItem, 4> OPTIONS_ITEMS{{
    {ID_TOGGLE_FULLSCREEN, L"Vollbild umschalten\tF11"},
    SEPARATOR,
    {ID_GRAPHICS_SETTINGS, L"Grafik-Einstellungen"},
    {ID_AUDIO_SETTINGS, L"Audio-Einstellungen"},
}};
constexpr std::array<MenuItem, 3> HELP_ITEMS{{
    {ID_CONTROLS, L"Steuerung / Tasten"},
    SEPARATOR,
    {ID_ABOUT, L"\u00dcber Quaderra..."},
}};
constexpr std::array<MenuDefinition, 3> MENU_BAR{{
    {L"Spiel", GAME_ITEMS},
    {L"Optionen", OPTIONS_ITEMS},
    {L"Hilfe", HELP_ITEMS},
}};

MenuPlatform& registeredPlatform() {
    static MenuPlatform platform;
    return platform;
}

void showBox(const MenuPlatform& platform, std::wstring_view title, std::wstring_view text) {
    if (platform.showInfoBox) platform.showInfoBox(std::wstring(title), std::wstring(text));
}

std::wstring widen(const char* text) {
    // Exception texts are mostly ASCII; other bytes are shown as Latin-1 rather than dropped.
    std::wstring out;
    for (const char* p = text; p && *p; ++p) out += wchar_t(static_cast<unsigned char>(*p));
    return out;
}

void showOutcomeBox(const MenuPlatform& platform, const SaveOutcome& outcome) {
    if (outcome.saved) {
        showBox(platform, SAVED_TITLE, SAVED_TEXT);
    } else {
        std::wstring reason = outcome.error.empty() ? std::wstring(L"unbekannter Fehler.") : outcome.error;
        showBox(platform, SAVE_FAILED_TITLE, std::wstring(SAVE_FAILED_PREFIX) + reason);
    }
}

void saveWorld(const MenuPlatform& platform) {
    SaveOutcome outcome;
    if (!onSaveWorld) {
        outcome.error = SAVE_NOT_AVAILABLE_REASON;
    } else {
        try {
            outcome = onSaveWorld();
        } catch (const std::exception& e) {
            outcome = {false, widen(e.what())};
        }
    }
    if (!outcome.pending) showOutcomeBox(platform, outcome);
}

void newWorld(const MenuPlatform& platform) {
    // Nothing is saved or moved unless the player says yes.
    if (!platform.askYesNo ||
        !platform.askYesNo(std::wstring(NEW_WORLD_TITLE), std::wstring(NEW_WORLD_QUESTION)))
        return;
    NewWorldOutcome outcome;
    if (!onNewWorld) {
        outcome.error = NEW_WORLD_NOT_AVAILABLE_REASON;
    } else {
        try {
            outcome = onNewWorld();
        } catch (const std::exception& e) {
            outcome = {false, L"", widen(e.what())};
        }
    }
    if (outcome.moved) {
        showBox(platform, NEW_WORLD_TITLE,
                std::wstring(NEW_WORLD_DONE_PREFIX) + outcome.archivedTo +
                    std::wstring(NEW_WORLD_DONE_SUFFIX));
    } else {
        std::wstring reason = outcome.error.empty() ? std::wstring(L"unbekannter Fehler.") : outcome.error;
        showBox(platform, NEW_WORLD_FAILED_TITLE, std::wstring(NEW_WORLD_FAILED_PREFIX) + reason);
    }
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

} // namespace

void showSaveOutcome(const SaveOutcome& outcome) {
    showOutcomeBox(registeredPlatform(), outcome);
}

void setMenuPlatform(MenuPlatform platform) {
    registeredPlatform() = std::move(platform);
}

bool handleMenuCommand(int id) {
    return handleMenuCommand(id, registeredPlatform());
}

std::wstring graphicsSettingsText(int viewDistance) {
    constexpr std::wstring_view DEFAULT_LINE = L"Render-Distanz:  8 Chunks (Standard)";
    std::wstring text(GRAPHICS_TEXT);
    if (viewDistance == 8) return text;
    std::wstring line = L"Render-Distanz:  " + std::to_wstring(viewDistance) + L" Chunks";
    return text.replace(text.find(DEFAULT_LINE), DEFAULT_LINE.size(), line);
}

bool handleMenuCommand(int id, const MenuPlatform& platform) {
    switch (id) {
    case ID_NEW_WORLD:
        newWorld(platform);
        return true;
    case ID_LOAD_WORLD:
        showBox(platform, LOAD_WORLD_TITLE, loadWorldText());
        return true;
    case ID_SAVE_WORLD:
        saveWorld(platform);
        return true;
    case ID_QUIT:
        if (onQuit)
            onQuit();
        else if (platform.postQuit)
            platform.postQuit();
        return true;
    case ID_TOGGLE_FULLSCREEN:
        if (onToggleFullscreen) onToggleFullscreen();
        return true;
    case ID_GRAPHICS_SETTINGS:
        showBox(platform, GRAPHICS_TITLE, graphicsSettingsText(graphicsViewDistance));
        return true;
    case ID_AUDIO_SETTINGS:
        showBox(platform, AUDIO_TITLE, AUDIO_TEXT);
        return true;
    case ID_CONTROLS:
        showBox(platform, CONTROLS_TITLE, CONTROLS_TEXT);
        return true;
    case ID_ABOUT:
        showBox(platform, ABOUT_TITLE, ABOUT_TEXT);
        return true;
    default:
        return false;
    }
}

std::span<const MenuDefinition> menuBarLayout() {
    return MENU_BAR;
}

std::wstring loadWorldText() {
    // "saves\default\" on Windows, "saves/default/" elsewhere: the trailing empty element adds the
    // closing separator.
    std::filesystem::path folder = std::filesystem::path(L"saves") / L"default" / L"";
    folder.make_preferred();
    return L"Welt-Laden: Lege deine Savegames in\n   " + folder.wstring() +
           L"\nDas Spiel l\u00e4dt automatisch beim Start.";
}

int commandForCtrlShortcut(char letter) {
    const std::wstring shortcut = std::wstring(L"\tCtrl+") + wchar_t(letter);
    for (const MenuDefinition& menu : MENU_BAR)
        for (const MenuItem& item : menu.items) {
            const std::wstring_view label = item.label;
            if (label.size() >= shortcut.size() && label.substr(label.size() - shortcut.size()) == shortcut)
                return item.id;
        }
    return 0;
}

std::vector<std::wstring> boxColumns(std::wstring_view line) {
    std::vector<std::wstring> cells;
    size_t start = 0;
    size_t at = line.find_first_not_of(L' ');
    if (at == std::wstring_view::npos) return {std::wstring(line)};
    while (true) {
        size_t gap = line.find(L"  ", at);
        if (gap == std::wstring_view::npos) break;
        size_t next = line.find_first_not_of(L' ', gap);
        if (next == std::wstring_view::npos) break; // trailing spaces belong to the last cell
        cells.emplace_back(line.substr(start, gap - start));
        start = at = next;
    }
    cells.emplace_back(line.substr(start));
    return cells;
}

std::wstring pathForBox(const std::string& path) {
    const std::string native = std::filesystem::path(path).make_preferred().string();
    std::wstring out;
    for (char c : native) out += wchar_t(static_cast<unsigned char>(c));
    return out;
}

std::string toUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t unit = char32_t(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
                char32_t low = char32_t(text[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                    continue;
                }
            }
        }
        if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF) unit = 0xFFFD;
        appendUtf8(out, unit);
    }
    return out;
}

} // namespace menu
