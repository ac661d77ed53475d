#pragma once

namespace engine {
class Engine;
}

namespace app {

// Answers the calls other windows send this one. Every window rebuilds on
// "rebuild"; the main window answers with mainWindowMethodHandler. A session
// window's close button hides it for re-use until its tab window takes that
// over.
void installInterWindowHandler(engine::Engine& engine);

} // namespace app
