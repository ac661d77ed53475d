#pragma once

#include "local_ipc_endpoint/paths.h"
#include "local_ipc_endpoint/peer_credentials.h"
#include "test_support/log_capture.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ipc_test {

namespace fs = std::filesystem;

inline constexpr uid_t nobody_uid = 65534;

// A fresh application name per test, so its /tmp folder starts empty and is
// removed afterwards.
class IpcFolderTest : public ::testing::Test {
protected:
    IpcFolderTest()
    {
        static int counter = 0;
        app_ = "PelloraIpcTest-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    }
    ~IpcFolderTest() override
    {
        std::error_code ignored;
        fs::remove_all(local_ipc_endpoint::ipc_dir(app_), ignored);
    }

    const std::string& app() const { return app_; }
    std::string dir() const { return local_ipc_endpoint::ipc_dir(app_); }
    std::string socket_path(const std::string& postfix = "_service") const
    {
        return local_ipc_endpoint::ipc_socket_path(app_, postfix);
    }

private:
    std::string app_;
};

// The test probe program, run as a separate process; its first output line
// is read with a time limit and it is killed if it outlives the test.
class Probe {
public:
    explicit Probe(std::vector<std::string> args)
    {
        // Built into the same folder as the test program.
        const std::string exe = (fs::read_symlink("/proc/self/exe").parent_path() / "local_ipc_probe").string();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        args.insert(args.begin(), exe);
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Probe()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    pid_t pid() const { return pid_; }

    // Whether output is waiting to be read, without waiting for it.
    bool has_output() const
    {
        pollfd p{out_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

    // The next output line, or "" when none comes within the limit.
    std::string line(std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (::poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) {
                break;
            }
            char c = 0;
            if (::read(out_, &c, 1) != 1) {
                break;
            }
            if (c == '\n') {
                return text;
            }
            text += c;
        }
        return text;
    }

    // The exit code, waiting at most limit; -1 when it is still running.
    int wait(std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return -1;
            }
            ::poll(nullptr, 0, 10);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

using test_support::LogCapture;

// Only this user may connect: no console user is known.
inline local_ipc_endpoint::PeerPolicy no_console()
{
    return local_ipc_endpoint::PeerPolicy{::geteuid(), [] { return std::optional<uid_t>{}; }};
}

inline bool running_as_root()
{
    return ::geteuid() == 0;
}

} // namespace ipc_test
