// Every stand-in session a test opened is closed by the time the test has
// ended. A session left open keeps its test-peer thread playing frames
// through the later tests and the program's exit, where it still runs while
// the leak check scans the process. After each test the loop may finish what
// is still closing (a page closes its session on a later turn); a session
// still open then is noted with the test, and the program fails at its end
// naming them.

#include "core/stand_in.h"
#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

struct Noted {
    std::set<std::string> sessions;
    std::vector<std::string> lines;
};

Noted& noted()
{
    static Noted n;
    return n;
}

// The open sessions no earlier test was named for.
std::vector<std::string> newlyOpen()
{
    std::vector<std::string> open = core::openSessions();
    const std::set<std::string>& known = noted().sessions;
    open.erase(std::remove_if(open.begin(), open.end(), [&](const std::string& id) { return known.count(id) > 0; }),
               open.end());
    return open;
}

class OpenSessionsListener : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& test) override
    {
        // Answers at once when nothing is open.
        if (test_support::waitUntil([] { return newlyOpen().empty(); }, 10000)) {
            return;
        }
        std::string line = std::string(test.test_suite_name()) + "." + test.name() + ":";
        for (const std::string& id : newlyOpen()) {
            noted().sessions.insert(id);
            line += " " + id;
        }
        std::fprintf(stderr, "left stand-in sessions open: %s\n", line.c_str());
        noted().lines.push_back(line);
    }
};

class OpenSessionsCheck : public testing::Environment {
    void TearDown() override
    {
        std::string all;
        for (const std::string& line : noted().lines) {
            all += "\n  " + line;
        }
        EXPECT_TRUE(all.empty()) << "tests that ended with stand-in sessions open:" << all;
    }
};

[[maybe_unused]] const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new OpenSessionsListener);
    testing::AddGlobalTestEnvironment(new OpenSessionsCheck);
    return true;
}();

} // namespace
