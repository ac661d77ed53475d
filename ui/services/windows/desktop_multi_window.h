#pragma once

#include "models/shell/window_calls.h"
#include "services/windows/window_controller.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QVariant>

#include <functional>

namespace engine {
class Engine;
struct MethodCall;
class MethodResult;
} // namespace engine

namespace app {

class MultiWindowListener;

// This window's end of the multi-window plugin: creating session windows,
// calling other windows, answering their calls and hearing this window's
// own events. One per engine, in its registry; it takes the inter-window
// channel when it is made.
class DesktopMultiWindow : public QObject {
    Q_OBJECT
public:
    // The method name, the call's argument and the calling window's id; the
    // future's value is the reply (null for none).
    using MethodHandler =
        std::function<QFuture<QVariant>(const QString& method, const QVariant& arguments, qint64 fromWindowId)>;

    explicit DesktopMultiWindow(engine::Engine& engine);
    ~DesktopMultiWindow() override;

    // A new session window whose engine starts with `arguments` (the window
    // request). Fails when the plugin answers no id.
    QFuture<WindowController> createWindow(const QString& arguments);

    // Calls `method` in window `targetWindowId` (0 = the main window). A
    // window that does not handle the method answers null; a window that
    // does not exist fails the future.
    QFuture<QVariant> invokeMethod(qint64 targetWindowId, const QString& method, const QVariant& arguments = {});

    // Replaces this window's one handler of calls from other windows. Without
    // one, every call is answered with null.
    void setMethodHandler(MethodHandler handler);

    // The ids of every session window of the process (never 0); empty, and
    // logged, when the plugin fails.
    QFuture<QList<qint64>> getAllSubWindowIds();

    void addListener(MultiWindowListener* listener);
    void removeListener(MultiWindowListener* listener);
    bool hasListener(MultiWindowListener* listener) const { return listeners_.contains(listener); }

private:
    void onCall(const engine::MethodCall& call, const engine::MethodResult& result);
    QFuture<void> answerWhenDone(engine::MethodResult result, QFuture<QVariant> reply);
    void dispatchWindowEvent(const QVariant& arguments);

    engine::Engine& engine_;
    MethodHandler handler_;
    QList<MultiWindowListener*> listeners_;
};

namespace calls {

// Sends a call of the contract (models/shell/window_calls.h) to window
// `targetWindowId` (0 = the main window) and reads its reply; the channel
// owns the wait.
template <class Call>
QFuture<typename Call::Reply> callWindow(DesktopMultiWindow& windows, qint64 targetWindowId,
                                         typename Call::Arg argument = {})
{
    const QVariant reply = co_await windows.invokeMethod(targetWindowId, callName<Call>(), toWire(argument));
    co_return fromWire<typename Call::Reply>(reply);
}

} // namespace calls

} // namespace app
