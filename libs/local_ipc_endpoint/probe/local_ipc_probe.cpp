// A helper the endpoint tests start as a separate process: to claim a socket
// as a second instance, to connect or listen as another user.
#include "local_ipc_endpoint/listener.h"

#include <boost/asio/io_context.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void drop_to(uid_t uid)
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
        std::perror("drop privileges");
        std::exit(2);
    }
}

int serve(const std::string& app, const std::string& postfix, int millis)
{
    boost::asio::io_context io;
    local_ipc_endpoint::ListenerOptions options;
    options.app_name = app;
    options.postfix = postfix;
    auto listener = local_ipc_endpoint::IpcListener::create(io, options);
    if (!listener) {
        std::printf("%s\n", listener.error().kind == vesk_common::ErrorKind::AddrInUse ? "busy" : "failed");
        std::fflush(stdout);
        return listener.error().kind == vesk_common::ErrorKind::AddrInUse ? 3 : 1;
    }
    std::vector<local_ipc_endpoint::UniqueFd> clients;
    std::vector<local_ipc_endpoint::ClientSlot> slots;
    listener.value()->start([&](local_ipc_endpoint::UniqueFd fd, local_ipc_endpoint::ClientSlot slot) {
        clients.push_back(std::move(fd));
        slots.push_back(std::move(slot));
    });
    std::printf("serving\n");
    std::fflush(stdout);
    io.run_for(std::chrono::milliseconds(millis));
    return 0;
}

// Connects without any check of its own and reports what the server did
// with the connection: closed it, or sent a byte on it. Gives up as "open"
// after 20 s of neither.
int connect_and_watch(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        std::printf("refused\n");
        return 0;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) == 0) {
        std::printf("open\n");
    } else {
        char byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        std::printf("%s\n", n <= 0 ? "closed" : "data");
    }
    ::close(fd);
    return 0;
}

int listen_at(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    for (int i = 0; i < 300; ++i) {  // ends by itself after 30 s at most
        int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            ::close(client);
        }
        ::usleep(100000);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Standard output carries the answers the tests read; logs go elsewhere.
    spdlog::set_default_logger(spdlog::stderr_logger_mt("probe"));
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[args.size() - 2] == "--uid") {
        drop_to(static_cast<uid_t>(std::stoul(args.back())));
        args.resize(args.size() - 2);
    }
    if (args.size() == 4 && args[0] == "serve") {
        return serve(args[1], args[2], std::stoi(args[3]));
    }
    if (args.size() == 2 && args[0] == "connect") {
        return connect_and_watch(args[1]);
    }
    if (args.size() == 2 && args[0] == "listen") {
        return listen_at(args[1]);
    }
    std::fprintf(stderr, "usage: local_ipc_probe serve APP POSTFIX MILLIS | connect PATH | listen PATH [--uid N]\n");
    return 2;
}
