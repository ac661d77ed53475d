#include "evhook/evhook.h"

#include <spdlog/spdlog.h>

namespace evhook {
namespace {

// The logger registered under target when there is one (the logging set-up or
// a test installs it), otherwise one that writes where the default logger does.
std::shared_ptr<spdlog::logger> logger_for(const std::string& target)
{
    if (auto logger = spdlog::get(target)) {
        return logger;
    }
    auto fallback = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>(target, fallback->sinks().begin(),
                                                   fallback->sinks().end());
    logger->set_level(fallback->level());
    return logger;
}

} // namespace

RecordingPoster::RecordingPoster(std::string log_target) : log_target_(std::move(log_target)) {}

void RecordingPoster::post(const KeyEvent& event)
{
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(event);
    }
    logger_for(log_target_)->info("No input system: key {} {} not posted", event.code,
                                  event.down ? "down" : "up");
}

std::vector<KeyEvent> RecordingPoster::posted() const
{
    std::lock_guard lock(mutex_);
    return posted_;
}

EventPoster& default_poster()
{
    static RecordingPoster poster;
    return poster;
}

} // namespace evhook
