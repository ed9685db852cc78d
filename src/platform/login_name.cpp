// The login name: getlogin where POSIX provides it, then the environment (USERNAME on Windows).
#include "platform/login_name.h"

#include <cstdlib>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace platform {

std::string loginName() {
#ifndef _WIN32
    if (const char* login = ::getlogin(); login && *login) return login;
#endif
    for (const char* variable : {"USER", "LOGNAME", "USERNAME"})
        if (const char* value = std::getenv(variable); value && *value) return value;
    return {};
}

} // namespace platform
