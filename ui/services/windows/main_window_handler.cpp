/*
 * Answers the calls that other windows send to the main window. The installed handler passes each
 * call to mainWindowMethodHandler, which logs it with secrets masked and then hands the unmasked
 * arguments to calls::dispatch. That works with the MainWindowAnswers object from the engine's
 * registry, whose `answer` overloads are told apart by their first parameter, a call type. Most of
 * the work is passed on to the window manager or other registry objects; here the arguments are
 * mainly checked and unpacked.
 */
#include "services/windows/main_window_handler.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/shell/connect_logic.h"
#include "models/shell/connect_requests.h"
#include "models/shell/window_calls.h"
#include "services/windows/desktop_multi_window.h"
#include "models/base/future_coroutine.h"
#include "services/windows/multi_window_manager.h"
#include "services/windows/plugin_call.h"
#include "services/windows/window_frame.h"
#include "services/windows/window_reload.h"

#include <QJsonDocument>

namespace app {
namespace {

// The main window's answers to calls::MainWindowCalls. It lives in the
// window's registry and owns the answers that wait.
class MainWindowAnswers : public QObject {
public:
    explicit MainWindowAnswers(engine::Engine& engine) : engine_(engine) {}

    void answer(calls::Rebuild, calls::None, qint64) { reloadCurrentWindow(engine_); }
    QFuture<void> answer(calls::Connect, ConnectRequest request, qint64)
    {
        return engine_.registry().get<ConnectRequests>().connectMainDesktop(request);
    }
    QFuture<void> answer(calls::Show, calls::WindowId window, qint64)
    {
        return windows().registerActiveWindow(window.id);
    }
    QFuture<void> answer(calls::Hide, calls::WindowId window, qint64)
    {
        return windows().unregisterActiveWindow(window.id);
    }
    void answer(calls::MainWindowOnTop, calls::EmptyText, qint64) { windows().windowOnTop(std::nullopt); }
    // Only the "screen" entry of the plugin's reply is used. If the reply is not a map or lacks
    // that entry, screenFromPlugin receives an invalid QVariant.
    QFuture<std::optional<ScreenInfo>> answer(calls::GetWindowInfo, calls::EmptyText, qint64)
    {
        const QVariant info =
            co_await pluginCall(engine_, engine::channels::windowSize(), QStringLiteral("getWindowInfo"));
        co_return screenFromPlugin(info.toMap().value(QStringLiteral("screen")));
    }
    QFuture<QList<ScreenInfo>> answer(calls::GetScreenList, calls::EmptyText, qint64)
    {
        return windowGeometryScreens(engine_);
    }
    // Nothing opens when the window id or the kind could not be read.
    QFuture<void> answer(calls::MoveTabToNewWindow, calls::MovedTab tab, qint64)
    {
        // Both are optionals that get dereferenced below, so this check has to come first. The
        // caller still gets a finished future, not an error.
        if (!tab.windowId || !tab.kind) {
            return QtFuture::makeReadyFuture();
        }
        return windows().moveTabToNewWindow(*tab.windowId, tab.peerId, tab.sessionId, *tab.kind);
    }
    QFuture<void> answer(calls::OpenMonitorSession, calls::MonitorSession asked, qint64)
    {
        return windows().openMonitorSession(asked.windowId, asked.peerId, asked.display, asked.displayCount,
                                            asked.screenRect, asked.windowType);
    }
    // Nothing when the asking window's id could not be read.
    QFuture<std::optional<QStringList>> answer(calls::OthersWindowCoords, calls::AskingWindow asking, qint64)
    {
        if (!asking.id) {
            co_return std::nullopt;
        }
        co_return co_await windows().getOtherRemoteWindowCoords(*asking.id);
    }
    // A method without an answer of its own yields a null value rather than a failure, so the
    // calling window's future still completes.
    QFuture<QVariant> unknown(const QString&, qint64) { return QtFuture::makeReadyFuture(QVariant()); }

private:
    PelloraMultiWindowManager& windows() const { return engine_.registry().get<PelloraMultiWindowManager>(); }

    engine::Engine& engine_;
};

// Secrets a call may carry; their values never reach the log.
QVariant withoutSecrets(const QVariant& arguments)
{
    // Masking works by key name, so anything that is not a map is returned as it came.
    if (arguments.typeId() != QMetaType::QVariantMap) {
        return arguments;
    }
    QVariantMap map = arguments.toMap();
    // A call that gains another secret field needs its key added here. Only keys that are present
    // are overwritten, so the log doesn't show a password the call did not carry.
    for (const char* key : {"password", "connToken"}) {
        const QString name = QString::fromLatin1(key);
        if (map.contains(name)) {
            map.insert(name, QStringLiteral("***"));
        }
    }
    return map;
}

// Maps and lists become one line of compact JSON; other values use toString(), which gives an
// empty text for a null value.
QString describe(const QVariant& value)
{
    if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantList) {
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    }
    return value.toString();
}

} // namespace

// Method "m" with {"password": "a"} from window 3 gives: [Main] call m with args
// {"password":"***"} from window 3.
QString mainWindowCallLogLine(const QString& method, const QVariant& arguments, qint64 fromWindowId)
{
    return QStringLiteral("[Main] call ") + method + QStringLiteral(" with args ") + describe(withoutSecrets(arguments)) +
           QStringLiteral(" from window ") + QString::number(fromWindowId);
}

QFuture<QVariant> mainWindowMethodHandler(engine::Engine& engine, const QString& method, const QVariant& arguments,
                                          qint64 fromWindowId)
{
    // Logged before the dispatch, so a call whose answer fails or never finishes still leaves its
    // line. The masking worked on a copy, and the dispatch below gets the real values.
    qCDebug(lcWindows).noquote() << mainWindowCallLogLine(method, arguments, fromWindowId);
    return calls::dispatch(engine.registry().get<MainWindowAnswers>(), calls::MainWindowCalls{}, method, arguments,
                           fromWindowId);
}

void installMainWindowMethodHandler(engine::Engine& engine)
{
    // The handler belongs to the engine's registry, so the engine is there
    // whenever it runs.
    engine.registry().get<DesktopMultiWindow>().setMethodHandler(
        [&engine](const QString& method, const QVariant& arguments, qint64 from) {
            return mainWindowMethodHandler(engine, method, arguments, from);
        });
}

} // namespace app
