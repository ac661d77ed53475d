// A test program the test-process tests start: it starts helpers the way
// tests do and then waits to be killed, or forgets one.

#include "test_support/program.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

// A helper whose parent ended before it: it keeps only the process group.
pid_t startOrphan()
{
    FILE* shell = ::popen("sleep 1000 </dev/null >/dev/null 2>&1 & echo $!", "r");
    int pid = -1;
    if (shell == nullptr || std::fscanf(shell, "%d", &pid) != 1) {
        pid = -1;
    }
    if (shell != nullptr) {
        ::pclose(shell);
    }
    return pid;
}

TEST(Probe, StartsHelpersThenWaits)
{
    test_support::Program child("/bin/sleep", {"1000"});
    const pid_t orphan = startOrphan();
    ASSERT_TRUE(child.started());
    ASSERT_GT(orphan, 0);
    std::printf("helpers %d %d %s\n", static_cast<int>(child.pid()), static_cast<int>(orphan),
                std::getenv("PELLORA_TMP_DIR"));
    std::fflush(stdout);
    for (;;) {
        ::pause(); // until killed
    }
}

TEST(Probe, LeavesAHelper)
{
    pid_t pid = -1;
    char sleepName[] = "sleep";
    char seconds[] = "1000";
    char* argv[] = {sleepName, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    std::printf("left %d\n", static_cast<int>(pid));
    std::fflush(stdout);
}

} // namespace
