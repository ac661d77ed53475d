#pragma once

#include "side_thread.h"

namespace runner {

// Reads the system's font set-up on a thread of its own while the first
// window's engine starts. The window's first layout needs the font database,
// and filling it (parsing the font configuration, reading its caches) would
// otherwise happen on the GUI thread just before the window can show, while
// the GUI thread mostly waits for the core during the engine's start-up. The
// database is shared and locked by the toolkit, so the GUI thread simply finds
// it filled, or waits for the filling already under way.
class FontWarmUp {
public:
    // Needs the application object.
    FontWarmUp();
    ~FontWarmUp() = default; // joins: the thread must not outlive the application object

    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

private:
    SideThread thread_;
};

} // namespace runner
