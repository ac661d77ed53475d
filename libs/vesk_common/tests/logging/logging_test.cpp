/*
 * Tests log level specs, the daily file sink and the background sink that wraps it. Records are
 * built by hand and passed straight to a sink, so time, level and source location are under the
 * test's control, and the results are read back from files in a temporary folder. The sink writes
 * to a file named rCURRENT and moves it to a dated name at each start and at a change of day,
 * keeping a limited number of old files.
 */
#include "vesk_common/logging.h"

#include "test_support/temp_home.h"

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>

namespace {

using vesk_common::LogLevel;

std::vector<std::string> files_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The spdlog message holds a view of the text, not a copy, so the text must outlive its use.
// Overwriting the time lets a test place a record on another day.
spdlog::details::log_msg record(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                                std::string_view text, spdlog::source_loc where = {})
{
    spdlog::details::log_msg msg(where, "vesk_common::config", level, text);
    msg.time = when;
    return msg;
}

TEST(LevelSpecTest, ParsesWordsAndTargets)
{
    struct Case {
        const char* text;
        bool valid;
        const char* target;
        std::optional<LogLevel> level;
    };
    // A target entry also covers the modules below it, so libpellora=debug applies to
    // libpellora::common, while targets without a matching entry use the bare level. The word off
    // is valid but gives no level, which differs from a spec that fails to parse. One unknown
    // level word, as in a=b, rejects the text.
    const Case cases[] = {
        {"debug", true, "any", LogLevel::Debug},
        {"INFO", true, "any", LogLevel::Info},
        {"warn,vesk_common::config=trace", true, "vesk_common::config", LogLevel::Trace},
        {"warn,vesk_common::config=trace", true, "libpellora::ipc", LogLevel::Warn},
        {"error,libpellora=debug", true, "libpellora::common", LogLevel::Debug},
        {"off", true, "any", std::nullopt},
        {"loud", false, "", std::nullopt},
        {"a=b", false, "", std::nullopt},
        {"", false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto spec = vesk_common::parse_level_spec(c.text);
        ASSERT_EQ(spec.has_value(), c.valid);
        if (spec) {
            EXPECT_EQ(spec->level_for(c.target), c.level);
        }
    }
}

TEST(DailyFileSinkTest, LinesCarryTheServiceFormat)
{
    test_support::TempDir dir;
    auto sink = vesk_common::make_daily_file_sink(dir.path() / "service", "service");
    const auto now = std::chrono::system_clock::now();
    sink->log(record(now, spdlog::level::warn, "first\nsecond"));
    sink->log(record(now, spdlog::level::err, "located", spdlog::source_loc{"/build/root/libs/vesk_common/src/x.cpp", 12, "f"}));
    sink->flush();
    const auto text = slurp(dir.path() / "service" / "service_rCURRENT.log");
    // The expression has to match the whole file. It expects the line break inside the first
    // message to be written as it is, <unnamed>:0 where no location was given, and a source path
    // shortened to start at src.
    const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} [+-]\d\d:\d\d\] WARN \[<unnamed>:0\] first\nsecond\n)"
                          R"(\[[^\]]+\] ERROR \[src/x\.cpp:12\] located\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "service").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DailyFileSinkTest, EachStartAndEachNewDayRotates)
{
    test_support::TempDir dir;
    const auto folder = dir.path() / "logs";
    {
        // The block ends the first sink's life before the second one opens the same folder, as
        // with two runs of a service.
        auto first = vesk_common::make_daily_file_sink(folder, "service");
        first->log(record(std::chrono::system_clock::now(), spdlog::level::info, "one"));
    }
    {
        // A second start moves the file of the first.
        auto second = vesk_common::make_daily_file_sink(folder, "service");
        second->log(record(std::chrono::system_clock::now(), spdlog::level::info, "two"));
        // A record of another day moves the current file too.
        second->log(record(std::chrono::system_clock::now() + std::chrono::hours(48), spdlog::level::info, "three"));
        second->flush();
    }
    const auto names = files_in(folder);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "service_rCURRENT.log"), 1);
    EXPECT_NE(slurp(folder / "service_rCURRENT.log").find("three"), std::string::npos);
    // Both moves can happen within the same second, so the name may carry a restart number to keep
    // the files apart.
    const std::regex rotated(R"(service_r\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(\.restart-\d{4})?\.log)");
    for (const auto& name : names) {
        if (name != "service_rCURRENT.log") {
            EXPECT_TRUE(std::regex_match(name, rotated)) << name;
        }
    }
}

TEST(DailyFileSinkTest, KeepsTheNewest31RotatedFiles)
{
    test_support::TempDir dir;
    const auto folder = dir.path() / "logs";
    std::filesystem::create_directories(folder);
    for (int day = 1; day <= 31; ++day) {
        char name[64];
        std::snprintf(name, sizeof name, "service_r2020-01-%02d_00-00-00.log", day);
        std::ofstream(folder / name) << "old";
    }
    std::ofstream(folder / "service_rCURRENT.log") << "current";
    // Creating the sink is enough to rotate. The current file becomes the 32nd rotated one, the
    // oldest is deleted to get back to 31, and a new current file makes 32 names in all.
    auto sink = vesk_common::make_daily_file_sink(folder, "service");
    const auto names = files_in(folder);
    EXPECT_EQ(names.size(), 32u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "service_r2020-01-01_00-00-00.log"), 0) << "oldest removed";
}

TEST(DailyFileSinkTest, UnwritableFolderFailsToStart)
{
    // Folders cannot be created under /proc, not even by root, so the failure does not depend on
    // who runs the test.
    EXPECT_THROW(vesk_common::make_daily_file_sink("/proc/no-such-folder", "service"), std::exception);
}

} // namespace

namespace {

TEST(BackgroundSinkTest, WritesEveryRecordInOrderBeforeFlushReturns)
{
    test_support::TempDir dir;
    auto files = vesk_common::make_daily_file_sink(dir.path(), "service");
    auto background = vesk_common::make_background_sink(files);
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < 500; ++i) {
        // The string is gone at the end of this statement while the record merely points to it, so
        // a sink that writes later needs its own copy.
        background->log(record(now, spdlog::level::info, "line " + std::to_string(i)));
    }
    background->flush();
    // The background sink is still alive here, so the lines must be on disk because of flush and
    // not through its destructor.
    std::ifstream in(dir.path() / "service_rCURRENT.log");
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        EXPECT_NE(line.find("line " + std::to_string(count)), std::string::npos) << line;
        ++count;
    }
    EXPECT_EQ(count, 500);
}

} // namespace
