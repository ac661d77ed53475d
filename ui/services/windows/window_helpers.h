#pragma once

#include <QFuture>
#include <QRectF>
#include <QString>

#include <optional>

namespace engine {
class Engine;
}

namespace app {

// Window properties set at start: a window is never moved by the system,
// since its own title row drags it. No id: the first window of the process.
QFuture<void> disableWindowMovable(engine::Engine& engine, std::optional<qint64> windowId);
// Whether the user may resize the first window of the process.
QFuture<void> setResizable(engine::Engine& engine, bool resizable);

// Asks the main window to show one display of the peer (-1: all of its
// `displayCount`) in a window of its own, or to bring forward the window that
// shows it; optionally on a given local screen. Not waited for.
void openMonitorInNewTabOrWindow(engine::Engine& engine, int display, const QString& peerId, int displayCount,
                                 std::optional<QRectF> screenRect = std::nullopt);

} // namespace app
