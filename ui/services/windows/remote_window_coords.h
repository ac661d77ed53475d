#pragma once

#include "models/session/remote_windows.h"

#include <QFuture>
#include <QString>
#include <QVariant>

namespace engine {
class Engine;
}

namespace app {

class FFI;

// A session window's way to the other remote windows and the screens: the
// main window relays their coordinates ("remote_window_coords" with this
// window's id), the window's own frame comes from its controller, screens
// and display windows from the window helpers.
class SessionRemoteWindows : public RemoteWindows {
public:
    explicit SessionRemoteWindows(engine::Engine& engine) : engine_(engine) {}
    QFuture<QList<RemoteWindowCoords>> getOtherRemoteWindowCoordsFromMain() override;
    QFuture<QRectF> getFrame() override;
    QFuture<QList<QRectF>> getScreenRectList() override;
    QFuture<void> tryMoveToScreenAndSetFullscreen(const QRectF& screen) override;
    void openMonitorInNewTabOrWindow(int display, const QString& peerId, int displayCount,
                                     std::optional<QRectF> screenRect) override;

private:
    engine::Engine& engine_;
};

// The main window's answer: a JSON list of coordinates texts, each read as
// it was written. Throws std::runtime_error when the list or one record does
// not read.
QList<RemoteWindowCoords> readRemoteWindowCoordsList(const QString& answer);

// This window's answer to "remote_window_coords": the coordinates text of
// `session` in this window, or null when the session shows no displays yet
// or the window's frame cannot be read.
QFuture<QVariant> answerRemoteWindowCoords(engine::Engine& engine, FFI* session);

} // namespace app
