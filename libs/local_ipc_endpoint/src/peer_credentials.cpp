/*
 * Decides by user id who may use a connection. The kernel reports the uid at the other end of a
 * socket, a seat file can yield the console user's uid, and PeerPolicy compares the two. The rule
 * for servers is the rule for clients with root added.
 */
#include "local_ipc_endpoint/peer_credentials.h"

#include "local_ipc_endpoint/errors.h"

#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <fstream>

namespace local_ipc_endpoint {

vesk_common::Result<uid_t> peer_uid(int socket_fd)
{
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        return os_error(errno, "cannot read peer credentials");
    }
    if (len != sizeof(cred)) {
        return vesk_common::Error{vesk_common::ErrorKind::Other, "short peer credentials"};
    }
    return cred.uid;
}

std::optional<uid_t> read_console_uid(const std::string& seat_file)
{
    std::ifstream in(seat_file);
    std::string line;
    constexpr std::string_view key = "ACTIVE_UID=";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0) {
            continue;
        }
        std::string_view value = std::string_view(line).substr(key.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
            value.remove_suffix(1);
        }
        uid_t uid = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), uid);
        // The first line with the key settles the result: "ACTIVE_UID=1000 " gives 1000, but
        // "ACTIVE_UID=10x" gives nothing, even if a good line follows.
        if (ec != std::errc() || end != value.data() + value.size() || value.empty()) {
            return std::nullopt;
        }
        return uid;
    }
    return std::nullopt;
}

bool PeerPolicy::client_allowed(uid_t uid) const
{
    if (uid == own_uid) {
        return true;
    }
    // Asked anew on each call, so no console uid is remembered here; an unset callback means there
    // is no console user.
    const auto console = console_uid ? console_uid() : std::nullopt;
    return console && *console == uid;
}

bool PeerPolicy::server_allowed(uid_t uid) const
{
    return uid == 0 || client_allowed(uid);
}

} // namespace local_ipc_endpoint
