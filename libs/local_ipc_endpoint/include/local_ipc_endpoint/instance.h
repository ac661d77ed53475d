#pragma once

#include "local_ipc_endpoint/peer_credentials.h"

#include <chrono>
#include <string>

namespace local_ipc_endpoint {

// True when the instance named by the pid file beside socket_path is alive,
// runs the same program as this process, and answers on the socket as an
// allowed user within timeout.
bool another_instance_serving(const std::string& socket_path, const PeerPolicy& policy,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

} // namespace local_ipc_endpoint
