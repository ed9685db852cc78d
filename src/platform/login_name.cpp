// The login name: on Windows the account name the system keeps (UTF-16, turned into UTF-8); elsewhere
// getlogin where POSIX provides it; then the environment (USER, LOGNAME, USERNAME); last, on POSIX, the
// user database's name for the process's user (a game started without a login session, by a service
// or a test runner, has no login record and maybe no such variables).
#include "platform/login_name.h"

#include <optional>
#include <string>

#include "utils/utf8_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>

#include <vector>
#endif

namespace platform {

namespace {

#ifdef _WIN32
// The environment's narrow copy of the name is in the ANSI code page, which turns letters outside it
// into question marks: the wide form is the name as it is.
std::string windowsUserName() {
    DWORD size = 0;
    ::GetUserNameW(nullptr, &size); // fails, giving the size with the terminating null
    if (size <= 1) return {};
    std::wstring wide(size, L'\0');
    if (!::GetUserNameW(wide.data(), &size) || size <= 1) return {};
    wide.resize(size - 1);
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string utf8(size_t(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}
#endif

} // namespace

std::string loginName() {
#ifdef _WIN32
    if (std::string name = windowsUserName(); !name.empty()) return name;
#else
    if (const char* login = ::getlogin(); login && *login) return login;
#endif
    for (const char* variable : {"USER", "LOGNAME", "USERNAME"})
        if (std::optional<std::string> value = utils::environmentVariable(variable); value && !value->empty())
            return *value;
#ifndef _WIN32
    // The reentrant form: another thread may read the database meanwhile.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return found->pw_name;
#endif
    return {};
}

} // namespace platform
