// Settings: a plain "key = value" file (quaderra.conf in the working directory), every key optional,
// overridden by QUADERRA_<KEY> environment variables (upper case, dots as underscores).
// Read once on the main thread at start-up. Values are never logged: one of them is a password.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace utils {

class Settings {
public:
    /// Looks an environment variable up; returns null when unset. Replaceable for tests.
    using EnvLookup = std::function<const char*(const char* name)>;

    Settings() = default;

    /// Parses `text` (the file's contents; `source` names it in messages) and applies the environment.
    static Settings parse(const std::string& text, const std::string& source, const EnvLookup& env);
    /// Reads `path` if it exists (a missing file is not an error) and applies the process environment.
    static Settings load(const std::string& path = "quaderra.conf");

    /// The environment variable that overrides `key`: "db.host" -> "QUADERRA_DB_HOST".
    static std::string envName(const std::string& key);

    std::optional<std::string> get(const std::string& key) const;
    std::string getString(const std::string& key, const std::string& fallback = "") const;
    /// Integer value; a value that is not an integer in range is reported and the fallback used.
    int64_t getInt(const std::string& key, int64_t fallback, int64_t min = INT64_MIN, int64_t max = INT64_MAX) const;
    /// true/false, yes/no, on/off, 1/0; anything else is reported and the fallback used.
    bool getBool(const std::string& key, bool fallback) const;

    void set(const std::string& key, const std::string& value) { values[key] = value; }

    /// Problems found while reading (line numbers, never values); also logged as warnings.
    const std::vector<std::string>& problems() const { return messages; }

private:
    void report(std::string message) const;

    std::map<std::string, std::string> values;
    std::vector<std::string> fileKeys; // keys seen in the file, for environment overrides
    mutable std::vector<std::string> messages;
};

} // namespace utils
