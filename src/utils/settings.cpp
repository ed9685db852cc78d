// Settings: the declared-key list, parsing the key = value file and the environment overrides.
// Declarations register at static initialisation; everything else runs on the main thread at start-up.
#include "utils/settings.h"

#include "utils/log_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

#include "utils/utf8_text.h"

namespace utils {

namespace {
// Cuts whitespace from both ends only; spaces inside the text stay. Because isspace counts '\r', a
// line from a "\r\n" file loses its carriage return here. Text of nothing but whitespace gives an
// empty string: b runs up to e and the second loop has nothing to do.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Expects a key already trimmed. A blank inside it makes it invalid, so "view distance = 8" is
// reported as a malformed line, not as an unknown key.
bool validKey(const std::string& key) {
    if (key.empty()) return false;
    for (char c : key) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '.' || c == '_' || c == '-')) return false;
    }
    return true;
}

// A function-local static: declarations in other files' static initialisers may run before this
// file's own, and each finds the list constructed.
std::vector<std::string>& keyList() {
    static std::vector<std::string> keys;
    return keys;
}

// Filled by declare() together with keyList(), so both lists hold the same keys in the same order.
// It is a function-local static for the same reason.
std::vector<SettingDeclaration>& declarationList() {
    static std::vector<SettingDeclaration> declarations;
    return declarations;
}

// Hands back the caller's own pointer, which the setting object keeps as its name, so the key must
// outlive that object, as a string literal does. The first declaration of a key fixes its kind and
// range in the list; a second one with the same key adds nothing there, though its object still
// reads with its own range.
const char* declare(const char* key, SettingDeclaration::Kind kind = SettingDeclaration::Kind::String,
                    double low = 0, double high = 0) {
    std::vector<std::string>& keys = keyList();
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
        keys.emplace_back(key);
        declarationList().push_back({key, kind, low, high});
    }
    return key;
}

// Levenshtein distance in bytes, kept in one row instead of a full table: after round i, row[j] is
// the distance from the first i bytes of `a` to the first j bytes of `b`. For "ab" and "b" the row
// starts as 0 1, becomes 1 1 after 'a' and 2 1 after 'b', so the result is 1.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] must be saved before it is overwritten: it is the diagonal neighbour
            // of the next column.
            size_t above = row[j];
            // The cheapest of three steps: drop a byte of `a`, insert a byte of `b`, or replace
            // one by the other, which costs nothing when they are equal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

constexpr const char* UTF8_BOM = "\xEF\xBB\xBF";
// parse() allows twice this length, so an unknown key of up to 128 bytes still gets a suggestion.
constexpr size_t MAX_SUGGESTED_KEY_BYTES = 64;
} // namespace

const std::vector<std::string>& declaredSettingKeys() {
    return keyList();
}

// There is no upper limit on the distance: as soon as one key is declared, even a wholly unrelated
// `key` gets an answer.
std::string nearestDeclaredSettingKey(const std::string& key) {
    std::string best;
    size_t bestDistance = SIZE_MAX;
    for (const std::string& known : keyList()) {
        size_t distance = editDistance(key, known);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = known;
        }
    }
    return best;
}

// The declaration holds the bounds as doubles, exact up to 2^53 in magnitude, while read() checks
// against the int64_t members.
IntSetting::IntSetting(const char* key, int64_t fallbackValue, int64_t min, int64_t max)
    : name(declare(key, SettingDeclaration::Kind::Int, double(min), double(max))), fallback(fallbackValue),
      low(min), high(max) {}

BoolSetting::BoolSetting(const char* key, bool fallbackValue)
    : name(declare(key, SettingDeclaration::Kind::Bool)), fallback(fallbackValue) {}

StringSetting::StringSetting(const char* key, std::string fallbackValue)
    : name(declare(key)), fallback(std::move(fallbackValue)) {}

NumberSetting::NumberSetting(const char* key, std::optional<double> fallbackValue, double min, double below)
    : name(declare(key, SettingDeclaration::Kind::Number, min, below)), fallback(fallbackValue), low(min),
      high(below) {}

// Different keys can share a variable, because '.', '-' and '_' all end up as '_' and case is
// lost: "a.b" and "a-b" both give QUADERRA_A_B.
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

// Const so that the const getters can call it; `messages` is mutable for that. The message is
// logged before it is moved into the list, since it may be empty afterwards.
void Settings::report(std::string message) const {
    if (!quiet) spdlog::warn("{}", message);
    messages.push_back(std::move(message));
}

