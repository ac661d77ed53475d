#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace runner {

// The two core library exports the host shell calls itself.
struct CoreExports {
    std::function<int()> coreMain;
    std::function<void()> openUntitledFile;

    // Finds both by name in the process image. Without them the shell cannot
    // start; `error` then names the missing export.
    static std::optional<CoreExports> lookUp(QString* error);
};

} // namespace runner
