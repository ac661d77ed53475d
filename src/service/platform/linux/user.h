#pragma once

#include <string>

namespace service {

// The login name of the process's effective user, "Unknown" when it cannot
// be read or is not UTF-8.
std::string get_username();

} // namespace service
