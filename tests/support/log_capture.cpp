#include "test_support/log_capture.h"

#include "vesk_common/logging.h"

#include <spdlog/sinks/base_sink.h>

#include <mutex>

namespace test_support {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit Sink(std::string target) : target_(std::move(target)) {}

    std::vector<std::string> lines()
    {
        std::lock_guard guard(this->mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) != target_) {
            return;
        }
        const auto level = spdlog::level::to_string_view(msg.level);
        lines_.push_back(std::string(level.data(), level.size()) + "|" +
                         std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    std::string target_;
    std::vector<std::string> lines_;
};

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
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

} // namespace test_support
