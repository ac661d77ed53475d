#pragma once

#include <QVariantMap>

namespace engine {
class Engine;
}

namespace app {

// "native_ui" requests of native plugin code. The integers such a request
// carries for its callbacks are only checked and never called: a number
// from outside the process is no function to jump to.
class NativeUiHandler {
public:
    explicit NativeUiHandler(engine::Engine& engine) : engine_(engine) {}

    // Whether the event was one of ours; a malformed one is dropped (and
    // logged) but still counts as handled.
    bool onEvent(const QVariantMap& event);

    // Routes the core's "native_ui" events of the window to its handler, for
    // as long as the window's engine lives.
    static void registerEventHandler(engine::Engine& engine);

    // The entry as the home tab shows it: the title and a chevron, 25 high.
    static QWidget* buildEntry(const QString& title, QWidget* parent);

private:
    engine::Engine& engine_;
};

} // namespace app
