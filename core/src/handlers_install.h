#pragma once

#include "dispatch.h"

#include <string>

namespace core::install {

// The install page: the offered folder and options, and the installation
// itself, which makes the folder, writes the menu and desktop entries asked
// for and remembers that the application is installed.
void registerHandlers(Handlers& handlers);

// Whether an installation was recorded in this HOME.
bool installed();

} // namespace core::install
