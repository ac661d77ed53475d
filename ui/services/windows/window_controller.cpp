#include "services/windows/window_controller.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "services/windows/plugin_call.h"

namespace app {

WindowController::WindowController(engine::Engine& engine, qint64 windowId) : engine_(&engine), windowId_(windowId) {}

WindowController WindowController::fromWindowId(engine::Engine& engine, qint64 windowId)
{
    return WindowController(engine, windowId);
}

QFuture<QVariant> WindowController::send(const QString& method, const QVariant& arguments)
{
    if (!engine_) {
        return QtFuture::makeExceptionalFuture<QVariant>(
            std::make_exception_ptr(PluginCallError(QStringLiteral("engine_gone"), QStringLiteral("the window's engine has gone"))));
    }
    return pluginCall(*engine_, engine::channels::windowfleetWindow(), method, arguments);
}

QVariantMap WindowController::withId(QVariantMap arguments) const
{
    arguments.insert(QStringLiteral("windowId"), windowId_);
    return arguments;
}

QFuture<void> WindowController::operation(const QString& method)
{
    return send(method, windowId_).then([](const QVariant&) {});
}

QFuture<bool> WindowController::query(const QString& method, const QVariant& arguments)
{
    return send(method, arguments).then([](const QVariant& answer) { return answer.isValid() && answer.toBool(); });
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
QFuture<bool> WindowController::isFullScreen() { return query(QStringLiteral("isFullScreen"), withId({})); }

QFuture<QRectF> WindowController::getFrame()
{
    return send(QStringLiteral("getFrame"), withId({})).then([](const QVariant& answer) {
        const QVariantMap m = answer.toMap();
        const double x = m.value(QStringLiteral("x")).toDouble();
        const double y = m.value(QStringLiteral("y")).toDouble();
        return QRectF(x, y, m.value(QStringLiteral("width")).toDouble(), m.value(QStringLiteral("height")).toDouble());
    });
}

QFuture<void> WindowController::setFrame(const QRectF& frame)
{
    return send(QStringLiteral("setFrame"), withId({{QStringLiteral("left"), frame.left()},
                                                    {QStringLiteral("top"), frame.top()},
                                                    {QStringLiteral("width"), frame.width()},
                                                    {QStringLiteral("height"), frame.height()}}))
        .then([](const QVariant&) {});
}

QFuture<void> WindowController::setTitle(const QString& title)
{
    return send(QStringLiteral("setTitle"), withId({{QStringLiteral("title"), title}})).then([](const QVariant&) {});
}

QFuture<void> WindowController::setFullscreen(bool fullscreen)
{
    return send(QStringLiteral("setFullscreen"), withId({{QStringLiteral("fullscreen"), fullscreen}}))
        .then([](const QVariant&) {});
}

QFuture<void> WindowController::setMovable()
{
    return send(QStringLiteral("setMovable"), withId({{QStringLiteral("isMovable"), false}})).then([](const QVariant&) {});
}

QFuture<void> WindowController::setPreventClose(bool preventClose)
{
    return send(QStringLiteral("setPreventClose"), withId({{QStringLiteral("setPreventClose"), preventClose}}))
        .then([](const QVariant&) {});
}

} // namespace app
