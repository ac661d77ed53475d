#include "side_thread.h"

#include <sched.h>

namespace runner {
namespace {

// The CPUs the calling thread may use, less the one it runs on; false when
// that would leave none or the kernel does not say.
bool otherCpus(cpu_set_t* set)
{
    CPU_ZERO(set);
    if (::sched_getaffinity(0, sizeof *set, set) != 0) {
        return false;
    }
    const int current = ::sched_getcpu();
    if (current < 0 || current >= CPU_SETSIZE || CPU_COUNT(set) < 2) {
        return false;
    }
    CPU_CLR(current, set);
    return true;
}

} // namespace

SideThread::SideThread(std::function<void()> work) : work_(std::move(work))
{
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) == 0) {
        cpu_set_t cpus;
        if (otherCpus(&cpus)) {
            ::pthread_attr_setaffinity_np(&attr, sizeof cpus, &cpus);
        }
        started_ = ::pthread_create(&thread_, &attr, &SideThread::run, this) == 0;
        ::pthread_attr_destroy(&attr);
    }
    if (!started_) {
        // The affinity refused or no thread to be had: the work is only
        // early, never optional, so it runs here.
        started_ = ::pthread_create(&thread_, nullptr, &SideThread::run, this) == 0;
        if (!started_) {
            work_();
        }
    }
}

SideThread::~SideThread()
{
    if (started_) {
        ::pthread_join(thread_, nullptr);
    }
}

void* SideThread::run(void* self)
{
    static_cast<SideThread*>(self)->work_();
    return nullptr;
}

} // namespace runner
