#pragma once

namespace engine {
class Engine;
}

namespace app {

// Answers the calls other windows send this one. Every window rebuilds on
// "rebuild"; the main window also opens sessions asked for with "connect",
// records windows that report "show" and "hide" as active or not, comes to
// the front, tells its screens, moves tabs and opens display windows. A
// session window's close button hides it for re-use. The home page and the
// tab windows take these over as they are built.
void installInterWindowHandler(engine::Engine& engine);

} // namespace app