Settings Settings::parse(const std::string& fileText, const std::string& source, const EnvLookup& env) {
    Settings settings;
    std::string_view text(fileText);
    // Left in place, the mark would become part of the first line's content: a key there would
    // fail validKey, and a comment there would no longer start with '#'.
    if (text.substr(0, 3) == UTF8_BOM) text.remove_prefix(3);
    std::istringstream in{std::string(text)};
    std::string line;
    int lineNumber = 0;
    std::vector<std::string> fileKeys;
    const std::vector<std::string>& known = keyList();
    while (std::getline(in, line)) {
        ++lineNumber;
        std::string content = trim(line);
        // Comments count only at the start of a line. In "a = 5 # five" the value is "5 # five".
        if (content.empty() || content[0] == '#' || content[0] == ';') continue;
        // The first '=' splits the line, so a value may contain more of them: "a = b=c" sets "a"
        // to "b=c".
        size_t eq = content.find('=');
        std::string key = eq == std::string::npos ? std::string() : trim(content.substr(0, eq));
        if (eq == std::string::npos || !validKey(key)) {
            // Only the place is named, not the line's content, because a malformed line may still
            // hold a value that must not be logged.
            settings.report(source + ":" + std::to_string(lineNumber) +
                            ": malformed line ignored (expected key = value)");
            continue;
        }
        if (std::find(known.begin(), known.end(), key) == known.end() &&
            std::find(fileKeys.begin(), fileKeys.end(), key) == fileKeys.end()) {
            // A key far longer than any declared one is no misspelling of one (and its edit distance
            // would cost its length times every key); it is shown cut, like every outside value.
            std::string nearest =
                key.size() <= 2 * MAX_SUGGESTED_KEY_BYTES ? nearestDeclaredSettingKey(key) : "";
            settings.report(source + ":" + std::to_string(lineNumber) + ": unknown setting " +
                            clipForLog(key) +
                            (nearest.empty() ? std::string() : " (nearest known setting: " + nearest + ")"));
        }
        // Stored unchecked, even for an unknown key; kind and range are tested when a getter reads
        // it. A later line with the same key overwrites the earlier one.
        settings.values[key] = trim(content.substr(eq + 1));
        fileKeys.push_back(key);
    }
    if (env) {
        auto apply = [&](const std::string& key) {
            // Null leaves the file's value alone. A variable that is set but empty is not null and
            // overrides it with an empty value.
            if (const char* value = env(envName(key).c_str())) {
                settings.values[key] = trim(value);
                settings.environmentKeys.insert(key);
            }
        };
        for (const std::string& key : known) apply(key);
        // Covers keys that are in the file but not declared. Keys in both lists are simply looked
        // up a second time.
        for (const std::string& key : fileKeys) apply(key);
    }
    return settings;
}

Settings Settings::load(const std::string& path) {
    std::string text;
    std::string unreadable;
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // A missing file leaves `unreadable` empty, whether it shows as this error code or as a status
    // that does not exist; parsing then runs on empty text.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        unreadable = ec.message();
    } else if (!ec && std::filesystem::exists(status)) {
        // Only a regular file is opened: a FIFO would block start-up until someone writes to it.
        if (!std::filesystem::is_regular_file(status)) {
            unreadable = "not a regular file";
        } else {
            std::ifstream file(path, std::ios::binary);
            if (!file) {
                unreadable = std::strerror(errno);
            } else {
                std::ostringstream buffer;
                buffer << file.rdbuf();
                text = buffer.str();
            }
        }
    }
    // Values as UTF-8 (on Windows from the wide environment); each kept until parsing is done.
    std::deque<std::string> environment;
    Settings settings = parse(text, path, [&environment](const char* name) -> const char* {
        std::optional<std::string> value = environmentVariable(name);
        if (!value) return nullptr;
        // A deque keeps its elements in place while it grows, so pointers handed out earlier stay
        // valid; in a vector, growth would move the strings.
        return environment.emplace_back(std::move(*value)).c_str();
    });
    if (!unreadable.empty())
        settings.report("Settings file " + path + " could not be read (" + unreadable +
                        "); using the defaults and the environment");
    return settings;
}

std::optional<std::string> Settings::get(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

// The fallback stands in for an unset key only; a key set to nothing gives an empty string.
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
        // `used` counts the characters read, so "30s" (2 of 3) is refused. Text without a number,
        // or one too large for long long, makes stoll throw and ends in the same report.
        if (used == value->size() && parsed >= min && parsed <= max) return parsed;
    } catch (const std::exception&) {
    }
    // Runs on each read of a bad value, so repeated reads add repeated messages.
    report("setting " + key + ": not an integer in " + std::to_string(min) + ".." + std::to_string(max) +
           ", using " + std::to_string(fallback));
    return fallback;
}

