#include "core/core_exports.h"

#include "call_log.h"
#include "dispatch.h"
#include "sessions.h"
#include "store.h"

extern "C" {

__attribute__((visibility("default"))) int pellora_core_main(void)
{
    // The host calls this before its first window starts, which then waits on
    // the core for most of its start. The core thread starts here and opens
    // the call log and reads the stored state meanwhile, instead of the first
    // calls doing it while the window waits for them.
    try {
        core::runOnCoreThread([] {
            core::prepareCallLog();
            (void)core::store::get(core::store::Section::Local, "theme");
        });
    } catch (...) {
        // Nothing is lost: the first call does the same work itself.
    }
    return 0;
}

__attribute__((visibility("default"))) void handle_applicationShouldOpenUntitledFile(void) {}

__attribute__((visibility("default"))) const uint8_t* session_get_rgba(const char* sessionId, int32_t display)
{
    if (!sessionId) {
        return nullptr;
    }
    try {
        return core::sessions::frame(sessionId, display);
    } catch (...) {
        return nullptr;
    }
}

}
