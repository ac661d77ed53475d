#pragma once

#include <functional>

namespace test_support {

// Runs the current thread's Qt event loop until done() holds or the time is up;
// answers whether done() held. For tests of queued, asynchronous Qt work.
// Deferred deletions are delivered on the wait's next turn, as the
// application's own loop delivers them. The default is generous: a passing
// test never waits it out, and a loaded machine (two cores, sanitizers, tests
// side by side) can take seconds for one event.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 15000);

} // namespace test_support
