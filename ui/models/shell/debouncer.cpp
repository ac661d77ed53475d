/*
 * Runs delayed calls on Qt's single-shot timers and tells time by the steady clock, which changes
 * to the system time do not move; loopScheduler returns one shared instance.
 */
#include "models/shell/debouncer.h"

#include <QTimer>

#include <chrono>

namespace app {
namespace {

class LoopScheduler : public Scheduler {
public:
    void after(int ms, std::function<void()> call) override { QTimer::singleShot(ms, std::move(call)); }
};

} // namespace

long long Scheduler::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Scheduler& loopScheduler()
{
    static LoopScheduler scheduler;
    return scheduler;
}

} // namespace app
