/*
 * Connects this window to the multi-window plugin over two channels: one creates and lists
 * windows, the other carries calls between windows. The constructor registers onCall on the
 * inter-window channel, and the destructor takes it off again. An incoming "onEvent" call goes to
 * the listeners, while any other method goes to the one installed handler, whose future is turned
 * into the channel's reply either at once or after a wait. Outgoing calls are coroutines or plain
 * futures, so a plugin failure reaches the caller through the future unless it is caught here.
 */
#include "services/windows/desktop_multi_window.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "models/base/log_categories.h"
#include "models/base/future_coroutine.h"
#include "services/windows/multi_window_listener.h"
#include "services/windows/plugin_call.h"


#include <exception>
#include <memory>
#include <utility>

namespace app {
namespace {

using Callback = void (MultiWindowListener::*)();

// The events with a callback of their own; any other name reaches only the
// general one.
Callback callbackOf(const QString& eventName)
{
    // Built once, on the first call, and shared by later ones. A new event with its own callback
    // needs an entry here, or listeners get it only through onWindowEvent.
    static const QHash<QString, Callback> table = {
        {QStringLiteral("close"), &MultiWindowListener::onWindowClose},
        {QStringLiteral("focus"), &MultiWindowListener::onWindowFocus},
        {QStringLiteral("blur"), &MultiWindowListener::onWindowBlur},
        {QStringLiteral("maximize"), &MultiWindowListener::onWindowMaximize},
        {QStringLiteral("unmaximize"), &MultiWindowListener::onWindowUnmaximize},
        {QStringLiteral("minimize"), &MultiWindowListener::onWindowMinimize},
        {QStringLiteral("restore"), &MultiWindowListener::onWindowRestore},
        {QStringLiteral("resize"), &MultiWindowListener::onWindowResize},
        {QStringLiteral("resized"), &MultiWindowListener::onWindowResized},
        {QStringLiteral("move"), &MultiWindowListener::onWindowMove},
        {QStringLiteral("moved"), &MultiWindowListener::onWindowMoved},
        {QStringLiteral("enter-full-screen"), &MultiWindowListener::onWindowEnterFullScreen},
        {QStringLiteral("leave-full-screen"), &MultiWindowListener::onWindowLeaveFullScreen},
    };
    return table.value(eventName, nullptr);
}

// Turns a finished future into one reply. Both callers come here only once the future has
// finished, so the wait below does not block; it is there because it rethrows an exception stored
// in the future, which the catch turns into an error reply.
void answer(const engine::MethodResult& result, QFuture<QVariant> reply)
{
    try {
        reply.waitForFinished();
        // Checked before result() is called, since a canceled future or one without a value has
        // nothing to read.
        if (reply.isCanceled() || reply.resultCount() == 0) {
            result.error(QStringLiteral("handler_failed"), QStringLiteral("the handler gave up"));
            return;
        }
        result.success(reply.result());
    } catch (...) {
        result.error(QStringLiteral("handler_failed"), coro::errorText(std::current_exception()));
    }
}

} // namespace

DesktopMultiWindow::DesktopMultiWindow(engine::Engine& engine) : engine_(engine)
{
    // The handler belongs to this object and leaves with it (below).
    engine::MethodChannel(engine_.messenger(), engine::channels::windowfleetInterWindow())
        .setMethodCallHandler(
            [this](const engine::MethodCall& call, const engine::MethodResult& result) { onCall(call, result); });
}

DesktopMultiWindow::~DesktopMultiWindow()
{
    // The registered handler captured `this`, so it has to be gone before the object is. An empty
    // handler under the same messenger and channel name replaces it.
    engine::MethodChannel(engine_.messenger(), engine::channels::windowfleetInterWindow()).setMethodCallHandler({});
}

// `arguments` is a reference and is used only to start the call; reading it after the co_await
// could touch a string the caller has already destroyed. The exception thrown below does not reach
// the caller directly but ends up in the returned future.
QFuture<WindowController> DesktopMultiWindow::createWindow(const QString& arguments)
{
    const QVariant reply =
        co_await pluginCall(engine_, engine::channels::windowfleetWindow(), QStringLiteral("createWindow"), arguments);
    bool ok = false;
    const qint64 id = reply.toLongLong(&ok);
    if (!reply.isValid() || !ok) {
        throw PluginCallError(QStringLiteral("no_window_id"), QStringLiteral("createWindow answered no id"));
    }
    // Only reached while this window lives: it owns the wait.
    co_return WindowController::fromWindowId(engine_, id);
}

QFuture<QVariant> DesktopMultiWindow::invokeMethod(qint64 targetWindowId, const QString& method,
                                                   const QVariant& arguments)
{
    // The arguments travel inside an envelope next to the target id. On the receiving side onCall
    // unwraps "arguments" and reads the sender from "fromWindowId".
    return pluginCall(engine_, engine::channels::windowfleetInterWindow(), method,
                      QVariantMap{{QStringLiteral("targetWindowId"), targetWindowId},
                                  {QStringLiteral("arguments"), arguments}});
}

void DesktopMultiWindow::setMethodHandler(MethodHandler handler)
{
    handler_ = std::move(handler);
}

QFuture<QList<qint64>> DesktopMultiWindow::getAllSubWindowIds()
{
    QList<qint64> ids;
    try {
        const QVariant reply =
            co_await pluginCall(engine_, engine::channels::windowfleetWindow(), QStringLiteral("getAllSubWindowIds"));
        for (const QVariant& v : reply.toList()) {
            // toLongLong() gives 0 for a value it can't read, so the test below drops such entries
            // together with a real 0: a reply of [0, 3, "x", 5] becomes [3, 5].
            const qint64 id = v.toLongLong();
            if (id != 0) {
                ids.append(id);
            }
        }
    } catch (const std::exception& e) {
        qCDebug(lcWindows).noquote() << QStringLiteral("Unreachable, plugin exception, func getAllSubWindowIds(), ") +
                                            coro::errorText(e);
    }
    co_return ids;
}

// Null and repeated pointers are ignored, so a listener hears an event once however often it was
// added. The list does not own its listeners: each must be removed before it is destroyed.
void DesktopMultiWindow::addListener(MultiWindowListener* listener)
{
    if (listener && !listeners_.contains(listener)) {
        listeners_.append(listener);
    }
}

void DesktopMultiWindow::removeListener(MultiWindowListener* listener)
{
    listeners_.removeAll(listener);
}

void DesktopMultiWindow::onCall(const engine::MethodCall& call, const engine::MethodResult& result)
{
    const QVariantMap envelope = call.arguments.toMap();
    // Window events are taken out before the handler is consulted, so they reach the listeners
    // even when no handler is set, and a handler does not see a method of this name.
    if (call.method == QLatin1String("onEvent")) {
        dispatchWindowEvent(envelope.value(QStringLiteral("arguments")));
        result.success();
        return;
    }
    if (!handler_) {
        result.success();
        return;
    }
    QFuture<QVariant> reply;
    try {
        // The handler may throw before it returns a future, hence the try. A missing
        // "fromWindowId" reads as 0.
        reply = handler_(call.method, envelope.value(QStringLiteral("arguments")),
                         envelope.value(QStringLiteral("fromWindowId")).toLongLong());
    } catch (...) {
        result.error(QStringLiteral("handler_failed"), coro::errorText(std::current_exception()));
        return;
    }
    // A default-constructed QFuture also takes this path: it counts as finished and canceled, so
    // the caller gets an error reply rather than waiting forever.
    if (reply.isFinished()) {
        answer(result, reply);
        return;
    }
    answerWhenDone(result, reply);
}

// Both parameters are taken by value because the coroutine outlives onCall, whose `result` is only
// a reference.
QFuture<void> DesktopMultiWindow::answerWhenDone(engine::MethodResult result, QFuture<QVariant> reply)
{
    // When this window goes first, the call is answered as dropped.
    try {
        co_await reply;
    } catch (const std::exception&) {
        // answer() tells the caller how the handler failed.
    }
    answer(result, reply);
}

void DesktopMultiWindow::dispatchWindowEvent(const QVariant& arguments)
{
    const QString name = arguments.toMap().value(QStringLiteral("eventName")).toString();
    const Callback callback = callbackOf(name);
    // A listener that an earlier one removed is skipped; the rest still hear
    // the event (the tab body among them, which must see "close").
    const QList<MultiWindowListener*> snapshot = listeners_;
    for (MultiWindowListener* listener : snapshot) {
        // This only compares pointers, so a listener that was removed and deleted during the event
        // is not touched. One added during the event is not in the snapshot and first hears the
        // next event.
        if (!listeners_.contains(listener)) {
            continue;
        }
        listener->onWindowEvent(name);
        // Looked up again because onWindowEvent itself may have removed this listener.
        if (callback && listeners_.contains(listener)) {
            (listener->*callback)();
        }
    }
}

} // namespace app
