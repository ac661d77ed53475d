/*
 * Routes log records from named targets through one shared distributing sink, and holds records
 * back until the level filter is known. log_or_defer queues records while logging has not started;
 * mark_logging_started stores the filter, sets the levels of the existing loggers and then replays
 * the queue through log_message. Loggers are created on first use by target_logger and kept for
 * reuse. All of this lives in one LoggingState, whose mutex is not recursive, so it must be
 * released before target_logger or log_message is called.
 */
#include "vesk_common/logging.h"

#include <deque>
#include <map>
#include <mutex>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

namespace vesk_common {
namespace {

struct Deferred {
    std::string target;
    LogLevel level;
    std::string message;
};

// The lock guards loggers, deferred, started and spec. The sinks pointer is set once and never
// replaced, and dist_sink_mt does its own locking, so sinks are added and removed without taking
// the lock.
struct LoggingState {
    std::mutex lock;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::map<std::string, std::shared_ptr<spdlog::logger>> loggers;
    std::deque<Deferred> deferred;
    bool started = false;
    std::optional<LevelSpec> spec;
};

LoggingState& state()
{
    // Never destroyed: loggers may be used from threads that outlive main.
    static auto* instance = new LoggingState;
    return *instance;
}

constexpr std::size_t MAX_DEFERRED = 256;

} // namespace

spdlog::level::level_enum to_spdlog(LogLevel level);
spdlog::level::level_enum to_spdlog(LogLevel level)
{
    switch (level) {
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Warn: return spdlog::level::warn;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Trace: return spdlog::level::trace;
    }
    return spdlog::level::debug;
}

std::shared_ptr<spdlog::logger> target_logger(const std::string& target)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    auto it = s.loggers.find(target);
    if (it != s.loggers.end()) {
        return it->second;
    }
    // Every logger gets the same distributing sink, so a sink added later also reaches loggers
    // that already exist.
    auto logger = std::make_shared<spdlog::logger>(target, s.sinks);
    if (s.spec) {
        auto level = s.spec->level_for(target);
        // A target for which the filter gives no level is switched off.
        logger->set_level(level ? to_spdlog(*level) : spdlog::level::off);
    } else {
        logger->set_level(spdlog::level::trace);
    }
    logger->flush_on(spdlog::level::trace);
    s.loggers.emplace(target, logger);
    return logger;
}

void log_message(const std::string& target, LogLevel level, const std::string& message)
{
    // The message is passed as an argument, not as the format, so braces in it are printed as they
    // are.
    target_logger(target)->log(to_spdlog(level), "{}", message);
}

void log_or_defer(const std::string& target, LogLevel level, std::string message)
{
    {
        auto& s = state();
        std::lock_guard guard(s.lock);
        if (!s.started) {
            // When 256 records are waiting, the oldest is dropped to make room for the next.
            if (s.deferred.size() == MAX_DEFERRED) {
                s.deferred.pop_front();
            }
            s.deferred.push_back({target, level, std::move(message)});
            return;
        }
    }
    log_message(target, level, message);
}

bool logging_started()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.started;
}

void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink)
{
    state().sinks->add_sink(std::move(sink));
}

void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink)
{
    state().sinks->remove_sink(sink);
}

// Called by start_logging once the files are in place: applies the level
// filter and writes what was kept back.
void mark_logging_started(const LevelSpec& spec);
void mark_logging_started(const LevelSpec& spec)
{
    std::deque<Deferred> pending;
    std::vector<std::shared_ptr<spdlog::logger>> loggers;
    {
        auto& s = state();
        std::lock_guard guard(s.lock);
        // Setting the flag and taking the queue under one lock means no record can be queued after
        // the swap and left behind.
        s.started = true;
        s.spec = spec;
        pending.swap(s.deferred);
        for (auto& [name, logger] : s.loggers) {
            loggers.push_back(logger);
        }
    }
    for (auto& logger : loggers) {
        auto level = spec.level_for(logger->name());
        logger->set_level(level ? to_spdlog(*level) : spdlog::level::off);
    }
    // Replay comes after the levels are set, so the filter also applies to old records. They carry
    // the time of the replay, because Deferred stores none.
    for (auto& record : pending) {
        log_message(record.target, record.level, record.message);
    }
}

// Test support: forget kept records and the started flag.
void reset_logging_for_tests();
void reset_logging_for_tests()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.deferred.clear();
    s.started = false;
    s.spec.reset();
    // Loggers stay in the map because callers may still hold them; only their level goes back to
    // trace.
    for (auto& [name, logger] : s.loggers) {
        logger->set_level(spdlog::level::trace);
    }
}

} // namespace vesk_common
