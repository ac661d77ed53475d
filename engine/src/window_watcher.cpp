/*
 * Turns the Qt events of one window into named notifications for a callback, and can veto its
 * closing. It sits on the window as an event filter, so requestClose and a close by the user take
 * the same path through eventFilter.
 */
#include "engine/window_watcher.h"

#include <QCloseEvent>
#include <QWindowStateChangeEvent>

namespace engine {

WindowWatcher::WindowWatcher(QWidget* window, Sink sink, QObject* parent)
    : QObject(parent), window_(window), sink_(std::move(sink))
{
    if (window_) {
        window_->installEventFilter(this);
    }
}

WindowWatcher::~WindowWatcher()
{
    if (window_) {
        window_->removeEventFilter(this);
    }
}

void WindowWatcher::requestClose()
{
    if (window_) {
        window_->close();
    }
}

bool WindowWatcher::eventFilter(QObject* watched, QEvent* event)
{
    // Without a sink the events pass untouched, so the close veto works only when a sink is set.
    if (watched != window_ || !sink_) {
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Close:
        sink_(QStringLiteral("close"));
        // The sink has already heard of the close, vetoed or not. Returning true keeps the event
        // from the widget, and the ignored event makes close() return false.
        if (preventClose_) {
            event->ignore();
            return true;
        }
        break;
    case QEvent::WindowActivate:
        sink_(QStringLiteral("focus"));
        break;
    case QEvent::WindowDeactivate:
        sink_(QStringLiteral("blur"));
        break;
    case QEvent::Resize:
        sink_(QStringLiteral("resized"));
        break;
    case QEvent::Move:
        sink_(QStringLiteral("moved"));
        break;
    case QEvent::WindowStateChange: {
        // Each bit is compared by itself, so one event can yield several names: going from
        // minimized to maximized sends restore, then maximize.
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
        const Qt::WindowStates now = window_->windowState();
        const auto changed = [&](Qt::WindowState s) { return (before & s) != (now & s); };
        if (changed(Qt::WindowFullScreen)) {
            sink_(now & Qt::WindowFullScreen ? QStringLiteral("enter-full-screen")
                                             : QStringLiteral("leave-full-screen"));
        }
        if (changed(Qt::WindowMinimized)) {
            sink_(now & Qt::WindowMinimized ? QStringLiteral("minimize") : QStringLiteral("restore"));
        }
        if (changed(Qt::WindowMaximized)) {
            sink_(now & Qt::WindowMaximized ? QStringLiteral("maximize") : QStringLiteral("unmaximize"));
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace engine
