#pragma once

// Exports of the core library that the host shell calls directly.
extern "C" {
int pellora_core_main(void);
void handle_applicationShouldOpenUntitledFile(void);
}
