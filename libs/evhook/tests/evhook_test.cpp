#include "evhook/evhook.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace {

TEST(RecordingPoster, RecordsAndLogsEveryEventInOrder)
{
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    sink->set_pattern("%n|%l|%v");
    auto logger = std::make_shared<spdlog::logger>("evhook_test_target", sink);
    spdlog::register_logger(logger);

    evhook::RecordingPoster poster("evhook_test_target");
    poster.post({56, true});
    poster.post({56, false});
    poster.post({0, false});

    const std::vector<evhook::KeyEvent> expected = {{56, true}, {56, false}, {0, false}};
    EXPECT_EQ(poster.posted(), expected);
    const std::vector<std::string> lines = {
        "evhook_test_target|info|No input system: key 56 down not posted",
        "evhook_test_target|info|No input system: key 56 up not posted",
        "evhook_test_target|info|No input system: key 0 up not posted",
    };
    auto logged = sink->last_formatted();
    for (auto& line : logged) {
        line.erase(line.find_last_not_of("\r\n") + 1);
    }
    EXPECT_EQ(logged, lines);
    spdlog::drop("evhook_test_target");
}

} // namespace
