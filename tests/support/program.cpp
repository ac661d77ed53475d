/*
 * Runs a helper program for a test and reads its standard output through a pipe. The constructor
 * spawns it, readLine() and waitForPort() wait for signs of life within a time limit, and the
 * destructor kills and collects it. A pid_ above zero means there is a process still to be
 * collected; the methods share that rule.
 */
#include "test_support/program.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace test_support {
namespace {

bool connects(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

} // namespace

Program::Program(const std::string& path, const std::vector<std::string>& args)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> argTexts{path};
    argTexts.insert(argTexts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of argTexts, so that vector must not change or go away before
    // the spawn.
    for (auto& a : argTexts) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 1 loses the close-on-exec flag, while both original pipe ends close
    // in the helper. The parent closes its write end below, or reading would never see the end of
    // output.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
}

Program::~Program()
{
    // The check matters: kill() with -1 would signal every process it may reach. SIGKILL comes
    // first so that the wait cannot hang on a helper that keeps running.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) {
        ::close(out_);
    }
}

std::optional<std::string> Program::readLine(std::chrono::milliseconds limit)
{
    // One deadline covers all rounds, so output that trickles in without a newline cannot stretch
    // the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Buffered text is searched before the time is checked, so a complete line is returned
        // even with a limit of zero. With "a\nb" pending, this call gives "a" and "b" waits for
        // the rest of its line.
        if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0) {
            return std::nullopt;
        }
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) {
            return std::nullopt;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

bool Program::waitForPort(int port, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (connects(port)) {
            return true;
        }
        int status = 0;
        // A program that has ended will not open the port, so waiting stops early. WNOHANG has
        // collected it by then, and pid_ is cleared so that the destructor does not signal a
        // number the system may have reused.
        if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        // Nothing to wait on but the listener itself: ask again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Port 0 in the zeroed address lets the system pick a port, which getsockname() reads back. The
// number is no longer held once the socket is closed.
int freeLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

} // namespace test_support
