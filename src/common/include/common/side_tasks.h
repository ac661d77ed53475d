#pragma once

// Threads for work that must not run on the thread serving clients: connects
// to rendezvous servers, the NAT-type test, a child process's wait. Each task
// gets a stop token and must return soon after a stop is asked for; whoever
// owns the set asks all of them to stop and joins them before the state they
// use goes away.

#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace common {

class SideTasks {
public:
    SideTasks() = default;
    // Stops and joins every task still held.
    ~SideTasks();
    SideTasks(const SideTasks&) = delete;
    SideTasks& operator=(const SideTasks&) = delete;

    // Runs `body` on a thread of its own; once stop_and_join has begun,
    // runs nothing. Threads of tasks that have ended are joined here, so a
    // long-lived set holds only those still running.
    void start(std::function<void(std::stop_token)> body);
    // Asks every task to stop and waits until all have returned.
    void stop_and_join();

private:
    struct Task {
        std::jthread thread;
        bool done = false;
    };

    std::mutex lock_;
    std::list<Task> tasks_;
    bool stopping_ = false;
};

// Waits `duration`, or less when a stop is asked for; true when the whole
// time has passed.
bool wait_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration);

} // namespace common
