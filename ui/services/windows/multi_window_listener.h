#pragma once

#include <QString>

namespace app {

// Callbacks for the events of the window an engine runs in. Every event
// first reaches onWindowEvent with its name, then its own callback; a name
// without one ("docked") reaches only onWindowEvent. Each does nothing unless
// overridden. Register with DesktopMultiWindow::addListener and remove before
// the listener goes.
class MultiWindowListener {
public:
    virtual ~MultiWindowListener() = default;

    virtual void onWindowEvent(const QString& eventName) { (void)eventName; }
    virtual void onWindowClose() {}
    virtual void onWindowFocus() {}
    virtual void onWindowBlur() {}
    virtual void onWindowMaximize() {}
    virtual void onWindowUnmaximize() {}
    virtual void onWindowMinimize() {}
    virtual void onWindowRestore() {}
    virtual void onWindowResize() {}
    virtual void onWindowResized() {}
    virtual void onWindowMove() {}
    virtual void onWindowMoved() {}
    virtual void onWindowEnterFullScreen() {}
    virtual void onWindowLeaveFullScreen() {}
};

} // namespace app
