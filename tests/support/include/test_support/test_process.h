#pragma once

// What every test program does around its tests; the test mains hold one.
//
// Folders: the program gets a fresh folder of its own and points HOME, the
// XDG runtime folder and the application folder (PELLORA_TMP_DIR, in place
// of /tmp) into it, so its service, sockets, pid files and stored state meet
// neither a running Pellora nor another test program. Whatever it starts
// inherits them.
//
// Helpers: the program leads a process group of its own, which every process
// it starts joins unless it makes one of its own (a shell on a
// pseudo-terminal ends on its hang-up instead). A small watcher outside the
// program ends that group and removes the program's folder when the program
// ends, however it ends, SIGKILL included, and passes on the signals a
// terminal sends. `finish` checks that
// no helper outlived the tests.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

class TestProcess {
public:
    // Call first thing in main, before any thread starts. A death test's
    // child (started again with GoogleTest's internal flag) stays in its
    // parent's folder and group.
    TestProcess(int argc, char** argv);
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    // The result of the tests, made a failure when a process the program
    // started is still running; such a process is named and ended.
    int finish(int testsResult);

    const std::filesystem::path& folder() const { return folder_; }

private:
    bool active_ = false;
    std::filesystem::path folder_;
    pid_t watcher_ = -1;
};

// Processes other than this one (and its watcher) still alive in its process
// group or started by it, except leaders of sessions of their own (shells on
// a pseudo-terminal): their ids and command lines.
struct LeftProcess {
    pid_t pid;
    std::string command;
};
std::vector<LeftProcess> processesLeftBy(pid_t program, pid_t watcher);

// The whole text of a small file such as one under /proc, or what was read
// before an error: a process may end while its files are being read.
std::string readWhileThere(const std::string& path);

} // namespace test_support
