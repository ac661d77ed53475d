#pragma once

#include "vesk_common/result.h"

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace local_ipc_endpoint {

// The effective user id of the process at the other end of a connected
// local socket.
vesk_common::Result<uid_t> peer_uid(int socket_fd);

inline constexpr const char* default_seat_file = "/run/systemd/seats/seat0";

// The user of the active session on the console seat, read from the login
// manager's seat file (ACTIVE_UID=...). None when the file or the key is
// missing: then nobody counts as logged in at the console.
std::optional<uid_t> read_console_uid(const std::string& seat_file = default_seat_file);

// Who may talk to whom. Tests replace the console lookup.
struct PeerPolicy {
    uid_t own_uid = ::geteuid();
    std::function<std::optional<uid_t>()> console_uid = [] { return read_console_uid(); };

    // A client is served when it runs as our user or the console user.
    bool client_allowed(uid_t uid) const;
    // A server is trusted when it runs as our user, the console user or root.
    bool server_allowed(uid_t uid) const;
};

} // namespace local_ipc_endpoint
