/*
 * Checks the release of held keys with a RecordingPoster in place of real key input, comparing the
 * posted events and captured log lines. The last test goes through the process-wide functions
 * instead.
 */
#include "tapmoor/tapmoor.h"

#include "test_support/log_capture.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

namespace {

using test_support::LogCapture;

TEST(HeldKeys, ReleaseAllPostsKeyUpsForHeldKeysOnly)
{
    tapmoor::HeldKeys keys;
    keys.key_down(59);
    keys.key_down(56);
    keys.key_down(12);
    keys.key_up(12);
    keys.key_up(99);  // never down: nothing to forget
    keys.key_down(56);

    evhook::RecordingPoster poster;
    // 56 was pressed twice but is stored once, and it comes before 59 because the set is sorted,
    // not kept in press order.
    EXPECT_EQ(keys.release_all(poster), (std::vector<evhook::KeyCode>{56, 59}));
    const std::vector<evhook::KeyEvent> expected = {{56, false}, {59, false}};
    EXPECT_EQ(poster.posted(), expected);
    EXPECT_TRUE(keys.held().empty());
    EXPECT_TRUE(keys.release_all(poster).empty());
    EXPECT_EQ(poster.posted().size(), 2U);
}

TEST(ExitKeyRelease, FirstCallReleasesAndLogsLaterCallsDoNothing)
{
    LogCapture log("libpellora::server::input_service");
    tapmoor::HeldKeys keys;
    keys.key_down(58);
    keys.key_down(55);
    evhook::RecordingPoster poster;
    tapmoor::ExitKeyRelease release(keys, poster);

    EXPECT_FALSE(release.exiting());
    EXPECT_TRUE(release.run());
    EXPECT_TRUE(release.exiting());
    // The key is still recorded as held; it goes unreleased because the next run() returns before
    // touching the set.
    keys.key_down(1);  // pressed after the exit notice: not released again
    EXPECT_FALSE(release.run());

    const std::vector<std::string> lines = {
        "info|fix_key_down_timeout_at_exit",
        "info|Releasing keys still held: 55, 58",
    };
    EXPECT_EQ(log.lines(), lines);
    const std::vector<evhook::KeyEvent> expected = {{55, false}, {58, false}};
    EXPECT_EQ(poster.posted(), expected);
}

TEST(ExitKeyRelease, NothingHeldLogsOnlyTheNotice)
{
    LogCapture log("libpellora::server::input_service");
    // The static release works once per process, so this must be the first call in the process for
    // the notice to be captured. The local sets of the other tests don't affect the shared one.
    tapmoor::fix_key_down_timeout_at_exit();
    tapmoor::fix_key_down_timeout_at_exit();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info|fix_key_down_timeout_at_exit"});
}

} // namespace
