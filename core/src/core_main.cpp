#include "core/core_exports.h"

extern "C" {

__attribute__((visibility("default"))) int pellora_core_main(void)
{
    return 0;
}

__attribute__((visibility("default"))) void handle_applicationShouldOpenUntitledFile(void) {}

}
