#pragma once

namespace engine {
class Engine;
}

namespace app {

// Answers the calls other windows send this one. Every window rebuilds on
// "rebuild"; the main window also opens sessions asked for with "connect"
// and records windows that report "show" and "hide" as active or not. The
// home page and the tab windows take these over as they are built.
void installInterWindowHandler(engine::Engine& engine);

} // namespace app
