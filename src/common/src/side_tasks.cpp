#include "common/side_tasks.h"

#include <condition_variable>

namespace common {

SideTasks::~SideTasks()
{
    stop_and_join();
}

void SideTasks::start(std::function<void(std::stop_token)> body)
{
    std::lock_guard guard(lock_);
    if (stopping_) {
        return;
    }
    // A task marks itself done as the last thing it does under the lock, so
    // joining it here waits at most for its thread to unwind.
    tasks_.remove_if([](Task& task) {
        if (task.done) {
            task.thread.join();
        }
        return task.done;
    });
    Task& task = tasks_.emplace_back();
    task.thread = std::jthread([this, &task, body = std::move(body)](std::stop_token stop) {
        body(stop);
        std::lock_guard done_guard(lock_);
        task.done = true;
    });
}

void SideTasks::stop_and_join()
{
    std::list<Task> held;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        for (auto& task : tasks_) {
            task.thread.request_stop();
        }
        // Moved out whole: the nodes, which the threads refer to, stay put.
        held.splice(held.end(), tasks_);
    }
    for (auto& task : held) {
        task.thread.join();
    }
}

bool wait_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration)
{
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock guard(lock);
    wake.wait_for(guard, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

} // namespace common
