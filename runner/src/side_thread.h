#pragma once

#include <pthread.h>

#include <functional>

namespace runner {

// A thread for start-up work beside the GUI thread. A new thread tends to
// start on the CPU of the thread that made it and to take that CPU from it:
// the GUI thread then waits, runnable, until the scheduler's next balancing
// moves one of the two (about 4 ms of every start here, with other CPUs
// idle). This thread may run on any CPU its creator may use except the one
// the creator is on at its start; with a single CPU allowed it shares that one.
class SideThread {
public:
    explicit SideThread(std::function<void()> work);
    ~SideThread(); // joins

    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

private:
    static void* run(void* self);

    std::function<void()> work_;
    pthread_t thread_{};
    bool started_ = false;
};

} // namespace runner
