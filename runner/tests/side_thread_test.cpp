#include "side_thread.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <vector>

namespace runner {
namespace {

std::vector<int> cpusOf(const cpu_set_t& set)
{
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

// Pins the calling thread to `cpus` for the scope, then gives it back the
// CPUs it had.
class Pinned {
public:
    explicit Pinned(const std::vector<int>& cpus)
    {
        ::sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const int cpu : cpus) {
            CPU_SET(cpu, &set);
        }
        ok_ = ::sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~Pinned() { ::sched_setaffinity(0, sizeof before_, &before_); }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;

    bool ok() const { return ok_; }

private:
    cpu_set_t before_{};
    bool ok_ = false;
};

// The CPUs the side thread was allowed, read on the side thread itself.
std::vector<int> sideThreadCpus()
{
    cpu_set_t seen;
    CPU_ZERO(&seen);
    {
        const SideThread side([&seen] { ::sched_getaffinity(0, sizeof seen, &seen); });
    }
    return cpusOf(seen);
}

std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof set, &set);
    return cpusOf(set);
}

TEST(SideThread, KeepsOffTheCpuItsCreatorRunsOn)
{
    const std::vector<int> allowed = allowedCpus();
    if (allowed.size() < 2) {
        GTEST_SKIP() << "one CPU: nothing to keep off";
    }
    const std::vector<int> two{allowed[0], allowed[1]};
    const Pinned pinned(two);
    ASSERT_TRUE(pinned.ok());

    // The creator may move between its two CPUs while the thread starts, so
    // the one left to the side thread is either; never both.
    const std::vector<int> side = sideThreadCpus();
    ASSERT_EQ(side.size(), 1U);
    EXPECT_TRUE(side[0] == two[0] || side[0] == two[1]) << side[0];
}

TEST(SideThread, SharesTheOnlyCpuItsCreatorMayUse)
{
    const std::vector<int> allowed = allowedCpus();
    ASSERT_FALSE(allowed.empty());
    const Pinned pinned({allowed[0]});
    ASSERT_TRUE(pinned.ok());

    EXPECT_EQ(sideThreadCpus(), std::vector<int>{allowed[0]});
}

TEST(SideThread, RunsItsWorkOnceAndIsDoneWhenDestroyed)
{
    std::atomic<int> runs{0};
    {
        const SideThread side([&runs] { runs.fetch_add(1); });
    }
    EXPECT_EQ(runs.load(), 1);
}

} // namespace
} // namespace runner
