#pragma once

#include <QFuture>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QVariant>

namespace engine {
class Engine;
}

namespace app {

// The handle of one session window: its operations go to the multi-window
// plugin's window channel, naming the window by its id. Replies arrive on
// the engine's loop; an operation the plugin refuses (an unknown id, a frame
// it cannot read) fails its future, and the caller decides what that means.
class WindowController {
public:
    // A handle for a window that exists already; nothing is sent.
    static WindowController fromWindowId(engine::Engine& engine, qint64 windowId);

    qint64 windowId() const { return windowId_; }

    QFuture<void> show();
    QFuture<void> hide();
    QFuture<void> close();
    QFuture<void> center();
    QFuture<void> focus();
    QFuture<void> maximize();
    QFuture<void> unmaximize();
    QFuture<void> minimize();
    QFuture<void> startDragging();

    // A null answer of the plugin reads as false.
    QFuture<bool> isMaximized();
    QFuture<bool> isMinimized();
    QFuture<bool> isHidden();
    QFuture<bool> isFullScreen();

    // The frame as left, top, right and bottom edges.
    QFuture<QRectF> getFrame();
    QFuture<void> setFrame(const QRectF& frame);
    QFuture<void> setTitle(const QString& title);
    QFuture<void> setFullscreen(bool fullscreen);
    // The window is never moved by the system: the tabbed body drags it itself.
    QFuture<void> setMovable();
    QFuture<void> setPreventClose(bool preventClose);

private:
    WindowController(engine::Engine& engine, qint64 windowId);
    QFuture<QVariant> send(const QString& method, const QVariant& arguments);
    QFuture<void> operation(const QString& method);
    // Done once the plugin has answered.
    QFuture<void> done(QFuture<QVariant> reply);
    QFuture<bool> query(const QString& method, const QVariant& arguments);
    QVariantMap withId(QVariantMap arguments) const;

    QPointer<engine::Engine> engine_;
    qint64 windowId_ = 0;
};

} // namespace app
