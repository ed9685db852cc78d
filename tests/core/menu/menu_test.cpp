// Menu command logic: every id of the command table and some outside it, the exact box texts,
// the hooks and the quit fallback, the save outcome boxes, the layout and the UTF-8 conversion.
// Main thread only; no window.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/menu/menu.h"

namespace {

// The About box's text as the game must show it, typed here character by character (every character
// lies below the BMP limit, so it is one unit in any wide string).
const std::u32string EXPECTED_ABOUT =
    U"Quaderra  \u2014  v0.12 Alpha\n\nTechnologien:\n"
    U"   OpenGL 4.6 \u00b7 GLFW \u00b7 GLEW \u00b7 GLM\n"
    U"   EnTT \u00b7 spdlog \u00b7 miniaudio \u00b7 Asio \u00b7 nlohmann/json";

using menu::handleMenuCommand;

// Records what the command logic asked of the platform and which hooks ran.
struct MenuRecorder {
    // Title and text pairs in the order the boxes were shown; the tests read index 0 after
    // checking the size.
    std::vector<std::pair<std::wstring, std::wstring>> boxes;
    std::vector<std::pair<std::wstring, std::wstring>> questions;
    // Read when the question is asked, not when platform() is called, so a test may set it after
    // taking the platform. A fresh recorder answers "no".
    bool answerYes = false;
    int quitPosts = 0;
    // Counted by the hooks the fixture installs, not by the platform's operations; quitPosts above
    // is the platform's own counter.
    int saveRuns = 0, quitRuns = 0, fullscreenRuns = 0, newWorldRuns = 0;

