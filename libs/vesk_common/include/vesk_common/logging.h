#pragma once

// Logging of the service: one logger per module target (such as
// "vesk_common::config"), all feeding one process-wide set of sinks that
// start_logging fills. Source files use spdlog through target_logger.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
} // namespace spdlog

namespace vesk_common {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

std::shared_ptr<spdlog::logger> target_logger(const std::string& target);

void log_message(const std::string& target, LogLevel level, const std::string& message);

// For records that arise before logging starts (the branded-build file is
// read first): kept, and written once start_logging has installed the
// files. Written at once when logging already runs.
void log_or_defer(const std::string& target, LogLevel level, std::string message);
bool logging_started();

// Extra sinks beside the files (tests capture records through one).
void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// Releasing the handle flushes the writers; the logger stays installed.
class LoggerHandle {
public:
    LoggerHandle() = default;
    ~LoggerHandle();
    LoggerHandle(const LoggerHandle&) = delete;
    LoggerHandle& operator=(const LoggerHandle&) = delete;
};

// Installs the file logger once per process: files in
// Config::log_path()/name, named after `program` (argv[0]). Only the first
// call does anything; later calls, and a failed first call, return nullptr.
std::unique_ptr<LoggerHandle> start_logging(bool is_async, const std::string& name,
                                            const std::string& program);

// The service's log files in `folder`: <base>_rCURRENT.log while written,
// moved to <base>_r<creation time>.log when a record of another local day
// arrives or at the next start; the newest 31 moved files are kept.
std::shared_ptr<spdlog::sinks::sink> make_daily_file_sink(const std::filesystem::path& folder,
                                                          const std::string& base);

// Wraps a sink so that records are written by a background thread (the
// is_async form of start_logging). flush() waits until all are written.
std::shared_ptr<spdlog::sinks::sink> make_background_sink(std::shared_ptr<spdlog::sinks::sink> inner);

// A level filter: plain level words, optionally per target
// ("info,vesk_common::config=trace"). Nothing for text it does not parse.
struct LevelSpec {
    LogLevel fallback = LogLevel::Debug;
    bool off = false;
    std::vector<std::pair<std::string, LogLevel>> targets;
    // nullopt: records of that target are dropped.
    std::optional<LogLevel> level_for(const std::string& target) const;
};
std::optional<LevelSpec> parse_level_spec(const std::string& text);

// The environment variable that holds the level filter.
inline constexpr const char* LOG_LEVEL_ENV = "SPDLOG_LEVEL";

} // namespace vesk_common
