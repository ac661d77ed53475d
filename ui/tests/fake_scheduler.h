#pragma once

// A clock for debounced widgets that moves only when a test says so.

#include "models/shell/debouncer.h"

#include <cstddef>
#include <functional>
#include <map>

namespace app::test {

class FakeScheduler : public Scheduler {
public:
    void after(int ms, std::function<void()> call) override { calls_.emplace(now_ + ms, std::move(call)); }
    // Time stands still between advances: work takes none of it.
    long long nowMs() const override { return now_; }
    // Runs what falls due within `ms`, in time order.
    void advance(int ms)
    {
        const long long until = now_ + ms;
        while (!calls_.empty() && calls_.begin()->first <= until) {
            auto node = calls_.extract(calls_.begin());
            now_ = node.key();
            node.mapped()();
        }
        now_ = until;
    }
    // Calls waiting for their time.
    std::size_t pending() const { return calls_.size(); }

private:
    long long now_ = 0;
    std::multimap<long long, std::function<void()>> calls_;
};

} // namespace app::test
