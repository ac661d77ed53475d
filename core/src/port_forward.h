#pragma once

#include "dispatch.h"

#include <string>

namespace core::tunnels {

// The tunnels of a port-forward session: a local port on 127.0.0.1 only (a
// way into the peer's network is not offered to other machines) whose every
// connection is relayed to the host and port, as the peer would reach them.
// Each tunnel is stored in the peer's record ("port_forwards").
void registerHandlers(Handlers& handlers);

// A closing session stops its tunnels; the peer's record keeps them.
void sessionClosing(const std::string& sessionId);

} // namespace core::tunnels
