#pragma once

#include <stdint.h>

// Exports of the core library that are called directly rather than through
// the generated binding.
extern "C" {
int pellora_core_main(void);
void handle_applicationShouldOpenUntitledFile(void);

// The display's current RGBA frame for the session (its 36-character id),
// or null; valid until session_next_rgba for that session and display.
const uint8_t* session_get_rgba(const char* sessionId, int32_t display);
}
