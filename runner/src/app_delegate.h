#pragma once

#include "core_exports.h"

namespace runner {

// The application's answers to the platform: launch, the untitled-file
// request (the user asks for a window while none is open) and the last
// window's close.
class AppDelegate {
public:
    explicit AppDelegate(CoreExports core) : core_(std::move(core)) {}

    bool launched() const { return launched_; }

    void applicationDidFinishLaunching();
    // Reaches the core only once launched; the answer is always true.
    bool applicationShouldOpenUntitledFile();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

private:
    CoreExports core_;
    bool launched_ = false;
};

} // namespace runner
