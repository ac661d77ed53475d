#include "models/shell/debouncer.h"

#include <QTimer>

namespace app {
namespace {

class LoopScheduler : public Scheduler {
public:
    void after(int ms, std::function<void()> call) override { QTimer::singleShot(ms, std::move(call)); }
};

} // namespace

Scheduler& loopScheduler()
{
    static LoopScheduler scheduler;
    return scheduler;
}

} // namespace app
