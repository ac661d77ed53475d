#pragma once

#include "dispatch.h"

namespace core::peers {

// The stored, favourite and discovered peers, online queries, and the
// switches of a custom client build.
void registerHandlers(Handlers& handlers);

} // namespace core::peers
