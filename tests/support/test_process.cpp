#include "test_support/test_process.h"

#include "test_support/temp_home.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

namespace test_support {
namespace {

pid_t g_program = -1;

void passOn(int signal)
{
    ::kill(g_program, signal);
}

// The watcher: waits for the program's end (its end of the pipe closes, for
// whatever reason), then ends the program's process group and removes the
// program's folder. Signals a terminal sends to the group it stays in go on
// to the program.
[[noreturn]] void watch(int programGone, pid_t program, const std::filesystem::path& folder)
{
    ::prctl(PR_SET_NAME, "test-watcher");
    const int gone = ::fcntl(programGone, F_DUPFD, 3);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) {
        ::dup2(null, fd); // CTest waits for every holder of the program's output
    }
    ::dup2(gone, 3);
    ::close_range(4, ~0U, 0);
    g_program = program;
    struct sigaction passing {};
    passing.sa_handler = passOn;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        ::sigaction(signal, &passing, nullptr);
    }
    char byte;
    while (::read(3, &byte, 1) != 0) {
        if (errno != EINTR) {
            break;
        }
    }
    ::kill(-program, SIGKILL);
    remove_quietly(folder);
    ::_exit(0);
}

// Starts the watcher as a grandchild, so it is nobody's child to wait for.
pid_t startWatcher(const std::filesystem::path& folder)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t program = ::getpid();
    int toWatcher[2];
    if (::pipe2(toWatcher, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t middle = ::fork();
    if (middle == 0) {
        const pid_t watcher = ::fork();
        if (watcher == 0) {
            ::close(toWatcher[0]);
            ::close(toWatcher[1]);
            watch(fds[0], program, folder);
        }
        [[maybe_unused]] const ssize_t sent = ::write(toWatcher[1], &watcher, sizeof watcher);
        ::_exit(0);
    }
    ::close(fds[0]);
    ::close(toWatcher[1]);
    pid_t watcher = -1;
    if (middle > 0) {
        int status = 0;
        ::waitpid(middle, &status, 0);
        if (::read(toWatcher[0], &watcher, sizeof watcher) != sizeof watcher) {
            watcher = -1;
        }
    }
    ::close(toWatcher[0]);
    // Our end stays open, unseen by what we start, until we end.
    return watcher;
}

std::filesystem::path makeFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "pellora-run-").string() + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    return pattern;
}

std::string commandLine(pid_t pid)
{
    std::string text = readWhileThere("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text) {
        if (c == '\0') {
            c = ' ';
        }
    }
    return text;
}

} // namespace

std::string readWhileThere(const std::string& path)
{
    // Not a stream: the standard library's file streams throw when a read
    // fails, and reading a process that has just ended fails.
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
    return text;
}

std::vector<LeftProcess> processesLeftBy(pid_t program, pid_t watcher)
{
    std::vector<LeftProcess> left;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return left;
    }
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == program || pid == watcher) {
            continue;
        }
        const std::string stat = readWhileThere(std::string("/proc/") + entry->d_name + "/stat");
        // The command name in parentheses may hold blanks and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        long group = 0;
        long session = 0;
        if (!(fields >> state >> parent >> group >> session)) {
            continue;
        }
        if (state == 'Z' || state == 'X') {
            continue; // ended, not yet collected
        }
        // A shell on a pseudo-terminal leads a session of its own and ends
        // on its terminal's hang-up, when the program's end closes the other side.
        if (session == pid && session != ::getsid(0)) {
            continue;
        }
        if (group == program || parent == program) {
            left.push_back({static_cast<pid_t>(pid), commandLine(static_cast<pid_t>(pid))});
        }
    }
    ::closedir(proc);
    return left;
}

TestProcess::TestProcess(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).rfind("--gtest_internal_run_death_test", 0) == 0) {
            return;
        }
    }
    active_ = true;
    folder_ = makeFolder();
    // Tests acting as another user reach the service's socket in here.
    ::chmod(folder_.c_str(), 0711);
    for (const char* sub : {"home", "run"}) {
        std::filesystem::create_directory(folder_ / sub);
    }
    ::chmod((folder_ / "run").c_str(), 0700);
    ::setenv("HOME", (folder_ / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
    ::setenv("PELLORA_TMP_DIR", folder_.c_str(), 1);
    // Folders of the person running the tests would reach past HOME.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        ::unsetenv(name);
    }
    // Started before the program leaves its group: the watcher stays where a
    // terminal's signals arrive.
    watcher_ = startWatcher(folder_);
    if (::getpgrp() != ::getpid()) {
        ::setpgid(0, 0);
    }
}

TestProcess::~TestProcess()
{
    if (active_) {
        remove_quietly(folder_);
    }
}

int TestProcess::finish(int testsResult)
{
    if (!active_) {
        return testsResult;
    }
    // A helper being ended may take a moment to go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto left = processesLeftBy(::getpid(), watcher_);
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = processesLeftBy(::getpid(), watcher_);
    }
    for (const auto& p : left) {
        std::fprintf(stderr, "the tests left a process running: %d %s\n", static_cast<int>(p.pid), p.command.c_str());
        ::kill(p.pid, SIGKILL);
    }
    return left.empty() ? testsResult : 1;
}

} // namespace test_support
