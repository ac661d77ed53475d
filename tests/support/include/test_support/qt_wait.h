#pragma once

#include <functional>

namespace test_support {

// Runs the current thread's Qt event loop until done() holds or the time is up;
// answers whether done() held. For tests of queued, asynchronous Qt work.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

} // namespace test_support
