// Settings: a plain "key = value" file (quaderra.conf in the working directory), every key optional,
// overridden by QUADERRA_<KEY> environment variables (upper case, dots as underscores).
// Read once on the main thread at start-up. Values are never logged: one of them is a password.
//
// Every key the program reads is declared once, at namespace scope in the file that reads it, with
// its default and range; the declaration registers the key at static initialisation, and that list
// is what the environment can override and what an unknown key in the file is checked against:
//
//     const utils::IntSetting SAVE_INTERVAL{"save.interval_seconds", 30, 0, 24 * 60 * 60};
//     double interval = double(SAVE_INTERVAL.read(settings));
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace utils {

class Settings {
  public:
    /// Looks an environment variable up; returns null when unset. Replaceable for tests.
    using EnvLookup = std::function<const char*(const char* name)>;

    Settings() = default;

    /// Parses `text` (the file's contents; `source` names it in messages) and applies the environment
    /// to every declared key and every key of the file. A leading UTF-8 byte-order mark is skipped;
    /// a key that no declaration knows is reported once, naming the nearest declared key.
    static Settings parse(const std::string& text, const std::string& source, const EnvLookup& env);
    /// Reads `path` if it exists (a missing file is not an error; one that exists but cannot be read
    /// is reported once and the defaults are used) and applies the process environment.
    static Settings load(const std::string& path = "quaderra.conf");

    /// The environment variable that overrides `key`: "db.host" -> "QUADERRA_DB_HOST".
    static std::string envName(const std::string& key);

    std::optional<std::string> get(const std::string& key) const;
    std::string getString(const std::string& key, const std::string& fallback = "") const;
    /// Integer value; a value that is not an integer in range is reported and the fallback used.
    int64_t getInt(const std::string& key, int64_t fallback, int64_t min = INT64_MIN,
                   int64_t max = INT64_MAX) const;
    /// true/false, yes/no, on/off, 1/0; anything else is reported and the fallback used.
    bool getBool(const std::string& key, bool fallback) const;
    /// Decimal number in [min, below); anything else (trailing characters included) is reported and
    /// the fallback used.
    std::optional<double> getNumber(const std::string& key, std::optional<double> fallback, double min,
                                    double below) const;

    void set(const std::string& key, const std::string& value) { values[key] = value; }
    /// True when the value of `key` came from its environment variable (which wins over the file).
    bool fromEnvironment(const std::string& key) const { return environmentKeys.count(key) > 0; }

    /// Problems found while reading (line numbers and key names, never values); also logged as warnings.
    const std::vector<std::string>& problems() const { return messages; }

  private:
    void report(std::string message) const;

    std::map<std::string, std::string> values;
    std::set<std::string> environmentKeys;
    mutable std::vector<std::string> messages;
    bool quiet = false; // checkSettingValue's probe collects its reports without logging them

    friend std::optional<std::string> checkSettingValue(const std::string& key, const std::string& value);
};

/// What a declaration says about its key: its kind and, for numbers, its range.
struct SettingDeclaration {
    enum class Kind { Int, Bool, String, Number };
    std::string key;
    Kind kind = Kind::String;
    double low = 0, high = 0; ///< Int: [low, high]; Number: [low, high)
};

/// The declaration of `key`, or nothing when no declaration names it.
std::optional<SettingDeclaration> findSettingDeclaration(const std::string& key);
/// Why `value` is no valid value of the declared `key` (the words the reader would log), or nothing
/// when it is one. An undeclared key accepts nothing.
std::optional<std::string> checkSettingValue(const std::string& key, const std::string& value);

/// The settings file's text with `changes` (key, value) applied: the last line that sets a key (the one
/// that counts) gets the new value, its key and spacing kept; a key the text does not set is added at
/// the end. Every other line (comments, unknown keys, blank lines, earlier duplicates) and the line
/// endings stay byte for byte. Values are written trimmed, on one line.
std::string rewriteSettingsText(const std::string& text,
                                const std::vector<std::pair<std::string, std::string>>& changes);

/// Every key a setting declaration below has registered, in registration order, without repeats.
const std::vector<std::string>& declaredSettingKeys();
/// The declared key closest to `key` by edit distance (ties: the first declared); empty when none is.
std::string nearestDeclaredSettingKey(const std::string& key);

/// An integer setting in [min, max].
class IntSetting {
  public:
    IntSetting(const char* key, int64_t fallback, int64_t min, int64_t max);
    int64_t read(const Settings& settings) const { return settings.getInt(name, fallback, low, high); }
    const char* key() const { return name; }

  private:
    const char* name;
    int64_t fallback, low, high;
};

/// A boolean setting (true/false, yes/no, on/off, 1/0).
class BoolSetting {
  public:
    BoolSetting(const char* key, bool fallback);
    bool read(const Settings& settings) const { return settings.getBool(name, fallback); }
    const char* key() const { return name; }

  private:
    const char* name;
    bool fallback;
};

/// A text setting, used as written (trimmed).
class StringSetting {
  public:
    StringSetting(const char* key, std::string fallback = {});
    std::string read(const Settings& settings) const { return settings.getString(name, fallback); }
    const char* key() const { return name; }

  private:
    const char* name;
    std::string fallback;
};

/// A decimal setting in [min, below); an empty fallback means "unset" (read gives nullopt).
class NumberSetting {
  public:
    NumberSetting(const char* key, std::optional<double> fallback, double min, double below);
    std::optional<double> read(const Settings& settings) const {
        return settings.getNumber(name, fallback, low, high);
    }
    const char* key() const { return name; }

  private:
    const char* name;
    std::optional<double> fallback;
    double low, high; // [low, high)
};

} // namespace utils
