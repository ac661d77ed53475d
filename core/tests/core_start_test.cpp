#include "core/core_exports.h"
#include "core/stand_in.h"
#include "core/wire_exports.h"
#include "core_test_support.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using core_test::Mailbox;
using core_test::syncText;
using core_test::text;

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const auto& line : lines) {
        all += line + "\n";
    }
    return all;
}

// The core readies its call log and state for the HOME it starts under; calls
// made after HOME has moved must still land in the new HOME's log, and the
// first call under the starting HOME in its own.
TEST(CoreStart, PreparesForItsHomeAndFollowsAMovedOne)
{
    store_post_object_hook(&Mailbox::post);
    test_support::TempHome first;
    pellora_core_main();
    ASSERT_TRUE(core::drainCoreTasks(5000));
    EXPECT_TRUE(std::filesystem::exists(core::callLogPath())) << "opened at start";
    EXPECT_TRUE(core::readCallLog().empty()) << "nothing logged before any call";

    const auto set = [](const char* value) {
        const int64_t port = core_test::newPort();
        wire_main_set_local_option(port, text("lang"), text(value));
        return Mailbox::instance().waitFor(port, 1).size();
    };
    ASSERT_EQ(set("de"), 1u);
    const std::filesystem::path firstLog = core::callLogPath();
    {
        test_support::TempHome second;
        ASSERT_NE(core::callLogPath(), firstLog);
        ASSERT_EQ(set("fr"), 1u);
        const std::string secondLog = joined(core::readCallLog());
        EXPECT_NE(secondLog.find(R"("value":"fr")"), std::string::npos) << secondLog;
        EXPECT_EQ(secondLog.find(R"("value":"de")"), std::string::npos) << secondLog;
    }
    const std::string firstAll = joined(core::readCallLog());
    EXPECT_NE(firstAll.find(R"("value":"de")"), std::string::npos) << firstAll;
    EXPECT_EQ(firstAll.find(R"("value":"fr")"), std::string::npos) << firstAll;
}

// A call still on its way from an earlier HOME's session may reach the core
// under a fresh HOME before the state file is seeded there: the seeded file
// is what the core then starts from, while a HOME whose state was changed
// keeps its own.
TEST(CoreStart, AStateFileSeededAfterAnEarlyCallIsStillRead)
{
    test_support::TempHome home;
    EXPECT_EQ(syncText(wire_main_get_local_option(text("enable-confirm-closing-tabs"))), "") << "nothing seeded yet";
    std::filesystem::create_directories(core::stateDirectory());
    std::ofstream(core::stateDirectory() / "state.json")
        << R"({"local_options": {"enable-confirm-closing-tabs": "N"}})";
    EXPECT_EQ(syncText(wire_main_get_local_option(text("enable-confirm-closing-tabs"))), "N");

    test_support::TempHome changed;
    const int64_t port = core_test::newPort();
    wire_main_set_local_option(port, text("lang"), text("de"));
    ASSERT_EQ(Mailbox::instance().waitFor(port, 1).size(), 1u);
    std::ofstream(core::stateDirectory() / "state.json") << R"({"local_options": {"lang": "fr"}})";
    EXPECT_EQ(syncText(wire_main_get_local_option(text("lang"))), "de") << "the core's own state stays";
}

// The core thread may still be answering calls while the process runs its exit
// handlers, after the objects made later than the thread were destroyed: what
// a call reaches must still be there. The child makes that order certain.
TEST(CoreStart, CallsAnsweredWhileTheProcessExitsFindTheStateAlive)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    store_post_object_hook(&Mailbox::post);
    test_support::SharedTempHome home;
    EXPECT_EXIT(
        {
            // The core thread and the test's mailbox first, so they outlive the handler.
            const int64_t first = core_test::newPort();
            wire_main_get_version(first);
            Mailbox::instance().waitFor(first, 1);
            // Runs after everything made below is gone.
            std::atexit([] {
                const int64_t port = core_test::newPort();
                wire_main_get_option(port, text("allow-websocket"));
                wire_main_load_recent_peers(port);
                core::drainCoreTasks(5000);
            });
            (void)syncText(wire_main_get_local_option(text("theme")));
            const int64_t port = core_test::newPort();
            wire_main_load_recent_peers(port);
            Mailbox::instance().waitFor(port, 1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
