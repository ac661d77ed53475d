#pragma once

namespace engine {
class Engine;
}

namespace app {

// Rebuilds this window's page (the rebuildable holder under its view);
// reloadAllWindows then asks every sub-window to rebuild too.
void reloadCurrentWindow(engine::Engine& engine);
void reloadAllWindows(engine::Engine& engine);

} // namespace app
