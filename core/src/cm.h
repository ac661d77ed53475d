#pragma once

#include "dispatch.h"

namespace core::cm {

// The connection manager's side of the stand-in: a registry of incoming
// clients, fed by the `cm.script` answers that `cm_init` starts playing on
// the global event stream, and the cm_* functions that read and change it.
void registerHandlers(Handlers& handlers);

} // namespace core::cm
