/*
 * Runs the built service program as a child process and talks to it from tests. ServiceProcess
 * owns the child, and its progress is followed by polling the service's log file. Client exchanges
 * whole ipc::Data messages by running a private io_context inside each blocking call, while
 * raw_connect, write_all, read_bytes and frame work on plain bytes, so a test can choose exactly
 * what is sent.
 */
#include "service_harness.h"

#include "local_ipc_endpoint/paths.h"
#include "vesk_common/bytes_codec.h"
#include "vesk_common/config.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

extern char** environ;

namespace service_test {

std::string service_socket_path()
{
    return local_ipc_endpoint::ipc_socket_path("Pellora", "_service");
}

ServiceProcess::ServiceProcess(std::vector<std::string> args, std::vector<std::string> extra_env)
{
    const std::string exe = std::string(PELLORA_BIN_DIR) + "/service";
    std::vector<std::string> arg_texts{exe};
    arg_texts.insert(arg_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once arg_texts is complete, since a growing vector may move its
    // strings. The envp array below is built the same way.
    for (auto& a : arg_texts) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e) {
        env_texts.emplace_back(*e);
    }
    env_texts.insert(env_texts.end(), extra_env.begin(), extra_env.end());
    // The sanitizers' own leak report would turn an intended _Exit into noise.
    env_texts.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (auto& e : env_texts) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets /dev/null as standard input and output, while standard error stays that of
    // the test process.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ServiceProcess::~ServiceProcess()
{
    // A reaped pid may already belong to another process, so it is not signalled. The blocking
    // waitpid after SIGKILL leaves no zombie behind.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

bool ServiceProcess::wait_ready(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // A zero limit makes one check without sleeping, so a child that ended early fails the
        // wait at once. The exit is reaped here, and a later wait_exit then gives nullopt.
        if (wait_exit(std::chrono::milliseconds(0))) {
            return false;
        }
        // Ready once it has logged its start: a connect alone could reach an
        // instance that is not this one.
        if (read_service_log().find("Started ipc_service server at path") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Gives the exit status only once; nullopt means that the limit passed or that the exit was
// already collected.
std::optional<int> ServiceProcess::wait_exit(std::chrono::milliseconds limit)
{
    if (reaped_) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            reaped_ = true;
            // A normal exit gives its own code; death by a signal gives 128 plus the signal
            // number, so SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::filesystem::path service_log_path()
{
    return std::filesystem::path(std::getenv("HOME")) / "Library/Logs/Pellora/service/service_rCURRENT.log";
}

// A log that does not exist yet reads as an empty string, so callers that poll can start before
// the service has created it.
std::string read_service_log()
{
    std::ifstream in(service_log_path());
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

bool wait_for_log(const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_service_log().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::size_t count_in_log(const std::string& text)
{
    const std::string log = read_service_log();
    std::size_t count = 0;
    // Steps on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (auto pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) {
        ++count;
    }
    return count;
}

Client::Client()
{
    // A failed connect leaves conn_ empty, which ask() answers with nullopt.
    auto conn = service::ipc_connect(io_.get_executor(), 1000, "_service");
    if (conn) {
        conn_.emplace(std::move(conn.value()));
    }
}

bool Client::send(const ipc::Data& message)
{
    bool ok = false;
    boost::asio::co_spawn(
        io_, [&]() -> boost::asio::awaitable<void> { ok = static_cast<bool>(co_await conn_->send(message)); },
        boost::asio::detached);
    // An earlier run() ended for lack of work and left the context stopped; without restart() the
    // next run() would return at once. The captured references stay valid because run() returns
    // only after the coroutine has finished.
    io_.restart();
    io_.run();
    return ok;
}

vesk_common::Result<std::optional<ipc::Data>> Client::next(std::uint64_t timeout_ms)
{
    std::optional<vesk_common::Result<std::optional<ipc::Data>>> result;
    boost::asio::co_spawn(
        io_, [&]() -> boost::asio::awaitable<void> { result = co_await conn_->next_timeout(timeout_ms); },
        boost::asio::detached);
    io_.restart();
    io_.run();
    return std::move(*result);
}

std::optional<ipc::Data> Client::ask(const ipc::Data& message, std::uint64_t timeout_ms)
{
    if (!conn_ || !send(message)) {
        return std::nullopt;
    }
    auto reply = next(timeout_ms);
    if (!reply || !reply.value()) {
        return std::nullopt;
    }
    return std::move(*reply.value());
}

int raw_connect()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = service_socket_path();
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that could end the test process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string read_bytes(int fd, std::size_t count, std::chrono::milliseconds limit, bool& closed)
{
    closed = false;
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.size() < count) {
        // Worked out again each turn, so limit bounds the whole read and not each wait. On timeout
        // the bytes read so far are returned with closed still false.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return out;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return out;
        }
        char buf[4096];
        // Asks for no more than is still missing: for count 5000, at most 4096 bytes first and, if
        // they all come, 904 next.
        const ssize_t n = ::recv(fd, buf, std::min(sizeof(buf), count - out.size()), 0);
        if (n <= 0) {
            closed = true;
            return out;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string read_until_closed(int fd, std::chrono::milliseconds limit, bool& closed)
{
    // The count is out of reach in practice, so the read ends on a close, a failure or the limit.
    return read_bytes(fd, std::numeric_limits<std::size_t>::max(), limit, closed);
}

std::string frame(const std::string& payload)
{
    vesk_common::BytesCodec codec;
    vesk_common::ByteBuffer out;
    (void)codec.encode(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(), out);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

} // namespace service_test
