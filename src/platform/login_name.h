// The name the player is logged in with, as the system reports it. Any thread.
#pragma once

#include <string>

namespace platform {

/// The login name of the process's user: the login record where the system has one, else the USER,
/// LOGNAME or USERNAME variable; empty when none is known.
std::string loginName();

} // namespace platform
