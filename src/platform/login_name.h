// The name the player is logged in with, as the system reports it. Any thread.
#pragma once

#include <string>

namespace platform {

/// The login name of the process's user in UTF-8: the account name on Windows, the login record where
/// a POSIX system has one, else the USER, LOGNAME or USERNAME variable, else (POSIX) the user
/// database's name for the user id; empty when none is known.
std::string loginName();

} // namespace platform
