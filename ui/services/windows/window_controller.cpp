/*
 * Turns calls on a window handle into messages on the window plugin's channel and its untyped
 * replies into typed futures. A call goes through send, then through done, query or answeredFrame,
 * which wait for the reply in one of the free coroutines at the top. The handle keeps only a
 * guarded engine pointer and the window id, so copies are cheap and hold no window state. Once the
 * engine is gone, calls fail with the code engine_gone.
 */
#include "services/windows/window_controller.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "models/base/future_coroutine.h"
#include "services/windows/plugin_call.h"

namespace app {
namespace {

// The replies of the window plugin, read once they come; the window's
// engine owns each wait.
QFuture<void> answered(engine::Engine& engine, QFuture<QVariant> reply)
{
    // The wait is a free function and not a member, so nothing in it refers to the handle. Callers
    // may write fromWindowId(...).getFrame() on a temporary that dies before the reply comes. An
    // error in the reply is rethrown by co_await and fails the returned future.
    Q_UNUSED(engine);
    co_await reply;
}

QFuture<bool> answeredTrue(engine::Engine& engine, QFuture<QVariant> reply)
{
    Q_UNUSED(engine);
    const QVariant answer = co_await reply;
    co_return answer.isValid() && answer.toBool();
}

QFuture<QRectF> answeredFrame(engine::Engine& engine, QFuture<QVariant> reply)
{
    Q_UNUSED(engine);
    // An answer that is no map, or lacks a key, reads as 0 for the values concerned, so a null
    // reply gives an empty rectangle at 0,0.
    const QVariantMap m = (co_await reply).toMap();
    const double x = m.value(QStringLiteral("x")).toDouble();
    const double y = m.value(QStringLiteral("y")).toDouble();
    co_return QRectF(x, y, m.value(QStringLiteral("width")).toDouble(), m.value(QStringLiteral("height")).toDouble());
}

// A future that has already failed, so callers handle a lost engine the same way as a refused
// operation.
template <class T> QFuture<T> engineGone()
{
    return QtFuture::makeExceptionalFuture<T>(std::make_exception_ptr(
        PluginCallError(QStringLiteral("engine_gone"), QStringLiteral("the window's engine has gone"))));
}

} // namespace

WindowController::WindowController(engine::Engine& engine, qint64 windowId) : engine_(&engine), windowId_(windowId) {}

WindowController WindowController::fromWindowId(engine::Engine& engine, qint64 windowId)
{
    return WindowController(engine, windowId);
}

QFuture<QVariant> WindowController::send(const QString& method, const QVariant& arguments)
{
    if (!engine_) {
        return engineGone<QVariant>();
    }
    return pluginCall(*engine_, engine::channels::windowfleetWindow(), method, arguments);
}

// Takes the map by value and adds the id to that copy. A windowId already in the arguments is
// overwritten.
QVariantMap WindowController::withId(QVariantMap arguments) const
{
    arguments.insert(QStringLiteral("windowId"), windowId_);
    return arguments;
}

// These methods take the bare id as their whole argument; those with further arguments send a map
// from withId.
QFuture<void> WindowController::operation(const QString& method)
{
    return done(send(method, windowId_));
}

QFuture<void> WindowController::done(QFuture<QVariant> reply)
{
    // The engine is tested again after send, because the waiting coroutine needs a reference to it
    // and a null pointer must not be dereferenced.
    return engine_ ? answered(*engine_, std::move(reply)) : engineGone<void>();
}

QFuture<bool> WindowController::query(const QString& method, const QVariant& arguments)
{
    QFuture<QVariant> reply = send(method, arguments);
    return engine_ ? answeredTrue(*engine_, std::move(reply)) : engineGone<bool>();
}

QFuture<void> WindowController::show() { return operation(QStringLiteral("show")); }
QFuture<void> WindowController::hide() { return operation(QStringLiteral("hide")); }
QFuture<void> WindowController::close() { return operation(QStringLiteral("close")); }
QFuture<void> WindowController::center() { return operation(QStringLiteral("center")); }
QFuture<void> WindowController::focus() { return operation(QStringLiteral("focus")); }
QFuture<void> WindowController::maximize() { return operation(QStringLiteral("maximize")); }
QFuture<void> WindowController::unmaximize() { return operation(QStringLiteral("unmaximize")); }
QFuture<void> WindowController::minimize() { return operation(QStringLiteral("minimize")); }
QFuture<void> WindowController::startDragging() { return operation(QStringLiteral("startDragging")); }

QFuture<bool> WindowController::isMaximized() { return query(QStringLiteral("isMaximized"), windowId_); }
QFuture<bool> WindowController::isMinimized() { return query(QStringLiteral("isMinimized"), windowId_); }
QFuture<bool> WindowController::isHidden() { return query(QStringLiteral("isHidden"), windowId_); }
// Unlike the three queries above, this one sends the id inside a map.
QFuture<bool> WindowController::isFullScreen() { return query(QStringLiteral("isFullScreen"), withId({})); }

QFuture<QRectF> WindowController::getFrame()
{
    QFuture<QVariant> reply = send(QStringLiteral("getFrame"), withId({}));
    return engine_ ? answeredFrame(*engine_, std::move(reply)) : engineGone<QRectF>();
}

QFuture<void> WindowController::setFrame(const QRectF& frame)
{
    // The position is sent as left and top, while answeredFrame reads it as x and y; the two
    // directions use different keys and must not be unified on one side only.
    return done(send(QStringLiteral("setFrame"), withId({{QStringLiteral("left"), frame.left()},
                                                         {QStringLiteral("top"), frame.top()},
                                                         {QStringLiteral("width"), frame.width()},
                                                         {QStringLiteral("height"), frame.height()}})));
}

QFuture<void> WindowController::setTitle(const QString& title)
{
    return done(send(QStringLiteral("setTitle"), withId({{QStringLiteral("title"), title}})));
}

QFuture<void> WindowController::setFullscreen(bool fullscreen)
{
    return done(send(QStringLiteral("setFullscreen"), withId({{QStringLiteral("fullscreen"), fullscreen}})));
}

QFuture<void> WindowController::setMovable()
{
    // The value is fixed, which is why the method has no parameter: there is no way back to
    // movable through this handle.
    return done(send(QStringLiteral("setMovable"), withId({{QStringLiteral("isMovable"), false}})));
}

QFuture<void> WindowController::setPreventClose(bool preventClose)
{
    // The argument's key repeats the method name, unlike the plain fullscreen key above.
    return done(send(QStringLiteral("setPreventClose"), withId({{QStringLiteral("setPreventClose"), preventClose}})));
}

} // namespace app
