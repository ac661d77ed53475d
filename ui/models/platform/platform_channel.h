#pragma once

#include "models/shell/theme_values.h"

#include <QFuture>

namespace engine {
class Engine;
}

namespace app {

// The user interface's calls on the host shell's method channel. One per
// window engine, in its registry.
class PePlatformChannel {
public:
    explicit PePlatformChannel(engine::Engine& engine) : engine_(engine) {}

    // "setWindowTheme" with the theme's name; completes with the host's answer.
    QFuture<void> changeSystemWindowTheme(SystemWindowTheme theme);
    // "terminate": the host shell ends the process.
    void terminate();

private:
    engine::Engine& engine_;
};

} // namespace app