    // The returned operations hold a pointer to this recorder, so it must stay alive and at the
    // same address while they are used. Assigning `recorder = {}` keeps the address, so operations
    // taken earlier still record into it. The initialisers fill the members by position:
    // information box, quit post, yes/no question; the language keeps its default.
    menu::MenuPlatform platform() {
        return {
            [this](const std::wstring& title, const std::wstring& text) { boxes.emplace_back(title, text); },
            [this] { ++quitPosts; },
            [this](const std::wstring& title, const std::wstring& text) {
                // Recorded before the answer is given, so a declined question is counted too.
                questions.emplace_back(title, text);
                return answerYes;
            }};
    }
};

// The hooks are globals of the menu namespace, while the recorder belongs to the fixture object.
// GoogleTest builds a new fixture object per test, so the counters start at zero in each one.
class MenuCommands : public testing::Test {
  protected:
    void SetUp() override { installHooks(); }
    // The installed hooks capture this fixture. Left in place, they would point to a destroyed
    // object as soon as a later test ran a command that calls them.
    void TearDown() override {
        menu::onSaveWorld = nullptr;
        menu::onQuit = nullptr;
        menu::onToggleFullscreen = nullptr;
        menu::onNewWorld = nullptr;
    }
    // Kept apart from SetUp because the new-world test replaces one hook per row and calls this
    // again to restore the set.
    void installHooks() {
        menu::onSaveWorld = [this] {
            ++recorder.saveRuns;
            return menu::SaveOutcome{true, L""};
        };
        menu::onQuit = [this] { ++recorder.quitRuns; };
        menu::onToggleFullscreen = [this] { ++recorder.fullscreenRuns; };
        menu::onNewWorld = [this] {
            ++recorder.newWorldRuns;
            // The folder name reappears in the success text that the new-world test builds; change
            // both together.
            return menu::NewWorldOutcome{true, L"saves/default-2026-01-02_03-04-05", L""};
        };
    }
    MenuRecorder recorder;
};

// An empty `box` means that no box may appear, not that the box goes unchecked. The counts are the
// exact number of hook runs expected from one command.
struct CommandRow {
    int id;
    bool handled;
    std::optional<std::pair<std::wstring, std::wstring>> box;
    int saveRuns, quitRuns, fullscreenRuns;
};

TEST_F(MenuCommands, EveryIdRunsItsActionAndShowsItsBox) {
    // The load-world path is put together with the platform's separator, giving saves/default/ on
    // Linux and backslashes on Windows. The graphics text expects a view distance of 8, which is
    // global state: a test that changes it has to set it back.
    const std::vector<CommandRow> rows = {
        // Asked first; the answer here is "no", so nothing runs and no box follows.
        {101, true, std::nullopt, 0, 0, 0},
        {102,
         true,
         {{L"Welt laden", std::wstring(L"Welt-Laden: Lege deine Savegames in\n   saves") +
                              wchar_t(std::filesystem::path::preferred_separator) + L"default" +
                              wchar_t(std::filesystem::path::preferred_separator) +
                              L"\nDas Spiel l\u00e4dt automatisch beim Start."}},
         0,
         0,
         0},
        {103, true, {{L"Gespeichert", L"Welt wurde gespeichert."}}, 1, 0, 0},
        {109, true, std::nullopt, 0, 1, 0},
        {201, true, std::nullopt, 0, 0, 1},
        {202,
         true,
         {{L"Grafik-Einstellungen", L"Grafik-Einstellungen\n\n"
                                    L"Render-Distanz:  8 Chunks (Standard)\n"
                                    L"VSync:           Ein\n"
                                    L"OpenGL:          4.6 Core Profile\n"
                                    L"Schatten:        geplant (Phase 13)"}},
         0,
         0,
         0},
        {203, true, {{L"Audio-Einstellungen", std::wstring(menu::AUDIO_TEXT)}}, 0, 0, 0},
        {301, true, {{L"Steuerung", std::wstring(menu::CONTROLS_TEXT)}}, 0, 0, 0},
        {399,
         true,
         {{L"\u00dcber Quaderra", std::wstring(EXPECTED_ABOUT.begin(), EXPECTED_ABOUT.end())}},
         0,
         0,
         0},
        {0, false, std::nullopt, 0, 0, 0},
        {100, false, std::nullopt, 0, 0, 0},
        {104, false, std::nullopt, 0, 0, 0},
        {400, false, std::nullopt, 0, 0, 0},
        {65535, false, std::nullopt, 0, 0, 0},
    };
    for (const CommandRow& row : rows) {
        SCOPED_TRACE("id " + std::to_string(row.id));
        // Clears boxes and counts from the previous row. The hooks stay installed and go on
        // counting here, because they reach the recorder through the fixture.
        recorder = {};
        EXPECT_EQ(handleMenuCommand(row.id, recorder.platform()), row.handled);
        if (row.box) {
            // An assertion that ends the test, since the next lines index the first box and would
            // read past an empty vector.
            ASSERT_EQ(recorder.boxes.size(), 1u);
            EXPECT_EQ(recorder.boxes[0].first, row.box->first);
            EXPECT_EQ(recorder.boxes[0].second, row.box->second);
        } else {
            EXPECT_TRUE(recorder.boxes.empty());
        }
        EXPECT_EQ(recorder.saveRuns, row.saveRuns);
        EXPECT_EQ(recorder.quitRuns, row.quitRuns);
        EXPECT_EQ(recorder.fullscreenRuns, row.fullscreenRuns);
        EXPECT_EQ(recorder.quitPosts, 0); // the quit hook is installed, so nothing is posted
    }
}

// Walks the paths of the new-world command: declined, moved, failed move and no action installed.
// The question comes first in all of them, and success or failure is then told in one box.
TEST_F(MenuCommands, NewWorldAsksFirstAndSaysWhereTheOldWorldWent) {
    struct Row {
        const char* name;
        bool answerYes;
        bool hook;      // an action is installed
        bool hookMoves; // and it reports success
        // How often the action must have run: 0 when the answer is "no" or no action is installed,
        // 1 when it ran, even if it then failed.
        int runs;
        std::optional<std::pair<std::wstring, std::wstring>> box;
    };
    // The expected success text is the prefix, then the folder exactly as the hook returned it,
    // then the suffix.
    const std::wstring done = std::wstring(menu::NEW_WORLD_DONE_PREFIX) +
                              L"saves/default-2026-01-02_03-04-05" +
                              std::wstring(menu::NEW_WORLD_DONE_SUFFIX);
    // In both failure rows the box is titled "Fehler" and its text is a fixed prefix followed by a
    // reason: the one the action returned, or a built-in one when there is no action.
    const Row rows[] = {
        {"declined", false, true, true, 0, std::nullopt},
        {"confirmed", true, true, true, 1, {{L"Neue Welt", done}}},
        {"confirmed, the move fails",
         true,
         true,
         false,
         1,
         {{L"Fehler", L"Neue Welt nicht angelegt: saves/default ist gesperrt."}}},
        {"confirmed, no action installed",
         true,
         false,
         false,
         0,
         {{L"Fehler", L"Neue Welt nicht angelegt: keine Funktion eingerichtet."}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder = {};
        // Has to follow the reset above, which sets the answer back to "no".
        recorder.answerYes = row.answerYes;
        if (!row.hook)
            menu::onNewWorld = nullptr;
        else if (!row.hookMoves)
            menu::onNewWorld = [this] {
                // The failing action counts its run as well, so the row can tell "ran and failed"
                // from "never ran".
                ++recorder.newWorldRuns;
                return menu::NewWorldOutcome{false, L"", L"saves/default ist gesperrt."};
            };
        // True means that the id belongs to the menu, not that the action succeeded: declined and
        // failed rows return true as well.
        EXPECT_TRUE(handleMenuCommand(menu::ID_NEW_WORLD, recorder.platform()));
        // One question is expected even in the row without an action, so the command asks before
        // it finds out that there is nothing to run.
        ASSERT_EQ(recorder.questions.size(), 1u);
        EXPECT_EQ(recorder.questions[0].first, L"Neue Welt");
        EXPECT_NE(recorder.questions[0].second.find(L"saves/default-"), std::wstring::npos);
        EXPECT_EQ(recorder.newWorldRuns, row.runs);
        if (row.box) {
            ASSERT_EQ(recorder.boxes.size(), 1u);
            EXPECT_EQ(recorder.boxes[0], *row.box);
        } else {
            EXPECT_TRUE(recorder.boxes.empty());
        }
        // A row may have emptied or replaced the global action; without this the next row would
        // inherit it, and a row that expects the standard action would fail.
        installHooks();
    }
    // Without a way to ask, nothing is moved.
    recorder = {};
    // A copy whose box operation still writes to the recorder, so the check for no boxes below
    // would notice a message. The fixture's action is installed as well, so a run would be
    // counted.
    menu::MenuPlatform noQuestion = recorder.platform();
    noQuestion.askYesNo = nullptr;
    EXPECT_TRUE(handleMenuCommand(menu::ID_NEW_WORLD, noQuestion));
    EXPECT_EQ(recorder.newWorldRuns, 0);
    EXPECT_TRUE(recorder.boxes.empty());
}

// The lookup takes an upper-case letter and returns 0 when no command belongs to it. Q is among
// those: the quit item announces Alt+F4 instead.
TEST(MenuShortcuts, CtrlLettersRunTheItemsThatAnnounceThem) {
    const std::pair<char, int> rows[] = {{'N', menu::ID_NEW_WORLD},
                                         {'O', menu::ID_LOAD_WORLD},
                                         {'S', menu::ID_SAVE_WORLD},
                                         {'Q', 0},
                                         {'F', 0},
                                         {'A', 0}};
    for (auto [letter, id] : rows) EXPECT_EQ(menu::commandForCtrlShortcut(letter), id) << letter;
}

// Cuts the controls text into lines and each line into cells, collects the first cells as key
// names, and checks that the second cells start at the same column.
TEST(MenuTexts, ControlsListEveryKeyInAlignedColumns) {
    std::vector<std::wstring> keys;
    // 0 stands for "not known yet": the first line with two cells sets it and later lines are
    // compared with it. A second cell has a first cell before it, so its real column is not 0.
    size_t actionColumn = 0;
    std::wstring_view text = menu::CONTROLS_TEXT;
    size_t lineNo = 0;
    // With `<=` a last line without a newline is still visited once. For "ab\nc" (size 4), start
    // goes 0, 3, 5: the lines are "ab" and "c", and 5 ends the loop.
    for (size_t start = 0; start <= text.size(); ++lineNo) {
        size_t end = text.find(L'\n', start);
        // Needed before `end + 1` below: npos + 1 wraps to 0 and the loop would start over for
        // ever.
        if (end == std::wstring_view::npos) end = text.size();
        std::wstring_view line = text.substr(start, end - start);
        start = end + 1;
        if (lineNo < 2) continue; // the title and the empty line
        std::vector<std::wstring> cells = menu::boxColumns(line);
        // Two cells are required on every line after the first two, so an empty line or a trailing
        // newline in the controls text fails here, as does a single space between key and action.
        ASSERT_EQ(cells.size(), 2u) << menu::toUtf8(line);
        // Drops trailing spaces so that the names compare exactly. A cell of nothing but spaces
        // becomes empty, because npos + 1 is 0.
        keys.push_back(cells[0].substr(0, cells[0].find_last_not_of(L' ') + 1));
        // In a monospaced font the actions start in one column.
        size_t column = line.find(cells[1]);
        if (actionColumn == 0) actionColumn = column;
        EXPECT_EQ(column, actionColumn) << menu::toUtf8(line);
    }
    // A one-way check: these keys must be in the text, in any order, while further keys there do
    // not fail the test.
    for (const wchar_t* key :
         {L"W A S D", L"Maus", L"Leertaste", L"Linke Umschalttaste", L"F", L"E", L"F2", L"F3",
          L"F10 / Linke Alt-Taste", L"F11", L"Linke Maustaste", L"Rechte Maustaste", L"Tasten 1 \u2013 9",
          L"Ctrl+N", L"Ctrl+O", L"Ctrl+S", L"Escape"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << menu::toUtf8(key);
}

// Two or more spaces end a cell, a single space belongs to it, and spaces at the start or end of
// the line stay in the cell they touch.
TEST(MenuTexts, BoxColumnsSplitAtRunsOfSpaces) {
    struct Row {
        const wchar_t* line;
        std::vector<std::wstring> cells;
    };
    // In "   a  b   c" the three leading spaces stay with the first cell, giving "   a", while the
    // runs of two and three spaces inside the line both separate, giving "b" and "c". An empty
    // line yields one empty cell, not none.
    const Row rows[] = {
        {L"VSync:           Ein", {L"VSync:", L"Ein"}},
        {L"Rechte Maustaste Block setzen", {L"Rechte Maustaste Block setzen"}},
        {L"   saves/default/", {L"   saves/default/"}},
        {L"   a  b   c", {L"   a", L"b", L"c"}},
        {L"Quaderra  \u2014  v0.12", {L"Quaderra", L"\u2014", L"v0.12"}},
        {L"trailing   ", {L"trailing   "}},
        {L"", {L""}},
    };
    for (const Row& row : rows) EXPECT_EQ(menu::boxColumns(row.line), row.cells) << menu::toUtf8(row.line);
}

// The recorder is not reset between the steps, so the counts are running totals.
TEST_F(MenuCommands, QuitPostsTheQuitMessageOnlyWithoutHook) {
    EXPECT_TRUE(handleMenuCommand(menu::ID_QUIT, recorder.platform()));
    EXPECT_EQ(recorder.quitRuns, 1);
    EXPECT_EQ(recorder.quitPosts, 0);

    menu::onQuit = nullptr;
    EXPECT_TRUE(handleMenuCommand(menu::ID_QUIT, recorder.platform()));
    EXPECT_EQ(recorder.quitPosts, 1);
    EXPECT_TRUE(recorder.boxes.empty());

    // Without hooks the full-screen command is still handled and shows nothing.
    menu::onToggleFullscreen = nullptr;
    EXPECT_TRUE(handleMenuCommand(menu::ID_TOGGLE_FULLSCREEN, recorder.platform()));
    EXPECT_TRUE(recorder.boxes.empty());
    // Still the one post from the quit command: a missing full-screen hook has no fallback of its
    // own.
    EXPECT_EQ(recorder.quitPosts, 1);
}

TEST_F(MenuCommands, FailedSaveSaysSoInsteadOfSaved) {
    // The hook is held as a std::function so that a row can also carry nullptr for "none
    // installed".
    struct Case {
        const char* name;
        std::function<menu::SaveOutcome()> hook;
        std::wstring expectedText;
    };
    // The text is the failure prefix plus a reason: the hook's own, "unbekannter Fehler." when
    // that is empty, or the exception's what() unchanged, which is why "disk full" ends without a
    // full stop.
    const std::vector<Case> cases = {
        {"hook reports a failure",
         [] {
             return menu::SaveOutcome{
                 false, L"Die Spielerdatei saves/default/player.dat konnte nicht geschrieben werden."};
         },
         L"Welt konnte nicht gespeichert werden: Die Spielerdatei saves/default/player.dat konnte nicht "
         L"geschrieben werden."},
        {"failure without reason",
         [] {
             return menu::SaveOutcome{false, L""};
         },
         L"Welt konnte nicht gespeichert werden: unbekannter Fehler."},
        {"hook throws", []() -> menu::SaveOutcome { throw std::runtime_error("disk full"); },
         L"Welt konnte nicht gespeichert werden: disk full"},
        {"no hook installed", nullptr,
         L"Welt konnte nicht gespeichert werden: keine Speicherfunktion eingerichtet."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = {};
        menu::onSaveWorld = c.hook;
        // The throwing hook must not let its exception out of the command; it has to arrive here
        // as an ordinary error box and a true result.
        EXPECT_TRUE(handleMenuCommand(menu::ID_SAVE_WORLD, recorder.platform()));
        ASSERT_EQ(recorder.boxes.size(), 1u);
        EXPECT_EQ(recorder.boxes[0].first, L"Fehler");
        EXPECT_EQ(recorder.boxes[0].second, c.expectedText);
    }
}

TEST(MenuTexts, AboutTextHasItsExactCharacters) {
    const std::u32string& expected = EXPECTED_ABOUT;
    std::wstring_view about = menu::ABOUT_TEXT;
    // Also guards the loop below, which indexes both strings with one counter.
    ASSERT_EQ(about.size(), expected.size()); // every character below the BMP limit: one unit each
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("character " + std::to_string(i));
        // Widened to char32_t because wchar_t has 16 bits on Windows and 32 on Linux; compared
        // this way, the expected text is the same on both.
        EXPECT_EQ(char32_t(about[i]), expected[i]);
    }
    // The UTF-8 form the in-window box shows: em dash E2 80 94, middle dot C2 B7.
    std::string utf8 = menu::toUtf8(about);
    // The length counts bytes, not characters: 8 for the name, 2 spaces, 3 for the dash, 2 spaces
    // and 11 for "v0.12 Alpha" make 26.
    EXPECT_EQ(utf8.substr(0, 26), "Quaderra  \xe2\x80\x94  v0.12 Alpha");
    EXPECT_NE(utf8.find("OpenGL 4.6 \xc2\xb7 GLFW"), std::string::npos);
}

TEST(MenuTexts, Utf8ConversionOfTheMenuCharacters) {
    // The literal is split after \x9c because a hex escape takes all hex digits that follow, and
    // the "b" and "e" of "ber" are hex digits.
    EXPECT_EQ(menu::toUtf8(L"\u00dcber"), "\xc3\x9c"
                                          "ber");
    EXPECT_EQ(menu::toUtf8(L"1 \u2013 9"), "1 \xe2\x80\x93 9");
    EXPECT_EQ(menu::toUtf8(L""), "");
    // A lone surrogate is not a character: replaced, not passed on as broken UTF-8.
    std::wstring lone(1, wchar_t(0xD800));
    // EF BF BD is U+FFFD, the replacement character.
    EXPECT_EQ(menu::toUtf8(lone), "\xef\xbf\xbd");
}

TEST(MenuLayout, BarHasThreeMenusWithItemsAndSeparatorsInOrder) {
    struct Expected {
        std::wstring title;
        std::vector<std::pair<int, std::wstring>> items; // id 0 = separator
    };
    // The tab in a label divides the item's name from its shortcut. Menus and items are compared
    // by position, so moving one fails the test just as removing one does.
    const std::vector<Expected> expected = {
        {L"Spiel",
         {{101, L"Neue Welt\tCtrl+N"},
          {102, L"Welt laden\tCtrl+O"},
          {103, L"Welt speichern\tCtrl+S"},
          {0, L""},
          {109, L"Beenden\tAlt+F4"}}},
        {L"Optionen",
         {{201, L"Vollbild umschalten\tF11"},
          {0, L""},
          {202, L"Grafik-Einstellungen"},
          {203, L"Audio-Einstellungen"}}},
        {L"Hilfe", {{301, L"Steuerung / Tasten"}, {0, L""}, {399, L"\u00dcber Quaderra..."}}},
    };
    auto layout = menu::menuBarLayout();
    ASSERT_EQ(layout.size(), expected.size());
    for (size_t m = 0; m < expected.size(); ++m) {
        SCOPED_TRACE(menu::toUtf8(expected[m].title));
        EXPECT_EQ(layout[m].title, expected[m].title);
        // Ends the test on a different item count, before the loop indexes the shorter list out of
        // range.
        ASSERT_EQ(layout[m].items.size(), expected[m].items.size());
        for (size_t i = 0; i < expected[m].items.size(); ++i) {
            EXPECT_EQ(layout[m].items[i].id, expected[m].items[i].first);
            EXPECT_EQ(layout[m].items[i].label, expected[m].items[i].second);
        }
    }
}

TEST(MenuPlatformOperations, TheCallersOperationsAreUsedAndMayBeEmpty) {
    MenuRecorder recorder;
    EXPECT_TRUE(handleMenuCommand(menu::ID_ABOUT, recorder.platform()));
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].first, L"\u00dcber Quaderra");
    EXPECT_TRUE(handleMenuCommand(menu::ID_ABOUT, menu::MenuPlatform{})); // handled, nothing shown, no crash
    // Still one box: the call with the empty platform did not fall back to the operations used
    // before it.
    EXPECT_EQ(recorder.boxes.size(), 1u);
    menu::showSaveOutcome({true, L"", false}, menu::MenuPlatform{});
    menu::showSaveOutcome({true, L"", false}, recorder.platform());
    // One more than before, not two, since the outcome shown through the empty platform left no
    // box.
    ASSERT_EQ(recorder.boxes.size(), 2u);
}

// The view distance is a global that is read when the command runs, so each case sets it first. 8
// carries the word "(Standard)", while 2 and 32 do not.
TEST(MenuGraphicsBox, ShowsTheViewDistanceInUse) {
    MenuRecorder recorder;
    const struct {
        int viewDistance;
        const wchar_t* line;
    } cases[] = {{8, L"Render-Distanz:  8 Chunks (Standard)\n"},
                 {2, L"Render-Distanz:  2 Chunks\n"},
                 {32, L"Render-Distanz:  32 Chunks\n"}};
    for (const auto& c : cases) {
        menu::graphicsViewDistance = c.viewDistance;
        recorder.boxes.clear();
        EXPECT_TRUE(handleMenuCommand(menu::ID_GRAPHICS_SETTINGS, recorder.platform()));
        ASSERT_EQ(recorder.boxes.size(), 1u);
        const std::wstring& text = recorder.boxes[0].second;
        // The searched line includes its newline, so "2 Chunks" followed by "(Standard)" would not
        // match.
        EXPECT_NE(text.find(c.line), std::wstring::npos) << c.viewDistance;
        // Position 0 means that the text begins with the heading.
        EXPECT_EQ(text.find(L"Grafik-Einstellungen\n\n"), 0u);
        EXPECT_NE(text.find(L"VSync:           Ein\n"), std::wstring::npos);
    }
    // Other tests expect the text for 8 chunks and may run later in the same process.
    menu::graphicsViewDistance = 8;
}

} // namespace

namespace {

// The German table holds the designed texts byte for byte, and the game's bar is the designed bar
// with the screens' commands added.
TEST(MenuTexts, GermanTableIsTheDesignedTexts) {
    using utils::TextId;
    // Pairs table entries with the wide constants. ErrorTitle appears twice because the new-world
    // and the save failure share one table entry, so both constants must hold the same text.
    const struct {
        TextId id;
        std::wstring_view designed;
    } rows[] = {
        {TextId::NewWorldTitle, menu::NEW_WORLD_TITLE},
        {TextId::NewWorldQuestion, menu::NEW_WORLD_QUESTION},
        {TextId::NewWorldDonePrefix, menu::NEW_WORLD_DONE_PREFIX},
        {TextId::NewWorldDoneSuffix, menu::NEW_WORLD_DONE_SUFFIX},
        {TextId::ErrorTitle, menu::NEW_WORLD_FAILED_TITLE},
        {TextId::ErrorTitle, menu::SAVE_FAILED_TITLE},
        {TextId::NewWorldFailedPrefix, menu::NEW_WORLD_FAILED_PREFIX},
        {TextId::NewWorldNotAvailable, menu::NEW_WORLD_NOT_AVAILABLE_REASON},
        {TextId::LoadWorldTitle, menu::LOAD_WORLD_TITLE},
        {TextId::SavedTitle, menu::SAVED_TITLE},
        {TextId::SavedText, menu::SAVED_TEXT},
        {TextId::SaveFailedPrefix, menu::SAVE_FAILED_PREFIX},
        {TextId::SaveNotAvailable, menu::SAVE_NOT_AVAILABLE_REASON},
        {TextId::GraphicsTitle, menu::GRAPHICS_TITLE},
        {TextId::AudioTitle, menu::AUDIO_TITLE},
        {TextId::AudioText, menu::AUDIO_TEXT},
        {TextId::ControlsTitle, menu::CONTROLS_TITLE},
        {TextId::ControlsText, menu::CONTROLS_TEXT},
        {TextId::AboutTitle, menu::ABOUT_TITLE},
        {TextId::AboutText, menu::ABOUT_TEXT},
    };
    for (const auto& row : rows) {
        // Indexing by the id relies on the table having its entries in the order of the enum.
        SCOPED_TRACE(std::string(utils::textTable()[size_t(row.id)].key));
        // The table delivers UTF-8 and the constants are wide strings, so the constant is
        // converted before comparing.
        EXPECT_EQ(utils::text(utils::Language::German, row.id), menu::toUtf8(row.designed));
    }
    // The graphics text contains the view distance and is therefore built by a function; 8 is the
    // value in the designed text.
    EXPECT_EQ(menu::graphicsSettingsText(8, utils::Language::German), menu::GRAPHICS_TEXT);

    const auto designed = menu::menuBarLayout();
    const auto game = menu::gameMenuBar();
    ASSERT_EQ(game.size(), designed.size());
    for (size_t m = 0; m < game.size(); ++m) {
        EXPECT_EQ(menu::wideText(utils::Language::German, game[m].title), designed[m].title);
        std::vector<std::pair<int, std::wstring>> kept;
        for (const menu::GameMenuItem& item : game[m].items) {
            // Screen commands are the one permitted difference between the two bars. Another added
            // item, even a separator, stays in the list and fails the size check below.
            if (menu::isScreenCommand(item.id)) continue;
            // Id 0 is a separator. The designed bar gives it an empty label, so its text id is not
            // looked up.
            kept.emplace_back(item.id, item.id ? menu::wideText(utils::Language::German, item.label) : L"");
        }
        ASSERT_EQ(kept.size(), designed[m].items.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i].first, designed[m].items[i].id);
            EXPECT_EQ(kept[i].second, designed[m].items[i].label);
        }
    }
    // The designed shortcuts lead to the same commands in the game's bar.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        // Letters without a designed shortcut give 0 and are skipped, so the game's bar may use
        // them for commands of its own.
        if (int id = menu::commandForCtrlShortcut(letter)) {
            EXPECT_EQ(menu::commandForGameShortcut(letter), id);
        }
    }
}

