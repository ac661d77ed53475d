#pragma once

#include "widgets/toolbar/display_geometry.h"

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QMenu;
class QWidget;

namespace app {

class FFI;

// Fits the session window to the remote display at its native size, on the
// screen the main window reports ("get_window_info").
class ScreenAdjustor : public QObject {
    Q_OBJECT
public:
    // `exitFullscreen` takes the window out of full screen first.
    ScreenAdjustor(FFI& ffi, std::function<void()> exitFullscreen, QObject* parent = nullptr);

    // Asks the main window for its screen again.
    QFuture<void> updateScreen();
    const std::optional<toolbar::ScreenRecord>& screen() const { return screen_; }
    // Whether the window can be fitted now, from the last screen record.
    bool canAdjust(const QString& viewStyle) const;
    QFuture<void> adjust();

private:
    QPointer<FFI> ffi_;
    std::function<void()> exitFullscreen_;
    std::optional<toolbar::ScreenRecord> screen_;
};

// Fills the (empty) "Display Settings" menu of the session. Groups whose
// facts the core answers later join the open menu in their place; nothing of
// a build outlives the menu's closing.
void fillDisplayMenu(QMenu& menu, FFI& ffi, ScreenAdjustor& adjustor);

} // namespace app
