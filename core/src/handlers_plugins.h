#pragma once

#include "dispatch.h"

namespace core::plugins {

// Plugins as data: a signed index lists them, a package is a JSON manifest
// (the controls per location, option defaults, home-tab entries) checked
// against the index's SHA-256 before it is kept. Nothing of a plugin runs.
void registerHandlers(Handlers& handlers);

} // namespace core::plugins
