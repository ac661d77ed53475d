/*
 * Keeps log messages in memory so that a test can ask what was logged while a LogCapture object
 * lives. The constructors register a sink with the logging library and the destructor takes it out
 * again. Messages that reach the sink become text lines in a vector, and the queries search a copy
 * of it, so other threads may go on logging meanwhile.
 */
#include "test_support/log_capture.h"

#include "vesk_common/logging.h"

#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <optional>
#include <string_view>

namespace test_support {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit Sink(std::optional<std::string> target) : target_(std::move(target)) {}

    std::vector<std::string> lines()
    {
        std::lock_guard guard(this->mutex_);
        return lines_;
    }
    void clear()
    {
        std::lock_guard guard(this->mutex_);
        lines_.clear();
    }

protected:
    // base_sink calls this with mutex_ already held, so locking it here would deadlock. Without a
    // target, "hi" from logger "net" at info level becomes "info|net|hi"; with target "net" it
    // becomes "info|hi".
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        const std::string_view name(msg.logger_name.data(), msg.logger_name.size());
        if (target_ && name != *target_) {
            return;
        }
        const auto level = spdlog::level::to_string_view(msg.level);
        std::string line(level.data(), level.size());
        line += '|';
        if (!target_) {
            line.append(name);
            line += '|';
        }
        line.append(msg.payload.data(), msg.payload.size());
        lines_.push_back(std::move(line));
    }
    void flush_() override {}

private:
    std::optional<std::string> target_;
    std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>(std::nullopt))
{
    vesk_common::add_log_sink(sink_);
}

LogCapture::LogCapture(std::string target) : sink_(std::make_shared<Sink>(std::move(target)))
{
    vesk_common::add_log_sink(sink_);
}

LogCapture::~LogCapture()
{
    vesk_common::remove_log_sink(sink_);
}

std::vector<std::string> LogCapture::lines() const
{
    return sink_->lines();
}

std::size_t LogCapture::count_starting_with(const std::string& prefix) const
{
    std::size_t n = 0;
    for (const auto& line : lines()) {
        // A backward search from position 0 can match only at the start of the line; an empty
        // prefix counts every line.
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

} // namespace test_support

namespace test_support {

bool LogCapture::contains(const std::string& needle) const
{
    for (const auto& line : lines()) {
        if (line.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void LogCapture::clear()
{
    sink_->clear();
}

} // namespace test_support
