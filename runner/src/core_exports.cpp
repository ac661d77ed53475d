/*
 * Resolves the core's two entry points by name at run time, so that a missing one becomes an error
 * text for the caller.
 */
#include "core_exports.h"

#include <dlfcn.h>

namespace runner {

std::optional<CoreExports> CoreExports::lookUp(QString* error)
{
    void* coreMain = ::dlsym(RTLD_DEFAULT, "pellora_core_main");
    void* untitled = ::dlsym(RTLD_DEFAULT, "handle_applicationShouldOpenUntitledFile");
    // Only one name is reported: when both are missing, the text names pellora_core_main.
    const char* missing = !coreMain ? "pellora_core_main"
                          : !untitled ? "handle_applicationShouldOpenUntitledFile"
                                      : nullptr;
    if (missing) {
        if (error) {
            *error = QStringLiteral("the core library is missing its export %1").arg(QLatin1String(missing));
        }
        return std::nullopt;
    }
    CoreExports exports;
    exports.coreMain = reinterpret_cast<int (*)()>(coreMain);
    exports.openUntitledFile = reinterpret_cast<void (*)()>(untitled);
    return exports;
}

} // namespace runner
