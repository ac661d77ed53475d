#pragma once

#include "services/windows/multi_window_listener.h"

#include <vector>

namespace engine {
class Engine;
}

namespace app {

// The first window's events reach every listener of the window (its tabbed
// body, the main window's connection page) through one handler of the
// window-manager channel. One per engine, in its registry.
class WindowManagerEvents {
public:
    explicit WindowManagerEvents(engine::Engine& engine);
    ~WindowManagerEvents();
    void add(MultiWindowListener* l) { listeners_.push_back(l); }
    void remove(MultiWindowListener* l) { std::erase(listeners_, l); }

private:
    void dispatch(const QString& name);

    engine::Engine& engine_;
    std::vector<MultiWindowListener*> listeners_;
};

} // namespace app
