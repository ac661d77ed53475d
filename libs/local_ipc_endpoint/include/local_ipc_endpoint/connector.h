#pragma once

#include "local_ipc_endpoint/peer_credentials.h"
#include "local_ipc_endpoint/unique_fd.h"
#include "vesk_common/result.h"

#include <chrono>
#include <string>

namespace local_ipc_endpoint {

// Connects to the local socket at path within timeout and checks that the
// server runs as an allowed user (PeerPolicy::server_allowed). The returned
// descriptor is non-blocking and close-on-exec. A server that keeps its
// backlog full until the deadline gives "deadline has elapsed".
vesk_common::Result<UniqueFd> connect_local(const std::string& path,
                                            std::chrono::milliseconds timeout,
                                            const PeerPolicy& policy = {});

// The same for the socket of a postfix in the application's IPC folder.
vesk_common::Result<UniqueFd> ipc_connect(std::string_view app_name, std::string_view postfix,
                                          std::chrono::milliseconds timeout,
                                          const PeerPolicy& policy = {});

// Removes the socket file at path when it is a socket owned by our user or
// the console user; anything else there is left alone. True when removed.
bool remove_socket_if_owned(const std::string& path, const PeerPolicy& policy = {});

} // namespace local_ipc_endpoint
