// The player-facing texts, one table per language: menus, boxes, screens, notices and block names.
// German holds the game's own texts as they stand and is the default; English is the second table.
// Constant data, read from any thread.
//
// A text with values in it carries fmt placeholders ("{}"); every language of a text has the same
// number of them, in the same order, so a caller formats either with the same arguments:
//
//     fmt::format(fmt::runtime(utils::text(language, utils::TextId::LoadWorldText)), folder);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace utils {

enum class Language : uint8_t { German, English };

/// Every language, in the order the controls page offers them.
inline constexpr Language LANGUAGES[] = {Language::German, Language::English};

/// "de" or "en": the value of `ui.language` that names the language.
std::string_view languageCode(Language language);
/// The language a `ui.language` value names ("de", "en", any case, trimmed), or nothing.
std::optional<Language> languageFromCode(std::string_view code);
/// The language's own name ("Deutsch", "English"), as the controls page lists it.
std::string_view languageName(Language language);

/// One id per player-facing text. New texts go before Count, with a row in texts.cpp at the same place.
enum class TextId : uint16_t {
    // --- The menu bar ---
    MenuGame,
    MenuOptions,
    MenuHelp,
    ItemNewWorld,
    ItemLoadWorld,
    ItemSaveWorld,
    ItemWorlds,
    ItemQuit,
    ItemToggleFullscreen,
    ItemGraphicsSettings,
    ItemAudioSettings,
    ItemSettings,
    ItemControls,
    ItemAbout,

    // --- The menu's boxes ---
    NewWorldTitle,
    NewWorldQuestion,
    NewWorldDonePrefix,
    NewWorldDoneSuffix,
    ErrorTitle,
    NewWorldFailedPrefix,
    NewWorldNotAvailable,
    UnknownError,
    LoadWorldTitle,
    LoadWorldText,
    SavedTitle,
    SavedText,
    SaveFailedPrefix,
    SaveNotAvailable,
    GraphicsTitle,
    GraphicsText,
    GraphicsDistanceDefault,
    GraphicsDistance,
    AudioTitle,
    AudioText,
    ControlsTitle,
    ControlsText,
    AboutTitle,
    AboutText,
    ButtonOk,
    ButtonYes,
    ButtonNo,

    // --- Save failures (boxes and notices) ---
    MoveWorldFailed,
    ChunkFilesNotWritten,
    PlayerFileNotWritten,
    MobFileNotWritten,
    WorldFileNotWritten,
    SaveFailedTitle,
    QuitSaveFailedText,
    QuitSaveUnknownError,
    QuitNotSavedChunks,
    QuitNotSavedPlayer,
    QuitNotSavedMobs,
    QuitNotSavedWorldInfo,
    SaveFailedNotice,
    SaveFailedNoticeUnknown,

    // --- The inventory screen ---
    InventoryTitle,
    InventoryBackpack,
    InventoryHotbar,
    InventoryHelp,
    InventoryClearStack,
    InventoryClose,
    InventoryPalette,
    InventorySlotTooltip,
    UnknownBlock,

    // --- The debug overlay ---
    OverlayFps,
    OverlayPosition,
    OverlayView,
    OverlayFlight,
    OverlayOn,
    OverlayOff,
    OverlayChunks,
    OverlayMeshes,
    OverlayLastTick,
    OverlayDroppedTicks,
    OverlayWorldFromHost,
    OverlayWorld,
    OverlayNoMobs,
    OverlayMobs,
    CompassEast,
    CompassWest,
    CompassNorth,
    CompassSouth,

    // --- The settings screen ---
    SettingsTitle,
    SettingsPageGraphics,
    SettingsPageAudio,
    SettingsPageControls,
    SettingViewDistance,
    SettingFieldOfView,
    SettingFullscreen,
    SettingVsync,
    SettingFog,
    SettingVolume,
    SettingMouseSensitivity,
    SettingInvertMouse,
    SettingLanguage,
    SettingTestSound,
    SettingsKeysHeading,
    SettingsClose,
    SettingSetByEnvironment,
    SettingFromEnvironment,
    SettingRefused,
    SettingRefusedRange,
    SettingRefusedBelow,
    SettingsWritten,
    SettingsNotWritten,

    // --- The loading screen ---
    LoadingTitle,
    LoadingProgress,
    LoadingReading,
    LoadingGenerating,
    LoadingLighting,
    LoadingMeshing,
    LoadingFailedTitle,
    LoadingFailedHint,

    // --- Why a host turned a joiner away (session::Refusal, in its order) ---
    RefusedOther,
    RefusedVersion,
    RefusedPassphrase,
    RefusedNameTaken,
    RefusedNameInvalid,
    RefusedBanned,
    RefusedNotAllowed,
    RefusedFull,
    RefusedIdTaken,
    RefusedBusy,
    RefusedTimedOut,

    Count
};

inline constexpr size_t TEXT_COUNT = size_t(TextId::Count);

/// One row of the table: a stable key (for messages and tests) and the text in each language.
struct TextRow {
    TextId id;
    std::string_view key;
    std::string_view german;
    std::string_view english;
};

/// Every row, in the order of TextId.
std::span<const TextRow> textTable();

/// The text `id` in `language` (UTF-8). Every text is a whole literal, so data() ends in a zero byte.
std::string_view text(Language language, TextId id);

/// Block names of the block table in both languages.
struct BlockNameRow {
    std::string_view tableName; ///< the name in the block table ("oak_log")
    std::string_view german;
    std::string_view english;
};

std::span<const BlockNameRow> blockNameTable();

/// The name a player sees for the block the table calls `tableName`; the table name itself when the
/// block has none (a table test keeps every built-in block named).
std::string blockDisplayName(Language language, std::string_view tableName);

} // namespace utils
