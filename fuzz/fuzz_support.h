#pragma once

// What the fuzz targets share: properties whose failure aborts (libFuzzer
// reports it as a crash and keeps the input that shows it), and a socket
// that has received the input from its peer.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void require(bool holds, const char* property)
{
    if (!holds) {
        std::fprintf(stderr, "property does not hold: %s\n", property);
        std::abort();
    }
}

// The two ends of a local stream socket pair, the peer's already holding
// `data` on its way and shut for writing. A pair rather than loopback TCP:
// a connection per input would use up the ports.
struct ReceivedOnSocket {
    int reader = -1;
    int peer = -1;
};

inline bool received_on_socket(const std::uint8_t* data, std::size_t size, ReceivedOnSocket& ends)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return false;
    }
    const int send_buffer = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof(send_buffer));
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::write(fds[1], data + sent, size - sent);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    ends = {fds[0], fds[1]};
    return true;
}

} // namespace fuzz
