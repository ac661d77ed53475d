/*
 * Keeps key events in memory under a mutex and logs each one as not posted, for use where no input
 * system takes them.
 */
#include "evhook/evhook.h"

#include "vesk_common/logging.h"

#include <spdlog/spdlog.h>

namespace evhook {

RecordingPoster::RecordingPoster(std::string log_target) : log_target_(std::move(log_target)) {}

void RecordingPoster::post(const KeyEvent& event)
{
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(event);
    }
    // Logged after the lock is released, so a slow log sink does not hold up posted() or another
    // post().
    vesk_common::target_logger(log_target_)->info("No input system: key {} {} not posted", event.code,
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
