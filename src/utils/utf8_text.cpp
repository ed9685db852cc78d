// Environment variables as UTF-8 (the wide environment on Windows). Any thread; reads only.
#include "utils/utf8_text.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace utils {

#ifdef _WIN32
std::optional<std::string> environmentVariable(const char* name) {
    std::wstring wideName;
    for (const char* c = name; *c; ++c) wideName += wchar_t(static_cast<unsigned char>(*c)); // ASCII names
    const wchar_t* value = ::_wgetenv(wideName.c_str());
    if (!value) return std::nullopt;
    // The -1 length makes the count include the closing zero: "abc" gives 4.
    int length = ::WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    // 1 is a set but empty value and 0 a failed conversion; both return an empty string, not
    // nullopt.
    if (length <= 1) return std::string();
    std::string text(size_t(length - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, value, -1, text.data(), length, nullptr, nullptr);
    return text;
}
#else
std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    // Copied because a later change to the environment may overwrite or invalidate getenv's
    // buffer.
    return std::string(value);
}
#endif

} // namespace utils
