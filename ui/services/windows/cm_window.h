#pragma once

#include <functional>

namespace engine {
class Engine;
}

namespace app {

// Whether the start-up has placed the connection-manager window; shows and
// hides wait for it.
struct CmWindowState {
    bool placed = false;
};

// The connection-manager window: sized 300 x 490 at the top-right corner.
// At start-up `done` runs once the window is placed; later calls change a
// window only once it was placed, and only when it is not already so.
void showCmWindow(engine::Engine& engine, bool isStartup = false, std::function<void()> done = {});
void hideCmWindow(engine::Engine& engine, bool isStartup = false, std::function<void()> done = {});

} // namespace app
