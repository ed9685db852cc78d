// Window menu command logic: which id runs which hook and shows which box. No platform calls:
// the two operations come in through MenuPlatform. Main thread.
#include "core/menu/menu.h"

#include <array>
#include <exception>
#include <filesystem>

#include <fmt/format.h>

namespace menu {

namespace {

// Turns menu command ids into hook calls and text boxes, and describes the menus that offer those
// ids. One table carries fixed German labels, the other text ids looked up per language. The
// shortcut lookups search the labels, so the "\tCtrl+" ending of a label is what binds its key.
// Table texts pass through fromUtf8 before a box shows them, and toUtf8 goes the other way for
// text that is put into a format.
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

using utils::TextId;

// Id 0 marks the separator and the label only fills the field, so code that walks the items must
// test the id before it uses the label.
constexpr GameMenuItem GAME_SEPARATOR{0, TextId::MenuGame};
constexpr std::array<GameMenuItem, 6> GAME_BAR_GAME{{
    {ID_NEW_WORLD, TextId::ItemNewWorld},
    {ID_LOAD_WORLD, TextId::ItemLoadWorld},
    {ID_SAVE_WORLD, TextId::ItemSaveWorld},
    {ID_WORLDS, TextId::ItemWorlds},
    GAME_SEPARATOR,
    {ID_QUIT, TextId::ItemQuit},
}};
constexpr std::array<GameMenuItem, 5> GAME_BAR_OPTIONS{{
    {ID_TOGGLE_FULLSCREEN, TextId::ItemToggleFullscreen},
    GAME_SEPARATOR,
    {ID_GRAPHICS_SETTINGS, TextId::ItemGraphicsSettings},
    {ID_AUDIO_SETTINGS, TextId::ItemAudioSettings},
    {ID_SETTINGS, TextId::ItemSettings},
}};
constexpr std::array<GameMenuItem, 3> GAME_BAR_HELP{{
    {ID_CONTROLS, TextId::ItemControls},
    GAME_SEPARATOR,
    {ID_ABOUT, TextId::ItemAbout},
}};
constexpr std::array<GameMenuColumn, 3> GAME_BAR{{
    {TextId::MenuGame, GAME_BAR_GAME},
    {TextId::MenuOptions, GAME_BAR_OPTIONS},
    {TextId::MenuHelp, GAME_BAR_HELP},
}};

void showBox(const MenuPlatform& platform, std::wstring_view title, std::wstring_view text) {
    // Without a callback the box is dropped, so the commands can call this without a check of
    // their own.
    if (platform.showInfoBox) platform.showInfoBox(std::wstring(title), std::wstring(text));
}

std::wstring widen(const char* text) {
    // Exception texts are mostly ASCII; other bytes are shown as Latin-1 rather than dropped.
    std::wstring out;
    // The cast to unsigned char prevents sign extension where char is signed: byte 0xE9 becomes
    // U+00E9. A null pointer gives an empty string.
    for (const char* p = text; p && *p; ++p) out += wchar_t(static_cast<unsigned char>(*p));
    return out;
}

// The box texts in the platform's language; German gives the designed texts.
std::wstring textFor(const MenuPlatform& platform, TextId id) {
    return wideText(platform.language, id);
}

void showOutcomeBox(const MenuPlatform& platform, const SaveOutcome& outcome) {
    if (outcome.saved) {
        showBox(platform, textFor(platform, TextId::SavedTitle), textFor(platform, TextId::SavedText));
    } else {
        // A failure that carries no reason still gets a readable one, so the prefix never stands
        // alone.
        std::wstring reason = outcome.error.empty() ? textFor(platform, TextId::UnknownError) : outcome.error;
        showBox(platform, textFor(platform, TextId::ErrorTitle),
                textFor(platform, TextId::SaveFailedPrefix) + reason);
    }
}

void saveWorld(const MenuPlatform& platform) {
    SaveOutcome outcome;
    if (!onSaveWorld) {
        outcome.error = textFor(platform, TextId::SaveNotAvailable);
    } else {
        try {
            outcome = onSaveWorld();
        } catch (const std::exception& e) {
            // A std::exception from the hook ends here as a failed outcome, so the player sees its
            // text and the menu command returns normally.
            outcome = {false, widen(e.what())};
        }
    }
    // A pending outcome has no result to show yet, so no box opens here; showSaveOutcome shows the
    // same box for an outcome passed in from outside.
    if (!outcome.pending) showOutcomeBox(platform, outcome);
}

void newWorld(const MenuPlatform& platform) {
    // Nothing is saved or moved unless the player says yes.
    const std::wstring title = textFor(platform, TextId::NewWorldTitle);
    // A platform that cannot ask counts as a no, so the hook runs only after an explicit yes.
    if (!platform.askYesNo || !platform.askYesNo(title, textFor(platform, TextId::NewWorldQuestion))) return;
    NewWorldOutcome outcome;
    if (!onNewWorld) {
        outcome.error = textFor(platform, TextId::NewWorldNotAvailable);
    } else {
        try {
            outcome = onNewWorld();
        } catch (const std::exception& e) {
            outcome = {false, L"", widen(e.what())};
        }
    }
    if (outcome.moved) {
        showBox(platform, title,
                textFor(platform, TextId::NewWorldDonePrefix) + outcome.archivedTo +
                    textFor(platform, TextId::NewWorldDoneSuffix));
    } else {
        std::wstring reason = outcome.error.empty() ? textFor(platform, TextId::UnknownError) : outcome.error;
        showBox(platform, textFor(platform, TextId::ErrorTitle),
                textFor(platform, TextId::NewWorldFailedPrefix) + reason);
    }
}

// Writes one code point as one to four bytes: the lead byte marks the length and holds the top
// bits, and each following byte holds six more. U+00DC becomes 0xC3 0x9C. Surrogates and values
// above 0x10FFFF are not checked here; toUtf8 replaces them before the call.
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

void showSaveOutcome(const SaveOutcome& outcome, const MenuPlatform& platform) {
    showOutcomeBox(platform, outcome);
}

std::wstring graphicsSettingsText(int viewDistance) {
    return graphicsSettingsText(viewDistance, utils::Language::German);
}

std::wstring graphicsSettingsText(int viewDistance, utils::Language language) {
    // The distance line is built first and then fills the placeholder of the whole text. The
    // formats come from the text table at run time, hence fmt::runtime: a placeholder that does
    // not fit throws when the box is opened instead of failing the build.
    const std::string line =
        viewDistance == 8
            ? std::string(utils::text(language, TextId::GraphicsDistanceDefault))
            : fmt::format(fmt::runtime(utils::text(language, TextId::GraphicsDistance)), viewDistance);
    return fromUtf8(fmt::format(fmt::runtime(utils::text(language, TextId::GraphicsText)), line));
}

// Returns true for every id with a case, even when its hook is unset and nothing happens, and
// false for the rest. ID_WORLDS and ID_SETTINGS have no case here; isScreenCommand tells them
// apart.
bool handleMenuCommand(int id, const MenuPlatform& platform) {
    switch (id) {
    case ID_NEW_WORLD:
        newWorld(platform);
        return true;
    case ID_LOAD_WORLD:
        showBox(platform, textFor(platform, TextId::LoadWorldTitle), loadWorldText(platform.language));
        return true;
    case ID_SAVE_WORLD:
        saveWorld(platform);
        return true;
    case ID_QUIT:
        // The hook takes precedence: postQuit is only the fallback while no onQuit is set.
        if (onQuit)
            onQuit();
        else if (platform.postQuit)
            platform.postQuit();
        return true;
    case ID_TOGGLE_FULLSCREEN:
        if (onToggleFullscreen) onToggleFullscreen();
        return true;
    case ID_GRAPHICS_SETTINGS:
        showBox(platform, textFor(platform, TextId::GraphicsTitle),
                graphicsSettingsText(graphicsViewDistance, platform.language));
        return true;
    case ID_AUDIO_SETTINGS:
        showBox(platform, textFor(platform, TextId::AudioTitle), textFor(platform, TextId::AudioText));
        return true;
    case ID_CONTROLS:
        showBox(platform, textFor(platform, TextId::ControlsTitle), textFor(platform, TextId::ControlsText));
        return true;
    case ID_ABOUT:
        showBox(platform, textFor(platform, TextId::AboutTitle), textFor(platform, TextId::AboutText));
        return true;
    default:
        return false;
    }
}

// The view refers to a constant table with static storage, so callers may keep it.
std::span<const MenuDefinition> menuBarLayout() {
    return MENU_BAR;
}

std::wstring loadWorldText() {
    return loadWorldText(utils::Language::German);
}

std::wstring loadWorldText(utils::Language language) {
    // "saves\default\" on Windows, "saves/default/" elsewhere: the trailing empty element adds the
    // closing separator.
    std::filesystem::path folder = std::filesystem::path(L"saves") / L"default" / L"";
    folder.make_preferred();
    return fromUtf8(
        fmt::format(fmt::runtime(utils::text(language, TextId::LoadWorldText)), toUtf8(folder.wstring())));
}

std::span<const GameMenuColumn> gameMenuBar() {
    return GAME_BAR;
}

// Returns 0 when no label ends in the shortcut; 0 is free for this because it is otherwise only
// the separator's id. The comparison is case-sensitive.
int commandForGameShortcut(char letter) {
    // Shortcuts read the same in every language: the German labels stand for all.
    const std::string shortcut = std::string("\tCtrl+") + letter;
    for (const GameMenuColumn& column : GAME_BAR)
        for (const GameMenuItem& item : column.items) {
            // The separator borrows a real menu title as its label, so it is skipped before its
            // text is looked up.
            if (item.id == 0) continue;
            const std::string_view label = utils::text(utils::Language::German, item.label);
            if (label.size() >= shortcut.size() && label.substr(label.size() - shortcut.size()) == shortcut)
                return item.id;
        }
    return 0;
}

bool isScreenCommand(int id) {
    return id == ID_WORLDS || id == ID_SETTINGS;
}

std::wstring wideText(utils::Language language, utils::TextId id) {
    return fromUtf8(utils::text(language, id));
}

// Decodes strictly: each byte that does not start a valid character becomes one U+FFFD, so damaged
// text is still shown and the loop always moves on.
std::wstring fromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the length. A stray continuation byte (0x80 to 0xBF)
        // or a byte from 0xF8 up matches no pattern and gets 0, which makes it invalid below.
        size_t length = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 0;
        char32_t cp = length == 1   ? lead
                      : length == 2 ? (lead & 0x1F)
                      : length == 3 ? (lead & 0x0F)
                                    : (lead & 0x07);
        // The bounds test comes before the loop, which reads text[i + k] only while valid holds,
        // so a sequence cut off at the end of the text is never read past it.
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not characters.
        constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
        // SMALLEST is indexed by length: the bytes 0xC0 0x80 decode to 0, below the 0x80 that two
        // bytes must reach, and are refused.
        if (valid && (cp < SMALLEST[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
            valid = false;
        // Only one byte is skipped, so a good character after a broken sequence survives: 0xC3
        // 0x41 gives U+FFFD and then "A".
        if (!valid) {
            out += wchar_t(0xFFFD);
            ++i;
            continue;
        }
        i += length;
        if constexpr (sizeof(wchar_t) == 2) {
            // A 16-bit wchar_t needs a surrogate pair here: U+1F600 leaves 0xF600 after the
            // subtraction and becomes 0xD83D 0xDE00.
            if (cp >= 0x10000) {
                out += wchar_t(0xD800 + ((cp - 0x10000) >> 10));
                out += wchar_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
                continue;
            }
        }
        out += wchar_t(cp);
    }
    return out;
}

// Searches the German menu bar: 'N' finds "Neue Welt\tCtrl+N" and returns ID_NEW_WORLD, while 'n'
// finds nothing and returns 0.
int commandForCtrlShortcut(char letter) {
    const std::wstring shortcut = std::wstring(L"\tCtrl+") + wchar_t(letter);
    for (const MenuDefinition& menu : MENU_BAR)
        for (const MenuItem& item : menu.items) {
            const std::wstring_view label = item.label;
            // The length test keeps the subtraction from wrapping around and also rules out
            // separators, whose labels are empty.
            if (label.size() >= shortcut.size() && label.substr(label.size() - shortcut.size()) == shortcut)
                return item.id;
        }
    return 0;
}

// Splits a line at gaps of two or more spaces; single spaces stay inside a cell. Leading spaces
// stay with the first cell as its indent: "  W   Forward" gives "  W" and "Forward".
std::vector<std::wstring> boxColumns(std::wstring_view line) {
    std::vector<std::wstring> cells;
    size_t start = 0;
    size_t at = line.find_first_not_of(L' ');
    // An empty or blank line comes back whole as a single cell, so the result always has at least
    // one.
    if (at == std::wstring_view::npos) return {std::wstring(line)};
    while (true) {
        size_t gap = line.find(L"  ", at);
        if (gap == std::wstring_view::npos) break;
        size_t next = line.find_first_not_of(L' ', gap);
        if (next == std::wstring_view::npos) break; // trailing spaces belong to the last cell
        cells.emplace_back(line.substr(start, gap - start));
        // The search goes on from the next cell's first character, so the rest of a wide gap does
        // not produce empty cells.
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

// The reverse of fromUtf8: a 16-bit wchar_t has its surrogate pairs joined into one code point
// first, and a wider one is taken unit by unit.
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
                    // The low half was used up with the high one; without this step it would be
                    // read again as an unpaired surrogate.
                    ++i;
                    continue;
                }
            }
        }
        // Joined pairs have already left through continue, so a surrogate that arrives here has no
        // partner and is replaced, which keeps the output valid UTF-8.
        if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF) unit = 0xFFFD;
        appendUtf8(out, unit);
    }
    return out;
}

} // namespace menu
