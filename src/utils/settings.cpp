// Settings: parsing the key = value file and the environment overrides.
// Main thread at start-up.
#include "utils/settings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

namespace utils {

namespace {
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool validKey(const std::string& key) {
    if (key.empty()) return false;
    for (char c : key) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '.' || c == '_' || c == '-')) return false;
    }
    return true;
}

// Every key the engine reads; the environment can override these even when the file lacks them.
const char* const KNOWN_KEYS[] = {"db.host",          "db.user",           "db.name",
                                  "db.password",      "server.enabled",    "server.bind",
                                  "server.port",      "net.max_frame_bytes", "net.max_pending_bytes",
                                  "net.max_clients",  "save.interval_seconds"};
} // namespace

std::string Settings::envName(const std::string& key) {
    std::string name = "QUADERRA_";
    for (char c : key) {
        if (c == '.' || c == '-')
            name += '_';
        else
            name += char(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

void Settings::report(std::string message) const {
    spdlog::warn("{}", message);
    messages.push_back(std::move(message));
}

Settings Settings::parse(const std::string& text, const std::string& source, const EnvLookup& env) {
    Settings settings;
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        std::string content = trim(line);
        if (content.empty() || content[0] == '#' || content[0] == ';') continue;
        size_t eq = content.find('=');
        std::string key = eq == std::string::npos ? std::string() : trim(content.substr(0, eq));
        if (eq == std::string::npos || !validKey(key)) {
            settings.report(source + ":" + std::to_string(lineNumber) +
                            ": malformed line ignored (expected key = value)");
            continue;
        }
        settings.values[key] = trim(content.substr(eq + 1));
        settings.fileKeys.push_back(key);
    }
    if (env) {
        auto apply = [&](const std::string& key) {
            if (const char* value = env(envName(key).c_str())) settings.values[key] = value;
        };
        for (const char* key : KNOWN_KEYS) apply(key);
        for (const std::string& key : settings.fileKeys) apply(key);
    }
    return settings;
}

Settings Settings::load(const std::string& path) {
    std::string text;
    std::ifstream file(path, std::ios::binary);
    if (file) {
        std::ostringstream buffer;
        buffer << file.rdbuf();
        text = buffer.str();
    }
    return parse(text, path, [](const char* name) -> const char* { return std::getenv(name); });
}

std::optional<std::string> Settings::get(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

std::string Settings::getString(const std::string& key, const std::string& fallback) const {
    auto value = get(key);
    return value ? *value : fallback;
}

int64_t Settings::getInt(const std::string& key, int64_t fallback, int64_t min, int64_t max) const {
    auto value = get(key);
    if (!value) return fallback;
    try {
        size_t used = 0;
        long long parsed = std::stoll(*value, &used, 10);
        if (used == value->size() && parsed >= min && parsed <= max) return parsed;
    } catch (const std::exception&) {
    }
    report("setting " + key + ": not an integer in " + std::to_string(min) + ".." + std::to_string(max) +
           ", using " + std::to_string(fallback));
    return fallback;
}

bool Settings::getBool(const std::string& key, bool fallback) const {
    auto value = get(key);
    if (!value) return fallback;
    std::string v;
    for (char c : *value) v += char(std::tolower(static_cast<unsigned char>(c)));
    if (v == "true" || v == "yes" || v == "on" || v == "1") return true;
    if (v == "false" || v == "no" || v == "off" || v == "0") return false;
    report("setting " + key + ": not a boolean, using " + (fallback ? "true" : "false"));
    return fallback;
}

} // namespace utils
