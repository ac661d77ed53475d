/*
 * Sends window operations and one monitor request on behalf of the calling window. A property call
 * goes to the window of the given id, or by method name and argument map to the first window, and
 * its future finishes with that call. The monitor request takes this window's own id and type from
 * the engine's registry, so the receiver can tell which window asked.
 */
#include "services/windows/window_helpers.h"

#include "engine/engine.h"
#include "models/state_model/state_global.h"
#include "services/windows/desktop_multi_window.h"
#include "models/base/future_coroutine.h"
#include "services/windows/multi_window_manager.h"
#include "services/windows/plugin_call.h"
#include "services/windows/window_controller.h"

namespace app {
namespace {

// Done once the first window has taken the operation; the engine owns the wait.
QFuture<void> firstWindowDone(engine::Engine& engine, QString method, QVariantMap arguments)
{
    // Method and arguments are held by value, so they live in the coroutine across this
    // suspension; references would dangle once the caller returned.
    co_await firstWindowCall(engine, method, arguments);
}

} // namespace

QFuture<void> disableWindowMovable(engine::Engine& engine, std::optional<qint64> windowId)
{
    if (windowId) {
        return WindowController::fromWindowId(engine, *windowId).setMovable();
    }
    return firstWindowDone(engine, QStringLiteral("setMovable"), {{QStringLiteral("isMovable"), false}});
}

QFuture<void> setResizable(engine::Engine& engine, bool resizable)
{
    return firstWindowDone(engine, QStringLiteral("setResizable"), {{QStringLiteral("isResizable"), resizable}});
}

void openMonitorInNewTabOrWindow(engine::Engine& engine, int display, const QString& peerId, int displayCount,
                                 std::optional<QRectF> screenRect)
{
    const std::optional<WindowType> type = engine.registry().get<PelloraMultiWindowManager>().currentWindowType();
    calls::MonitorSession asked;
    asked.windowId = engine.registry().get<StateGlobal>().windowId();
    asked.peerId = peerId;
    asked.display = display;
    asked.displayCount = displayCount;
    // A window of unknown type asks as a remote-desktop window.
    asked.windowType = static_cast<int>(type.value_or(WindowType::RemoteDesktop));
    asked.screenRect = screenRect;
    calls::callWindow<calls::OpenMonitorSession>(engine.registry().get<DesktopMultiWindow>(), 0, asked);
}

} // namespace app
