/*
 * Checks that a RecordingPoster returns key events in the order they were posted and writes one
 * info line for each.
 */
#include "evhook/evhook.h"

#include "test_support/log_capture.h"

#include <gtest/gtest.h>

namespace {

TEST(RecordingPoster, RecordsAndLogsEveryEventInOrder)
{
    // Same target name as the poster below, which logs to whatever target it is given.
    test_support::LogCapture log("evhook_test_target");

    evhook::RecordingPoster poster("evhook_test_target");
    poster.post({56, true});
    poster.post({56, false});
    poster.post({0, false});

    const std::vector<evhook::KeyEvent> expected = {{56, true}, {56, false}, {0, false}};
    EXPECT_EQ(poster.posted(), expected);
    const std::vector<std::string> lines = {
        "info|No input system: key 56 down not posted",
        "info|No input system: key 56 up not posted",
        "info|No input system: key 0 up not posted",
    };
    EXPECT_EQ(log.lines(), lines);
}

} // namespace
