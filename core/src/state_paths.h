#pragma once

#include <filesystem>
#include <string>

namespace core {

// HOME as it is now; tests move it between cases, so it is read every time.
std::string currentHome();

} // namespace core
