/*
 * Opens client connections to local sockets and removes leftover socket files. ipc_connect() turns
 * a postfix into a path and leaves the rest to connect_local(), which retries until a deadline and
 * checks the server's user before the caller gets the descriptor. Errors on the way close the
 * descriptor through UniqueFd.
 */
#include "local_ipc_endpoint/connector.h"

#include "local_ipc_endpoint/errors.h"
#include "local_ipc_endpoint/paths.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace local_ipc_endpoint {

using vesk_common::Error;
using vesk_common::ErrorKind;

namespace {

using Clock = std::chrono::steady_clock;

Error deadline_elapsed()
{
    return Error{ErrorKind::TimedOut, "deadline has elapsed"};
}

// Held at zero because poll() takes a negative timeout as waiting without end.
int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

} // namespace

vesk_common::Result<UniqueFd> connect_local(const std::string& path,
                                            std::chrono::milliseconds timeout,
                                            const PeerPolicy& policy)
{
    const auto deadline = Clock::now() + timeout;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte of sun_path stays free for the closing zero, which the zeroed struct supplies. A
    // zero byte inside the path would cut the name short or, in first place, select the abstract
    // namespace.
    if (path.empty() || path.size() >= sizeof(addr.sun_path) || path.find('\0') != std::string::npos) {
        return Error{ErrorKind::InvalidInput, "invalid socket path " + path};
    }
    std::memcpy(addr.sun_path, path.data(), path.size());

    // Each turn uses a fresh socket. The deadline is tested only after an attempt, so a zero
    // timeout still tries once.
    for (;;) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd) {
            return os_error(errno, "socket");
        }
        int rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
        int err = rc == 0 ? 0 : errno;
        if (err == EINPROGRESS) {
            pollfd p{fd.get(), POLLOUT, 0};
            const int ready = ::poll(&p, 1, remaining_ms(deadline));
            if (ready == 0) {
                return deadline_elapsed();
            }
            // Writable only means the connect has ended; SO_ERROR puts its result into err, zero
            // for success.
            socklen_t len = sizeof(err);
            if (ready < 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
                err = errno;
            }
        }
        if (err == EAGAIN) {
            // A local socket with a full backlog refuses a non-blocking
            // connect at once instead of queueing it: try again until the
            // deadline, as a blocking connect would have waited.
            if (Clock::now() >= deadline) {
                return deadline_elapsed();
            }
            ::poll(nullptr, 0, std::min(5, remaining_ms(deadline)));
            continue;
        }
        if (err != 0) {
            return os_error(err, "cannot connect to " + path);
        }
        auto uid = peer_uid(fd.get());
        if (!uid) {
            return uid.error();
        }
        // Checked before the descriptor is handed over, so the caller cannot send anything to a
        // server the policy refuses.
        if (!policy.server_allowed(uid.value())) {
            return Error{ErrorKind::PermissionDenied,
                         "IPC server at " + path + " runs as another user (uid " +
                             std::to_string(uid.value()) + ")"};
        }
        return fd;
    }
}

vesk_common::Result<UniqueFd> ipc_connect(std::string_view app_name, std::string_view postfix,
                                          std::chrono::milliseconds timeout,
                                          const PeerPolicy& policy)
{
    // This may create the IPC folder, even though we are only a client.
    auto path = prepare_ipc_path(app_name, postfix);
    if (!path) {
        return path.error();
    }
    return connect_local(path.value(), timeout, policy);
}

bool remove_socket_if_owned(const std::string& path, const PeerPolicy& policy)
{
    // lstat() does not follow links, so a symlink to a socket is not a socket here and stays.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return false;
    }
    if (!policy.client_allowed(st.st_uid)) {
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

} // namespace local_ipc_endpoint
