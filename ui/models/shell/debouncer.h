#pragma once

#include <functional>
#include <memory>

namespace app {

// Runs one-shot calls later. The panels' debouncers use the event loop's
// timers; tests give a clock of their own.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual void after(int ms, std::function<void()> call) = 0;
    // Milliseconds on this scheduler's clock (the steady clock's by default).
    virtual long long nowMs() const;
};

// The window loop's timers. Holds no state.
Scheduler& loopScheduler();

// Reports the last value given once it has rested `ms`. Giving the value it
// already holds does nothing. Shared: a waiting value is still reported
// after its owner has gone, as dragging a slider and closing must not lose
// the last position.
template <class T>
class Debouncer : public std::enable_shared_from_this<Debouncer<T>> {
public:
    using Callback = std::function<void(const T&)>;

    static std::shared_ptr<Debouncer> make(Scheduler& scheduler, int ms, T initial, Callback callback)
    {
        return std::shared_ptr<Debouncer>(new Debouncer(scheduler, ms, std::move(initial), std::move(callback)));
    }

    const T& value() const { return value_; }

    void give(const T& value)
    {
        if (value == value_) {
            return;
        }
        value_ = value;
        const unsigned generation = ++generation_;
        scheduler_.after(ms_, [self = this->shared_from_this(), generation] {
            if (generation == self->generation_ && self->callback_) {
                self->callback_(self->value_);
            }
        });
    }

private:
    Debouncer(Scheduler& scheduler, int ms, T initial, Callback callback)
        : scheduler_(scheduler), ms_(ms), value_(std::move(initial)), callback_(std::move(callback))
    {
    }

    Scheduler& scheduler_;
    int ms_;
    T value_;
    Callback callback_;
    unsigned generation_ = 0;
};

} // namespace app