std::optional<double> Settings::getNumber(const std::string& key, std::optional<double> fallback, double min,
                                          double below) const {
    auto value = get(key);
    if (!value) return fallback;
    const char* begin = value->c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so a leftover value would make a
    // good number look bad.
    errno = 0;
    double parsed = std::strtod(begin, &end);
    bool whole = !value->empty() && end == begin + value->size() && errno == 0;
    // "inf" and "nan" are read whole without an error; isfinite turns them away.
    if (whole && std::isfinite(parsed) && parsed >= min && parsed < below) return parsed;
    report(fmt::format("setting {}: not a number from {} to below {}, using {}", key, min, below,
                       fallback ? fmt::format("{}", *fallback) : std::string("none")));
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

std::optional<SettingDeclaration> findSettingDeclaration(const std::string& key) {
    for (const SettingDeclaration& declaration : declarationList())
        if (declaration.key == key) return declaration;
    return std::nullopt;
}

std::optional<std::string> checkSettingValue(const std::string& key, const std::string& value) {
    const std::optional<SettingDeclaration> declaration = findSettingDeclaration(key);
    if (!declaration) return "unknown setting " + clipForLog(key);
    // Tested before trimming, so even a trailing line break is refused. Written to the file, a
    // break would turn the rest of the value into a line of its own.
    if (value.find_first_of("\r\n") != std::string::npos) return "setting " + key + ": one line only";
    // The reader's own checks decide, so the screen refuses exactly what a start would refuse. Its
    // reports are collected here, not logged.
    Settings probe;
    probe.set(key, trim(value));
    probe.quiet = true;
    switch (declaration->kind) {
    case SettingDeclaration::Kind::Int:
        // The fallback and the result do not matter here; only whether the getter leaves a report
        // does.
        probe.getInt(key, 0, int64_t(declaration->low), int64_t(declaration->high));
        break;
    case SettingDeclaration::Kind::Number:
        probe.getNumber(key, std::nullopt, declaration->low, declaration->high);
        break;
    case SettingDeclaration::Kind::Bool:
        probe.getBool(key, false);
        break;
    case SettingDeclaration::Kind::String:
        break;
    }
    if (probe.messages.empty()) return std::nullopt;
    return probe.messages.front();
}

std::string rewriteSettingsText(const std::string& text,
                                const std::vector<std::pair<std::string, std::string>>& changes) {
    // Lines with their endings, so "\r\n" files stay "\r\n" files.
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    // A single "\r\n" anywhere in the text is enough for added lines to end that way too.
    const std::string newline = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    // The key a line sets, as the parser reads it (a byte-order mark before the first line skipped).
    auto keyOf = [](std::string_view line, bool first) -> std::string {
        if (first && line.substr(0, 3) == UTF8_BOM) line.remove_prefix(3);
        std::string content = trim(std::string(line));
        // An empty result means the line sets nothing, so the keys in `changes` must not be empty
        // themselves.
        if (content.empty() || content[0] == '#' || content[0] == ';') return {};
        const size_t eq = content.find('=');
        return eq == std::string::npos ? std::string() : trim(content.substr(0, eq));
    };
    std::vector<std::string> appended;
    for (const auto& [key, rawValue] : changes) {
        const std::string value = trim(rawValue);
        size_t found = lines.size();
        // The search goes on after a match because parse() lets the last line win; changing an
        // earlier duplicate would have no effect.
        for (size_t i = 0; i < lines.size(); ++i)
            if (keyOf(lines[i], i == 0) == key) found = i;
        if (found == lines.size()) {
            appended.push_back(key + " = " + value);
            continue;
        }
        std::string& line = lines[found];
        size_t ending = line.size();
        while (ending > 0 && (line[ending - 1] == '\n' || line[ending - 1] == '\r')) --ending;
        // For "audio.volume = 0.8\r\n" and the value 0.5, valueStart goes from 14 to 15 and
        // `ending` is 18, so only "0.8" is replaced. Blanks or a '#' remark after the old value
        // belong to it and go as well.
        size_t valueStart = line.find('=') + 1;
        while (valueStart < ending && (line[valueStart] == ' ' || line[valueStart] == '\t')) ++valueStart;
        line = line.substr(0, valueStart) + value + line.substr(ending);
    }
    std::string out;
    for (const std::string& line : lines) out += line;
    // Without this, the first added key would be glued to a last line that has no line feed.
    if (!appended.empty() && !out.empty() && out.back() != '\n') out += newline;
    for (const std::string& line : appended) out += line + newline;
    return out;
}

} // namespace utils
