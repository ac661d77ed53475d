#pragma once

// TCP on 127.0.0.1 for tests and benchmarks of tunnels: a listener on a free
// port, a connection to a port, an echo server, and a round trip of bytes.
// Header only and without test framework, so benchmarks include it too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

inline sockaddr_in loopbackAddress(int port)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port));
    return at;
}

// A socket listening on 127.0.0.1 at the port (0: a free one), closed with it.
class LoopbackListener {
public:
    explicit LoopbackListener(int port = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in at = loopbackAddress(port);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd_, 16) == 0) {
            socklen_t len = sizeof at;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len);
            port_ = ntohs(at.sin_port);
        }
    }
    ~LoopbackListener() { ::close(fd_); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int fd() const { return fd_; }
    // 0 when it could not listen.
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// A connection to 127.0.0.1 at the port, reads bounded to 10 s; -1 when
// nothing listens there.
inline int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in at = loopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Writes the bytes and reads as many back (fewer when the peer stops).
inline std::string roundTrip(int fd, const std::string& bytes)
{
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        return {};
    }
    std::string got;
    std::vector<char> buffer(64 * 1024);
    while (got.size() < bytes.size()) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        got.append(buffer.data(), static_cast<size_t>(n));
    }
    return got;
}

// Echoes every connection, each on a thread of its own, until it goes.
class EchoServer {
public:
    EchoServer()
    {
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(listener_.fd(), nullptr, nullptr);
                if (c < 0 || stopping_) {
                    if (c >= 0) {
                        ::close(c);
                    }
                    return;
                }
                std::thread([c] {
                    const int one = 1;
                    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    std::vector<char> buffer(64 * 1024);
                    ssize_t n = 0;
                    while ((n = ::read(c, buffer.data(), buffer.size())) > 0) {
                        if (::write(c, buffer.data(), static_cast<size_t>(n)) != n) {
                            break;
                        }
                    }
                    ::close(c);
                }).detach();
            }
        });
    }
    ~EchoServer()
    {
        stopping_ = true;
        ::shutdown(listener_.fd(), SHUT_RDWR);
        thread_.join();
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    int port() const { return listener_.port(); }

private:
    LoopbackListener listener_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace test_support
