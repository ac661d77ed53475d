/*
 * Checks that side tasks end when told to: a task blocks in wait_unless_stopped on its token until
 * stop_and_join or the set's destructor requests the stop and joins the thread. Promises hold the
 * stop back until the tasks are running, so it reaches live ones.
 */
#include "common/side_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace {

using namespace std::chrono_literals;

TEST(SideTasks, StopAndJoinEndsTasksThatWaitForTheirStop)
{
    std::atomic<int> stopped{0};
    std::promise<void> both_waiting;
    std::atomic<int> waiting{0};
    common::SideTasks tasks;
    for (int i = 0; i < 2; ++i) {
        tasks.start([&](std::stop_token stop) {
            // Only the task that brings the count to 2 sets the promise; setting it twice would
            // throw.
            if (++waiting == 2) {
                both_waiting.set_value();
            }
            if (!common::wait_unless_stopped(stop, 1h)) {
                ++stopped;
            }
        });
    }
    both_waiting.get_future().wait();
    tasks.stop_and_join();
    EXPECT_EQ(stopped.load(), 2);
}

TEST(SideTasks, NothingStartsOnceStopped)
{
    common::SideTasks tasks;
    tasks.stop_and_join();
    bool ran = false;
    tasks.start([&](std::stop_token) { ran = true; });
    tasks.stop_and_join();
    EXPECT_FALSE(ran);
}

TEST(SideTasks, GoingAwayJoinsWhatStillRuns)
{
    // The task holds the only other reference: it is released once the
    // thread has been joined, before the set is gone.
    auto marker = std::make_shared<int>(0);
    std::weak_ptr<int> watch = marker;
    std::promise<void> started;
    {
        common::SideTasks tasks;
        tasks.start([held = std::move(marker), &started](std::stop_token stop) {
            started.set_value();
            common::wait_unless_stopped(stop, 1h);
        });
        started.get_future().wait();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

TEST(SideTasks, WaitRunsItsTimeWithoutAStop)
{
    std::stop_source source;
    // True means the full time passed. Once a stop is requested the answer is false, and the hour
    // below is not waited out.
    EXPECT_TRUE(common::wait_unless_stopped(source.get_token(), 1ms));
    source.request_stop();
    EXPECT_FALSE(common::wait_unless_stopped(source.get_token(), 1h));
}

} // namespace
