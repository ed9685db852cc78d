// UTF-8 text at the edges of the system: file paths from UTF-8 names and back, and environment
// variables read as UTF-8. On Windows a narrow path or getenv goes through the ANSI code page, which
// mangles names beyond it; these go through the wide forms there. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace utils {

/// The path named by UTF-8 text (on Windows converted to the system's UTF-16, never through the
/// ANSI code page).
inline std::filesystem::path utf8Path(std::string_view utf8) {
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

/// A path as UTF-8 text.
inline std::string utf8Text(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

/// The environment variable `name` as UTF-8; nothing when it is not set.
std::optional<std::string> environmentVariable(const char* name);

} // namespace utils
