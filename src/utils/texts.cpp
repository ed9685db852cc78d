// The text tables: one row per text id with its German and English form, and the block names.
// Constant data; the German column is the game's own wording, byte for byte.
#include "utils/texts.h"

#include <array>
#include <cctype>

namespace utils {

namespace {

using enum TextId;

// Rows in the order of TextId (checked below at compile time). Lines of a box end with a single line
// feed; two or more spaces inside a line separate the columns a box lines up.
constexpr TextRow TEXT_ROWS[] = {
    // --- The menu bar ---
    {MenuGame, "menu.game", "Spiel", "Game"},
    {MenuOptions, "menu.options", "Optionen", "Options"},
    {MenuHelp, "menu.help", "Hilfe", "Help"},
    {ItemNewWorld, "menu.new_world", "Neue Welt\tCtrl+N", "New world\tCtrl+N"},
    {ItemLoadWorld, "menu.load_world", "Welt laden\tCtrl+O", "Load world\tCtrl+O"},
    {ItemSaveWorld, "menu.save_world", "Welt speichern\tCtrl+S", "Save world\tCtrl+S"},
    {ItemWorlds, "menu.worlds", "Welten\u2026\tCtrl+L", "Worlds\u2026\tCtrl+L"},
    {ItemQuit, "menu.quit", "Beenden\tAlt+F4", "Quit\tAlt+F4"},
    {ItemToggleFullscreen, "menu.fullscreen", "Vollbild umschalten\tF11", "Toggle full screen\tF11"},
    {ItemGraphicsSettings, "menu.graphics", "Grafik-Einstellungen", "Graphics settings"},
    {ItemAudioSettings, "menu.audio", "Audio-Einstellungen", "Audio settings"},
    {ItemSettings, "menu.settings", "Einstellungen\u2026\tCtrl+P", "Settings\u2026\tCtrl+P"},
    {ItemControls, "menu.controls", "Steuerung / Tasten", "Controls / keys"},
    {ItemAbout, "menu.about", "\u00dcber Quaderra...", "About Quaderra..."},

    // --- The menu's boxes ---
    {NewWorldTitle, "box.new_world.title", "Neue Welt", "New world"},
    {NewWorldQuestion, "box.new_world.question",
     "Eine neue Welt erstellen?\n"
     "\n"
     "Die aktuelle Welt wird gespeichert und nach saves/default-<Datum_Uhrzeit>\n"
     "verschoben; beim n\u00e4chsten Start wird eine neue Welt erstellt.",
     "Create a new world?\n"
     "\n"
     "The current world is saved and moved to saves/default-<date_time>;\n"
     "a new world is created at the next start."},
    {NewWorldDonePrefix, "box.new_world.done_prefix",
     "Die aktuelle Welt wurde gespeichert und verschoben nach\n   ",
     "The current world was saved and moved to\n   "},
    {NewWorldDoneSuffix, "box.new_world.done_suffix",
     "\n"
     "\n"
     "Beim n\u00e4chsten Start wird eine neue Welt erstellt.\n"
     "Bis dahin spielst du in der verschobenen Welt weiter; sie wird dort gespeichert.",
     "\n"
     "\n"
     "A new world is created at the next start.\n"
     "Until then you play on in the moved world; it is saved there."},
    {ErrorTitle, "box.error.title", "Fehler", "Error"},
    {NewWorldFailedPrefix, "box.new_world.failed_prefix",
     "Neue Welt nicht angelegt: ", "New world not created: "},
    {NewWorldNotAvailable, "box.new_world.not_available", "keine Funktion eingerichtet.",
     "no action installed."},
    {UnknownError, "box.unknown_error", "unbekannter Fehler.", "unknown error."},
    {LoadWorldTitle, "box.load_world.title", "Welt laden", "Load world"},
    {LoadWorldText, "box.load_world.text",
     "Welt-Laden: Lege deine Savegames in\n   {}\nDas Spiel l\u00e4dt automatisch beim Start.",
     "Loading a world: put your saved games in\n   {}\nThe game loads them at the start."},
    {SavedTitle, "box.saved.title", "Gespeichert", "Saved"},
    {SavedText, "box.saved.text", "Welt wurde gespeichert.", "The world was saved."},
    {SaveFailedPrefix, "box.save_failed.prefix",
     "Welt konnte nicht gespeichert werden: ", "The world could not be saved: "},
    {SaveNotAvailable, "box.save.not_available", "keine Speicherfunktion eingerichtet.",
     "no save action installed."},
    {GraphicsTitle, "box.graphics.title", "Grafik-Einstellungen", "Graphics settings"},
    {GraphicsText, "box.graphics.text",
     "Grafik-Einstellungen\n"
     "\n"
     "{}\n"
     "VSync:           Ein\n"
     "OpenGL:          4.6 Core Profile\n"
     "Schatten:        geplant (Phase 13)",
     "Graphics settings\n"
     "\n"
     "{}\n"
     "VSync:           on\n"
     "OpenGL:          4.6 core profile\n"
     "Shadows:         planned (phase 13)"},
    {GraphicsDistanceDefault, "box.graphics.distance_default", "Render-Distanz:  8 Chunks (Standard)",
     "View distance:   8 chunks (default)"},
    {GraphicsDistance, "box.graphics.distance", "Render-Distanz:  {} Chunks", "View distance:   {} chunks"},
    {AudioTitle, "box.audio.title", "Audio-Einstellungen", "Audio settings"},
    {AudioText, "box.audio.text",
     "Audio-Einstellungen\n"
     "\n"
     "Engine:        miniaudio (MIT-Lizenz)\n"
     "Kl\u00e4nge:        im Spiel erzeugt: Abbauen, Setzen, Schritte, Wasser\n"
     "Lautst\u00e4rke:    audio.volume in quaderra.conf (0 bis 1, Standard 0.8; 0 = stumm)",
     "Audio settings\n"
     "\n"
     "Engine:        miniaudio (MIT licence)\n"
     "Sounds:        made in the game: digging, placing, steps, water\n"
     "Volume:        audio.volume in quaderra.conf (0 to 1, default 0.8; 0 = mute)"},
    {ControlsTitle, "box.controls.title", "Steuerung", "Controls"},
    {ControlsText, "box.controls.text",
     "Steuerung / Tasten\n"
     "\n"
     "W A S D                 Bewegen\n"
     "Maus                    Umsehen\n"
     "Leertaste               Springen, im Flug steigen\n"
     "Linke Umschalttaste     im Flug sinken\n"
     "F                       Fliegen ein / aus\n"
     "E                       Inventar \u00f6ffnen / schlie\u00dfen\n"
     "Linke Maustaste         Block abbauen\n"
     "Rechte Maustaste        Block setzen\n"
     "Tasten 1 \u2013 9            Hotbar-Slot ausw\u00e4hlen\n"
     "F2                      Bildschirmfoto\n"
     "F3                      Debug-Anzeige\n"
     "F10 / Linke Alt-Taste   Men\u00fcleiste\n"
     "F11                     Vollbild umschalten\n"
     "Ctrl+N                  Neue Welt\n"
     "Ctrl+O                  Welt laden\n"
     "Ctrl+S                  Welt speichern\n"
     "Ctrl+P                  Einstellungen\u2026\n"
     "Escape                  Beenden (schlie\u00dft zuerst das Inventar)",
     "Controls / keys\n"
     "\n"
     "W A S D                 Move\n"
     "Mouse                   Look around\n"
     "Space                   Jump, rise while flying\n"
     "Left Shift              Sink while flying\n"
     "F                       Flying on / off\n"
     "E                       Open / close the inventory\n"
     "Left mouse button       Remove a block\n"
     "Right mouse button      Place a block\n"
     "Keys 1 \u2013 9              Choose a hotbar slot\n"
     "F2                      Screenshot\n"
     "F3                      Debug overlay\n"
     "F10 / Left Alt          Menu bar\n"
     "F11                     Toggle full screen\n"
     "Ctrl+N                  New world\n"
     "Ctrl+O                  Load world\n"
     "Ctrl+S                  Save world\n"
     "Ctrl+P                  Settings\u2026\n"
     "Escape                  Quit (closes the inventory first)"},
    {AboutTitle, "box.about.title", "\u00dcber Quaderra", "About Quaderra"},
    {AboutText, "box.about.text",
     "Quaderra  \u2014  v0.12 Alpha\n"
     "\n"
     "Technologien:\n"
     "   OpenGL 4.6 \u00b7 GLFW \u00b7 GLEW \u00b7 GLM\n"
     "   EnTT \u00b7 spdlog \u00b7 miniaudio \u00b7 Asio \u00b7 nlohmann/json",
     "Quaderra  \u2014  v0.12 alpha\n"
     "\n"
     "Technologies:\n"
     "   OpenGL 4.6 \u00b7 GLFW \u00b7 GLEW \u00b7 GLM\n"
     "   EnTT \u00b7 spdlog \u00b7 miniaudio \u00b7 Asio \u00b7 nlohmann/json"},
    {ButtonOk, "button.ok", "OK", "OK"},
    {ButtonYes, "button.yes", "Ja", "Yes"},
    {ButtonNo, "button.no", "Nein", "No"},

    // --- Save failures (boxes and notices) ---
    {MoveWorldFailed, "save.move_failed", "Der Ordner {} konnte nicht nach {} verschoben werden.",
     "The folder {} could not be moved to {}."},
    {ChunkFilesNotWritten, "save.chunks_failed", "Chunk-Dateien unter {} konnten nicht geschrieben werden.",
     "Chunk files under {} could not be written."},
    {PlayerFileNotWritten, "save.player_failed", "Die Spielerdatei {} konnte nicht geschrieben werden.",
     "The player file {} could not be written."},
    {MobFileNotWritten, "save.mobs_failed", "Die Datei der Tiere {} konnte nicht geschrieben werden.",
     "The animals' file {} could not be written."},
    {WorldFileNotWritten, "save.world_failed", "Die Weltdatei {} konnte nicht geschrieben werden.",
     "The world file {} could not be written."},
    {SaveFailedTitle, "save.failed_title", "Speichern fehlgeschlagen", "Saving failed"},
    {QuitSaveFailedText, "save.quit_failed",
     "Die Welt konnte beim Beenden nicht vollst\u00e4ndig gespeichert werden.\n\nOrdner: {}\nFehler: {}",
     "The world could not be saved completely on quitting.\n\nFolder: {}\nError: {}"},
    {QuitSaveUnknownError, "save.quit_unknown", "unbekannt", "unknown"},
    {QuitNotSavedChunks, "save.quit_chunks", "\nNicht gespeichert: {} Chunk-Datei(en)",
     "\nNot saved: {} chunk file(s)"},
    {QuitNotSavedPlayer, "save.quit_player", "\nNicht gespeichert: die Spielerdatei",
     "\nNot saved: the player file"},
    {QuitNotSavedMobs, "save.quit_mobs", "\nNicht gespeichert: die Mob-Datei", "\nNot saved: the mob file"},
    {QuitNotSavedWorldInfo, "save.quit_world", "\nNicht gespeichert: world.dat", "\nNot saved: world.dat"},
    {SaveFailedNotice, "save.notice",
     "Speichern fehlgeschlagen: {}\nOrdner: {}\nDas Spiel versucht es beim n\u00e4chsten Speichern erneut.",
     "Saving failed: {}\nFolder: {}\nThe game tries again at the next save."},
    {SaveFailedNoticeUnknown, "save.notice_unknown", "unbekannter Fehler", "unknown error"},

    // --- The inventory screen ---
    {InventoryTitle, "inventory.title", "Inventar", "Inventory"},
    {InventoryBackpack, "inventory.backpack", "Rucksack", "Backpack"},
    {InventoryHotbar, "inventory.hotbar", "Hotbar (Tasten 1 \u2013 9)", "Hotbar (keys 1 \u2013 9)"},
    {InventoryHelp, "inventory.help",
     "Klick: Slot w\u00e4hlen, zweiter Klick: tauschen.\nZiehen: verschieben. Rechtsklick: Stapel leeren.",
     "Click: pick a slot, second click: swap.\nDrag: move. Right click: empty the stack."},
    {InventoryClearStack, "inventory.clear", "Stapel leeren", "Empty stack"},
    {InventoryClose, "inventory.close", "Schlie\u00dfen (E)", "Close (E)"},
    {InventoryPalette, "inventory.palette",
     "Bl\u00f6cke (Klick: 64 in den gew\u00e4hlten oder ersten freien Slot)",
     "Blocks (click: 64 into the picked or the first free slot)"},
    {InventorySlotTooltip, "inventory.slot_tooltip", "{} ({})", "{} ({})"},
    {UnknownBlock, "inventory.unknown_block", "Unbekannter Block {}", "Unknown block {}"},

    // --- The debug overlay ---
    {OverlayFps, "overlay.fps", "FPS: {:.1f}  ({:.2f} ms pro Frame)", "FPS: {:.1f}  ({:.2f} ms per frame)"},
    {OverlayPosition, "overlay.position", "Position: {:.2f} / {:.2f} / {:.2f}",
     "Position: {:.2f} / {:.2f} / {:.2f}"},
    {OverlayView, "overlay.view", "Blick: {} (Yaw {:.1f}, Pitch {:.1f})",
     "Facing: {} (yaw {:.1f}, pitch {:.1f})"},
    {OverlayFlight, "overlay.flight", "Flug: {}", "Flying: {}"},
    {OverlayOn, "overlay.on", "an", "on"},
    {OverlayOff, "overlay.off", "aus", "off"},
    {OverlayChunks, "overlay.chunks", "Chunks geladen: {}", "Chunks loaded: {}"},
    {OverlayMeshes, "overlay.meshes", "Meshes in Arbeit: {}", "Meshes in progress: {}"},
    {OverlayLastTick, "overlay.last_tick", "Letzter Tick: {:.3f} ms", "Last tick: {:.3f} ms"},
    {OverlayDroppedTicks, "overlay.dropped_ticks", "Verworfene Ticks: {}", "Dropped ticks: {}"},
    {OverlayWorldFromHost, "overlay.world_host", "Welt: vom Host", "World: from the host"},
    {OverlayWorld, "overlay.world", "Welt: Generator {} (Version {}), Seed {}",
     "World: generator {} (version {}), seed {}"},
    {OverlayNoMobs, "overlay.no_mobs", "Mobs: 0", "Mobs: 0"},
    {OverlayMobs, "overlay.mobs", "Mobs: {}, n\u00e4chster bei {:.1f} / {:.1f} / {:.1f} ({:.1f} Bl\u00f6cke)",
     "Mobs: {}, nearest at {:.1f} / {:.1f} / {:.1f} ({:.1f} blocks)"},
    {CompassEast, "compass.east", "Ost (+X)", "east (+X)"},
    {CompassWest, "compass.west", "West (-X)", "west (-X)"},
    {CompassNorth, "compass.north", "Nord (-Z)", "north (-Z)"},
    {CompassSouth, "compass.south", "S\u00fcd (+Z)", "south (+Z)"},

    // --- The settings screen ---
    {SettingsTitle, "settings.title", "Einstellungen", "Settings"},
    {SettingsPageGraphics, "settings.page.graphics", "Grafik", "Graphics"},
    {SettingsPageAudio, "settings.page.audio", "Audio", "Audio"},
    {SettingsPageControls, "settings.page.controls", "Steuerung", "Controls"},
    {SettingViewDistance, "settings.view_distance", "Sichtweite (Chunks)", "View distance (chunks)"},
    {SettingFieldOfView, "settings.fov", "Sichtfeld (Grad)", "Field of view (degrees)"},
    {SettingFullscreen, "settings.fullscreen", "Vollbild", "Full screen"},
    {SettingVsync, "settings.vsync", "VSync", "VSync"},
    {SettingFog, "settings.fog", "Nebel am Rand der Sicht", "Fog at the edge of the view"},
    {SettingVolume, "settings.volume", "Lautst\u00e4rke", "Volume"},
    {SettingMouseSensitivity, "settings.mouse_sensitivity", "Mausempfindlichkeit", "Mouse sensitivity"},
    {SettingInvertMouse, "settings.invert_mouse", "Maus umkehren (auf und ab)", "Invert mouse (up and down)"},
    {SettingLanguage, "settings.language", "Sprache", "Language"},
    {SettingTestSound, "settings.test_sound", "Testton", "Test sound"},
    {SettingsKeysHeading, "settings.keys", "Tasten", "Keys"},
    {SettingsClose, "settings.close", "Schlie\u00dfen", "Close"},
    {SettingSetByEnvironment, "settings.by_environment", "gesetzt durch {}", "set by {}"},
    {SettingFromEnvironment, "settings.from_environment",
     "Dieser Wert kommt aus der Umgebungsvariablen {} und wird hier nicht ge\u00e4ndert.",
     "This value comes from the environment variable {} and is not changed here."},
    {SettingRefused, "settings.refused", "Nicht \u00fcbernommen: \u201e{}\u201c ist kein Wert f\u00fcr {}.",
     "Not applied: \u201c{}\u201d is no value for {}."},
    {SettingRefusedRange, "settings.refused_range",
     "Nicht \u00fcbernommen: \u201e{}\u201c liegt nicht im Bereich {} bis {}.",
     "Not applied: \u201c{}\u201d is not between {} and {}."},
    {SettingRefusedBelow, "settings.refused_below",
     "Nicht \u00fcbernommen: \u201e{}\u201c liegt nicht im Bereich {} bis unter {}.",
     "Not applied: \u201c{}\u201d is not from {} to below {}."},
    {SettingsWritten, "settings.written", "Gespeichert in {}", "Saved in {}"},
    {SettingsNotWritten, "settings.not_written", "{} konnte nicht geschrieben werden: {}",
     "{} could not be written: {}"},

    // --- The loading screen ---
    {LoadingTitle, "loading.title", "Die Welt wird geladen", "Loading the world"},
    {LoadingProgress, "loading.progress", "{} von {} Chunks bereit", "{} of {} chunks ready"},
    {LoadingReading, "loading.reading", "Lesen", "Reading"},
    {LoadingGenerating, "loading.generating", "Erzeugen", "Generating"},
    {LoadingLighting, "loading.lighting", "Beleuchten", "Lighting"},
    {LoadingMeshing, "loading.meshing", "Aufbauen", "Meshing"},
    {LoadingFailedTitle, "loading.failed", "Das Spiel konnte nicht starten", "The game could not start"},
    {LoadingFailedHint, "loading.failed_hint", "Escape oder Enter beendet das Spiel.",
     "Escape or Enter quits the game."},

    // --- Why a host turned a joiner away ---
    {RefusedOther, "refused.other", "Der Host hat abgelehnt.", "The host refused."},
    {RefusedVersion, "refused.version", "Der Host spielt eine andere Version des Spiels.",
     "The host plays another version of the game."},
    {RefusedPassphrase, "refused.passphrase", "Das Passwort (net.secret) stimmt nicht.",
     "The passphrase (net.secret) is wrong."},
    {RefusedNameTaken, "refused.name_taken", "Dieser Name ist schon im Spiel.",
     "That name is in the game already."},
    {RefusedNameInvalid, "refused.name_invalid", "Ein Name hat 1 bis 32 Bytes: Buchstaben, Ziffern, _ und -.",
     "A name has 1 to 32 bytes: letters, digits, _ and -."},
    {RefusedBanned, "refused.banned", "Dieser Name ist auf diesem Host gesperrt.",
     "That name is banned on this host."},
    {RefusedNotAllowed, "refused.not_allowed", "Dieser Name steht nicht auf der Liste des Hosts.",
     "That name is not on the host's list."},
    {RefusedFull, "refused.full", "Die Welt ist voll.", "The world is full."},
    {RefusedIdTaken, "refused.id_taken",
     "Die Spieler-Kennung ist schon vergeben; bitte noch einmal beitreten.",
     "The player id is taken; please join again."},
    {RefusedBusy, "refused.busy", "Gerade treten zu viele Spieler bei; bitte gleich noch einmal.",
     "Too many players are joining right now; please try again shortly."},
    {RefusedTimedOut, "refused.timed_out", "Der Beitritt hat zu lange gedauert.", "Joining took too long."},
};

// text() uses a TextId directly as an index into TEXT_ROWS and does not compare the id it finds
// there. That only works while row i carries the id with value i, and this function proves it
// during compilation, so no lookup has to check it at run time. A missing, surplus, repeated or
// misplaced row makes it return false.
constexpr bool rowsInIdOrder() {
    // The loop below walks only the rows that exist, so it cannot notice one missing at the end:
    // with the last row deleted, all the others still sit at their own index. Only this comparison
    // with TEXT_COUNT catches that case. It also means that text() may use TEXT_COUNT as the limit
    // for its index.
    if (std::size(TEXT_ROWS) != TEXT_COUNT) return false;
    // A row inserted or left out in the middle shifts each row after it by one, and the first
    // shifted row ends the check. Two swapped rows are found the same way: with MenuOptions ahead
    // of MenuGame, index 0 would hold the id with value 1. A repeated id fails as well, since one
    // id cannot equal two indexes.
    for (size_t i = 0; i < std::size(TEXT_ROWS); ++i)
        if (size_t(TEXT_ROWS[i].id) != i) return false;
    return true;
}
// Stops the build instead of letting the game show the wrong words. To add a text, put the id into
// TextId and its row at the same position in TEXT_ROWS, in one change. Only count and order are
// checked, not the wording: a German and an English text with different {} places, or an empty
// column, would still compile, so compare both columns by hand when editing a row.
static_assert(rowsInIdOrder(), "every TextId needs its row, at the place of its id");

// Every block of the built-in tables; the German names are the ones a player here would use.
constexpr BlockNameRow BLOCK_NAME_ROWS[] = {
    {"air", "Luft", "Air"},
    {"stone", "Stein", "Stone"},
    {"grass", "Grasblock", "Grass block"},
    {"dirt", "Erde", "Dirt"},
    {"cobble", "Bruchstein", "Cobblestone"},
    {"oak_plank", "Eichenbretter", "Oak planks"},
    {"bedrock", "Grundgestein", "Bedrock"},
    {"water", "Wasser", "Water"},
    {"lava", "Lava", "Lava"},
    {"sand", "Sand", "Sand"},
    {"gravel", "Kies", "Gravel"},
    {"gold_ore", "Golderz", "Gold ore"},
    {"iron_ore", "Eisenerz", "Iron ore"},
    {"coal_ore", "Kohleerz", "Coal ore"},
    {"oak_log", "Eichenstamm", "Oak log"},
    {"oak_leaf", "Eichenlaub", "Oak leaves"},
    {"glass", "Glas", "Glass"},
    {"sandstone", "Sandstein", "Sandstone"},
    {"gold_block", "Goldblock", "Block of gold"},
    {"iron_block", "Eisenblock", "Block of iron"},
    {"obsidian", "Obsidian", "Obsidian"},
    {"redstone_dust", "Leitstaub", "Conducting dust"},
    {"diamond_ore", "Diamanterz", "Diamond ore"},
    {"diamond_block", "Diamantblock", "Block of diamond"},
    {"redstone_torch", "Leitfackel", "Conducting torch"},
    {"snow", "Schnee", "Snow"},
    {"glowstone", "Leuchtstein", "Glowstone"},
    {"stone_brick", "Steinziegel", "Stone bricks"},
    {"relay", "Verst\u00e4rker", "Relay"},
    {"relay_lit", "Verst\u00e4rker (an)", "Relay (powered)"},
    {"flowing_water", "Flie\u00dfendes Wasser", "Flowing water"},
    {"flowing_lava", "Flie\u00dfende Lava", "Flowing lava"},
};

} // namespace

// The counterpart of languageFromCode: feeding the result back gives the same language, "en" for
// English and "de" for German. Every value other than English is answered with "de", so the
// function has no failure case. The view points at a string literal and stays valid for the whole
// run, so callers may keep it without copying.
std::string_view languageCode(Language language) {
    return language == Language::English ? "en" : "de";
}

// Accepts the code in either case and with whitespace around it: " EN\n" shrinks to "EN", is
// compared as 'e' and 'n', and gives English. Trimming only narrows the local view, so the
// caller's text is not changed and nothing is allocated. Whatever is not one of the two codes
// gives nullopt, which leaves the choice of a default to the caller.
std::optional<Language> languageFromCode(std::string_view code) {
    while (!code.empty() && std::isspace(static_cast<unsigned char>(code.front()))) code.remove_prefix(1);
    while (!code.empty() && std::isspace(static_cast<unsigned char>(code.back()))) code.remove_suffix(1);
    // Has to come before the two reads below, which would go past the end of an empty or one-byte
    // view. It also settles longer forms: "eng" and "de-AT" are refused as a whole and not matched
    // by their first two letters. Text that was only whitespace arrives here empty and is refused
    // too.
    if (code.size() != 2) return std::nullopt;
    const char a = char(std::tolower(static_cast<unsigned char>(code[0])));
    const char b = char(std::tolower(static_cast<unsigned char>(code[1])));
    // Both letters have to match, so a mixture such as "dn" falls through to nullopt. A further
    // language needs more than a new pair here: languageCode, languageName, text and
    // blockDisplayName each test for English and treat everything else as German, and both tables
    // have just one column per language.
    if (a == 'd' && b == 'e') return Language::German;
    if (a == 'e' && b == 'n') return Language::English;
    // Unlike languageCode, which falls back to German, this direction reports failure, so a caller
    // can tell a mistyped code from a real "de".
    return std::nullopt;
}

// Each language is named in its own words, whichever one is currently in use, so players can find
// theirs even when they cannot read the present one. That is why the names are written here and
// not kept as rows of TEXT_ROWS, where each would need a German and an English form.
std::string_view languageName(Language language) {
    return language == Language::English ? "English" : "Deutsch";
}

// Gives read access to the whole table without copying it; the array is constant and lives as long
// as the program, so the span can be kept. Thanks to the compile-time check it has exactly
// TEXT_COUNT entries, and the position of an entry equals the value of its id. Each row also
// carries its dotted key, such as "menu.game", which text() does not use.
std::span<const TextRow> textTable() {
    return TEXT_ROWS;
}

// Returns the table's wording as it stands. Places such as {} or {:.1f} are not filled in, and the
// tab before a shortcut stays: ItemSaveWorld in German is "Welt speichern", a tab, then "Ctrl+S".
// The caller has to do the formatting or splitting. The view stays valid for the whole run, but
// one that was kept does not follow a later change of language; ask again with the new one.
std::string_view text(Language language, TextId id) {
    // An id outside the enum, possible through a cast from a number, would read past the array, so
    // it is mapped to row 0 and shows "Spiel" or "Game". For ids within range the row needs no
    // further test, because rowsInIdOrder has already matched positions and ids.
    const TextRow& row = TEXT_ROWS[size_t(id) < TEXT_COUNT ? size_t(id) : 0];
    // Any language value other than English gets the German column. The text is not checked for
    // being empty, so a blank cell would be shown as blank and not replaced by the other language.
    return language == Language::English ? row.english : row.german;
}

// These rows are found by name, not by position, so their order carries no meaning and no
// compile-time check guards it. An index into this span must not be taken for a block id. A block
// may also have no row at all, in which case blockDisplayName shows its table name.
std::span<const BlockNameRow> blockNameTable() {
    return BLOCK_NAME_ROWS;
}

// Returns a string of its own, not a view as text() does, because the result may come from the
// caller's `tableName`, whose memory can be gone before the result is used. In German "oak_log"
// becomes "Eichenstamm" and in English "Oak log"; a name without a row, say "my_block", comes back
// as "my_block" in both.
std::string blockDisplayName(Language language, std::string_view tableName) {
    // A plain search from the top, comparing whole names byte for byte. "relay" therefore does not
    // match "relay_lit", and "Stone" with a capital finds nothing. If a table name were entered
    // twice, the first row would win and the second would never be reached, so change the existing
    // row instead of adding another.
    for (const BlockNameRow& row : BLOCK_NAME_ROWS)
        if (row.tableName == tableName)
            return std::string(language == Language::English ? row.english : row.german);
    // A missing row is not an error and is not reported: the raw table name appears on screen,
    // which is also how a forgotten translation shows itself. An empty name matches no row and
    // comes back empty.
    return std::string(tableName);
}

} // namespace utils
