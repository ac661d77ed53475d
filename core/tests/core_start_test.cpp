#include "core/core_exports.h"
#include "core/stand_in.h"
#include "core/wire_exports.h"
#include "core_test_support.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using core_test::Mailbox;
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

} // namespace
