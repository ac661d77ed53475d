#include "core/core_exports.h"

#include "sessions.h"

extern "C" {

__attribute__((visibility("default"))) int pellora_core_main(void)
{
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
