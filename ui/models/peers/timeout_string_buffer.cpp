/*
 * Collects typed characters into a lowercase search text and tells the list whether to search
 * afresh or step on, judged by the time since the previous key.
 */
#include "models/peers/timeout_string_buffer.h"

#include <chrono>

namespace app {

TimeoutStringBuffer::TimeoutStringBuffer(Clock nowMs)
    : now_(nowMs ? std::move(nowMs)
                 : Clock([] {
                       return static_cast<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now().time_since_epoch())
                                                      .count());
                   })),
      last_(now_())
{
}

ListSearchAction TimeoutStringBuffer::input(const QString& character)
{
    const QString key = character.toLower();
    const qint64 now = now_();
    ListSearchAction action = ListSearchAction::search;
    if (now - last_ > kTimeoutMs) {
        buffer_ = key;
    } else if (key == buffer_) {
        action = ListSearchAction::next;
    } else {
        buffer_.append(key);
    }
    last_ = now;
    return action;
}

} // namespace app
