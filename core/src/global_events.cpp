#include "global_events.h"

#include "dispatch.h"

#include <mutex>
#include <vector>

namespace core::events {
namespace {

struct Streams {
    std::mutex mutex;
    std::vector<int64_t> ports;
};

// Never destroyed: the core thread may still be answering a call while the
// process runs its exit handlers.
Streams& streams()
{
    static auto* s = new Streams;
    return *s;
}

} // namespace

void addStream(int64_t port, const std::string& /*appType*/)
{
    std::lock_guard lock(streams().mutex);
    streams().ports.push_back(port);
}

void broadcast(const std::string& json)
{
    std::vector<int64_t> ports;
    {
        std::lock_guard lock(streams().mutex);
        ports = streams().ports;
    }
    std::vector<int64_t> closed;
    for (int64_t port : ports) {
        if (!postItem(port, Value::of(json))) {
            closed.push_back(port);
        }
    }
    if (!closed.empty()) {
        // A window that went away leaves its port behind; forget it.
        std::lock_guard lock(streams().mutex);
        auto& p = streams().ports;
        for (int64_t port : closed) {
            p.erase(std::remove(p.begin(), p.end(), port), p.end());
        }
    }
}

} // namespace core::events
