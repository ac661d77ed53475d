#pragma once

#include "models/input/input_messages.h"

#include <QFuture>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

namespace app {

// What a session window's models need of the window machinery: the other
// remote windows' coordinates, through the main window, and this window's
// frame on the screen, to map a drag that leaves it; the local screens and
// windows of their own, to spread the peer's displays over them. The window
// layer puts one in the window's registry.
class RemoteWindows {
public:
    virtual ~RemoteWindows() = default;
    // The answer's records in order; a failed call or a record that does not
    // read fails the future.
    virtual QFuture<QList<RemoteWindowCoords>> getOtherRemoteWindowCoordsFromMain() = 0;
    // Fails when the window cannot be reached (hidden, for example).
    virtual QFuture<QRectF> getFrame() = 0;
    // The rectangles of the local screens.
    virtual QFuture<QList<QRectF>> getScreenRectList() = 0;
    // Moves this window onto the screen and into full screen, unless it is
    // there already.
    virtual QFuture<void> tryMoveToScreenAndSetFullscreen(const QRectF& screen) = 0;
    // Asks the main window to show one display of the peer in a window of
    // its own, optionally on a given screen. Not waited for.
    virtual void openMonitorInNewTabOrWindow(int display, const QString& peerId, int displayCount,
                                             std::optional<QRectF> screenRect) = 0;
};

} // namespace app
