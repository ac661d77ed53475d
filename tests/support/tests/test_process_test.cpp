/*
 * Tests the process guard from inside and outside. Some tests look at the environment this program
 * itself was given; others start the probe program, read the process numbers it prints, and then
 * watch /proc to see whether its helpers are ended. One probe is killed from outside, the other
 * ends by itself with a helper still running.
 */
#include "test_support/program.h"
#include "test_support/test_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace test_support {
namespace {

using namespace std::chrono_literals;

const std::string kProbe = std::string(PELLORA_BIN_DIR) + "/test_process_probe";

// The state letter stands two places after the last closing parenthesis: in "42 (sleep) S 1" that
// is index 9, so the letter is at 11. Searching from the back copes with parentheses in the name.
// A missing stat file reads as empty and counts as ended, as does a zombie that nobody has
// collected.
bool running(pid_t pid)
{
    const std::string stat = readWhileThere("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

bool endsWithin(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms); // nothing to wait on for another's process
    }
    return true;
}

TEST(TestProcess, FoldersAreTheProgramsOwn)
{
    const std::string tmp = std::getenv("PELLORA_TMP_DIR") ? std::getenv("PELLORA_TMP_DIR") : "";
    ASSERT_FALSE(tmp.empty());
    EXPECT_NE(tmp, "/tmp");
    EXPECT_TRUE(std::filesystem::is_directory(tmp));
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        ASSERT_NE(value, nullptr) << name;
        // The slash keeps a sibling such as "/tmp/run12" from passing as a folder inside
        // "/tmp/run1".
        EXPECT_EQ(std::string(value).rfind(tmp + "/", 0), 0U) << name << "=" << value;
    }
    EXPECT_EQ(::getpgrp(), ::getpid()) << "the program leads a process group of its own";
}

TEST(TestProcess, HelpersEndWithAProgramKilledMidTest)
{
    Program probe(kProbe, {"--gtest_filter=Probe.StartsHelpersThenWaits"});
    ASSERT_TRUE(probe.started());
    int child = -1;
    int orphan = -1;
    char folder[256] = {};
    // The test framework prints lines of its own first, so lines that do not yield all three
    // values are skipped. The 30 seconds apply to each line; if none arrives, folder stays empty
    // and the next assertion fails.
    while (auto line = probe.readLine(30s)) {
        if (std::sscanf(line->c_str(), "helpers %d %d %255s", &child, &orphan, folder) == 3) {
            break;
        }
    }
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    ASSERT_GT(child, 0);
    ASSERT_GT(orphan, 0);
    // Both must be alive before the kill, or their absence afterwards would prove nothing.
    ASSERT_TRUE(running(child));
    ASSERT_TRUE(running(orphan));

    // SIGKILL cannot be caught, so no destructor in the probe runs and the cleanup has to come
    // from the watcher.
    ASSERT_EQ(::kill(probe.pid(), SIGKILL), 0);
    EXPECT_TRUE(endsWithin(child, 10s)) << "the helper it started";
    EXPECT_TRUE(endsWithin(orphan, 10s)) << "a helper whose own parent had gone";
    // The watcher removes the folder once the group has gone.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::filesystem::exists(folder) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms); // nothing to wait on for another's folder
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the killed program's folder";
}

// A process that ends while its /proc files are read makes the read fail;
// a directory fails the same way, every time.
TEST(TestProcess, AFileThatFailsToReadGivesWhatWasReadInsteadOfThrowing)
{
    const std::filesystem::path file = std::filesystem::path(std::getenv("HOME")) / "small";
    std::ofstream(file) << "one\ntwo";
    EXPECT_EQ(readWhileThere(file.string()), "one\ntwo");
    EXPECT_EQ(readWhileThere(std::getenv("HOME")), "");
    EXPECT_EQ(readWhileThere((file.parent_path() / "absent").string()), "");
    EXPECT_NE(readWhileThere("/proc/self/stat").find(std::to_string(::getpid()) + " ("), std::string::npos);
}

TEST(TestProcess, AHelperLeftRunningFailsTheProgramAndIsEnded)
{
    // The report about a left process goes to stderr, so the shell joins it to the output read
    // here.
    FILE* out = ::popen((kProbe + " --gtest_filter=Probe.LeavesAHelper 2>&1").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, out) != nullptr) {
        text += buf;
    }
    const int status = ::pclose(out);
    // The report holds "left " too, but the probe flushes its own line earlier, so the first match
    // is the right one. The number begins five characters on: "left 4321" gives 4321.
    const auto at = text.find("left ");
    ASSERT_NE(at, std::string::npos) << text;
    const int left = std::atoi(text.c_str() + at + 5);
    ASSERT_GT(left, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << text;
    EXPECT_NE(text.find("the tests left a process running: " + std::to_string(left) + " sleep 1000"),
              std::string::npos)
        << text;
    EXPECT_TRUE(endsWithin(left, 10s));
}

} // namespace
} // namespace test_support