TEST(MenuTexts, EnglishBoxesComeFromTheEnglishTable) {
    using utils::Language;
    using utils::TextId;
    MenuRecorder recorder;
    menu::MenuPlatform platform = recorder.platform();
    // The language travels with the platform passed to the command. The same copy serves the whole
    // test, so the recorder is never replaced and just its boxes are cleared between commands.
    platform.language = Language::English;
    const struct {
        int id;
        TextId title, text;
    } rows[] = {
        {menu::ID_AUDIO_SETTINGS, TextId::AudioTitle, TextId::AudioText},
        {menu::ID_CONTROLS, TextId::ControlsTitle, TextId::ControlsText},
        {menu::ID_ABOUT, TextId::AboutTitle, TextId::AboutText},
    };
    for (const auto& row : rows) {
        recorder.boxes.clear();
        ASSERT_TRUE(handleMenuCommand(row.id, platform));
        ASSERT_EQ(recorder.boxes.size(), 1u);
        EXPECT_EQ(recorder.boxes[0].first, menu::wideText(Language::English, row.title));
        EXPECT_EQ(recorder.boxes[0].second, menu::wideText(Language::English, row.text));
    }
    recorder.boxes.clear();
    ASSERT_TRUE(handleMenuCommand(menu::ID_GRAPHICS_SETTINGS, platform));
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_NE(recorder.boxes[0].second.find(L"View distance:"), std::wstring::npos);
    recorder.boxes.clear();
    ASSERT_TRUE(handleMenuCommand(menu::ID_LOAD_WORLD, platform));
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].first, L"Load world");
    // The expected path goes through make_preferred, so it has the separators of the system the
    // test runs on.
    EXPECT_NE(
        recorder.boxes[0].second.find(std::filesystem::path(L"saves/default/").make_preferred().wstring()),
        std::wstring::npos);
    // The question and the failure of "Neue Welt" in English too.
    recorder.answerYes = true;
    recorder.boxes.clear();
    // With the answer set to "yes" and no action installed, the command asks and then reports the
    // failure, so one call covers both English texts.
    menu::onNewWorld = nullptr;
    ASSERT_TRUE(handleMenuCommand(menu::ID_NEW_WORLD, platform));
    // Questions were not cleared in this test, so a count of one also shows that the commands
    // before this one asked nothing.
    ASSERT_EQ(recorder.questions.size(), 1u);
    EXPECT_EQ(recorder.questions[0].first, L"New world");
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].second, L"New world not created: no action installed.");
}

TEST(MenuTexts, Utf8RoundTripAndInvalidBytes) {
    const std::wstring text = L"Insel \u00dc \u2014 \u00df";
    EXPECT_EQ(menu::fromUtf8(menu::toUtf8(text)), text);
    // The byte FF cannot occur in UTF-8: it becomes one replacement character and decoding goes on
    // with the next byte. The literal is split so that "b" is not read as part of the hex escape.
    EXPECT_EQ(menu::fromUtf8("a\xff"
                             "b"),
              L"a\uFFFDb");
    EXPECT_EQ(menu::fromUtf8("\xc3"), L"\uFFFD");                                    // cut short
    // Two replacement characters for two bytes: the rejected lead byte does not swallow the one
    // after it.
    EXPECT_EQ(menu::fromUtf8("\xc0\xaf"), L"\uFFFD\uFFFD");                          // overlong
    // Compared as UTF-8 after a round trip, because the wide form differs: two units where wchar_t
    // has 16 bits, one where it has 32.
    EXPECT_EQ(menu::toUtf8(menu::fromUtf8("\xf0\x9f\x8c\x8d")), "\xf0\x9f\x8c\x8d"); // beyond the BMP
}

} // namespace
