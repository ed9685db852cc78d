// The settings pages' edits: every field's key is declared, refusals (environment, range, language)
// name their reason in the player's language, and the written file keeps what it had.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "core/game/settings_edit.h"

namespace {

// The game declares these where it reads them; the same declarations here give the pages their ranges.
const utils::IntSetting VIEW_DISTANCE{"world.view_distance", 8, 2, 32};
const utils::IntSetting FIELD_OF_VIEW{"render.fov", 45, 30, 110};
const utils::BoolSetting FULLSCREEN{"render.fullscreen", false};
const utils::BoolSetting VSYNC{"render.vsync", true};
const utils::BoolSetting FOG{"render.fog", true};
// The refusal for a number reads "bis unter", up to but not including, so a limit a hair above 1
// leaves 1.0 itself allowed.
const utils::NumberSetting VOLUME{"audio.volume", 0.8, 0.0, 1.0000001};
const utils::NumberSetting MOUSE{"input.mouse_sensitivity", 0.1, 0.001, 10.0};
const utils::BoolSetting INVERT{"input.invert_mouse", false};
const utils::StringSetting LANGUAGE{"ui.language", "de"};

// Stands in for the process environment. The lookup hands out pointers into the map's strings, so
// the map is held by a shared pointer: copies of the lookup share it, and the pointers stay good
// while one copy lives.
utils::Settings::EnvLookup envFrom(std::map<std::string, std::string> vars) {
    auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
    return [shared](const char* name) -> const char* {
        auto it = shared->find(name);
        // Null means not set, as with getenv; a variable set to nothing would give "" instead.
        return it == shared->end() ? nullptr : it->second.c_str();
    };
}

TEST(SettingsEdit, EveryFieldIsOnAPageAndDeclared) {
    int perPage[3] = {0, 0, 0};
    for (const game::SettingsField& field : game::settingsFields()) {
        SCOPED_TRACE(field.key);
        EXPECT_TRUE(utils::findSettingDeclaration(field.key).has_value());
        // The page's enum value is the index, so a further page needs a larger array and a count
        // of its own below.
        ++perPage[int(field.page)];
    }
    EXPECT_EQ(perPage[0], 5); // view distance, field of view, full screen, vsync, fog
    EXPECT_EQ(perPage[1], 1); // volume
    EXPECT_EQ(perPage[2], 3); // mouse sensitivity, invert mouse, language
}

TEST(SettingsEdit, ConfRoundTripKeepsCommentsUnknownKeysAndTheEnvironmentsValue) {
    const std::string file = "# Quaderra\n"
                             "world.view_distance = 4\n"
                             "my.own.key = stays\n"
                             "\n"
                             "; fov below is overridden by the environment\n"
                             "render.fov = 50\n";
    // The environment's 70 wins over the file's 50, so an edit of render.fov has to be refused.
    const utils::Settings settings =
        utils::Settings::parse(file, "quaderra.conf", envFrom({{"QUADERRA_RENDER_FOV", "70"}}));
    game::SettingsEdit edit;
    using utils::Language;
    // The rows share one edit and run in order: 12 is accepted first, and the refused 33, 1 and
    // "ten" after it must leave that 12 in place.
    const struct {
        const char* key;
        const char* value;
        bool accepted;
        const char* reasonHas; // a part of the German refusal
    } cases[] = {
        {"world.view_distance", "12", true, ""},
        {"world.view_distance", "33", false, "im Bereich 2 bis 32"},
        {"world.view_distance", "1", false, "im Bereich 2 bis 32"},
        {"world.view_distance", "ten", false, "im Bereich 2 bis 32"},
        {"render.fov", "80", false, "QUADERRA_RENDER_FOV"},
        {"audio.volume", "1.5", false, "bis unter"},
        {"audio.volume", "0.5", true, ""},
        {"render.fog", "off", true, ""},
        {"render.fog", "sometimes", false, "render.fog"},
        {"ui.language", "fr", false, "ui.language"},
        {"ui.language", "en", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        // An empty optional means the change was taken; otherwise it holds the reason to show the
        // player.
        const std::optional<std::string> refused = edit.change(settings, c.key, c.value, Language::German);
        EXPECT_EQ(!refused, c.accepted);
        if (refused) {
            EXPECT_NE(refused->find(c.reasonHas), std::string::npos) << *refused;
        }
    }
    // The same refusal in English, from the English table.
    const std::optional<std::string> english =
        edit.change(settings, "world.view_distance", "99", Language::English);
    // Stops here when nothing was refused, as the next line dereferences the optional.
    ASSERT_TRUE(english);
    EXPECT_NE(english->find("not between 2 and 32"), std::string::npos) << *english;

    // The four accepted rows: view distance 12, volume 0.5, fog off and language en. Refused
    // values leave no entry.
    ASSERT_EQ(edit.changes().size(), 4u);
    // A key already in the file gets its new value on its own line, and keys it lacked are
    // appended. render.fov stays 50: neither the environment's 70 nor the refused 80 may reach the
    // file.
    EXPECT_EQ(edit.applyTo(file), "# Quaderra\n"
                                  "world.view_distance = 12\n"
                                  "my.own.key = stays\n"
                                  "\n"
                                  "; fov below is overridden by the environment\n"
                                  "render.fov = 50\n"
                                  "audio.volume = 0.5\n"
                                  "render.fog = off\n"
                                  "ui.language = en\n");
}

} // namespace
