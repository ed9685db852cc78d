// The settings pages' fields and the edits a player makes on them: which keys each page shows, which
// values are refused (outside the declared range, or set by an environment variable), and the
// settings file's text once the accepted edits are written into it. No window. Main thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "utils/settings.h"
#include "utils/texts.h"

namespace game {

enum class SettingsPage : uint8_t { Graphics, Audio, Controls };

/// One field of a page: the key it edits and its label in the text table. The kind and range come
/// from the key's declaration (utils::findSettingDeclaration), where the game reads it.
struct SettingsField {
    const char* key;
    utils::TextId label;
    SettingsPage page;
};

/// Every field, page by page, in the order the pages show them.
std::span<const SettingsField> settingsFields();

/// The edits of one visit to the settings screen.
class SettingsEdit {
  public:
    /// Checks `value` for `key` against `settings` and the declaration: a key set by its environment
    /// variable, a value outside the declared range and an unknown language are refused with the
    /// reason in `language`; an accepted value is recorded (and replaces an earlier edit of the key).
    std::optional<std::string> change(const utils::Settings& settings, const std::string& key,
                                      const std::string& value, utils::Language language);
    /// The accepted edits, in the order their keys were first changed.
    const std::vector<std::pair<std::string, std::string>>& changes() const { return edits; }
    bool empty() const { return edits.empty(); }
    /// The settings file's text with the edits written in (utils::rewriteSettingsText).
    std::string applyTo(const std::string& fileText) const {
        return utils::rewriteSettingsText(fileText, edits);
    }
    void clear() { edits.clear(); }

  private:
    std::vector<std::pair<std::string, std::string>> edits;
};

} // namespace game
