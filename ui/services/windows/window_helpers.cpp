#include "services/windows/window_helpers.h"

#include "engine/engine.h"
#include "models/state_model/state_global.h"
#include "services/windows/desktop_multi_window.h"
#include "services/windows/multi_window_manager.h"
#include "services/windows/plugin_call.h"
#include "services/windows/window_controller.h"

#include <nlohmann/json.hpp>

namespace app {

QFuture<void> disableWindowMovable(engine::Engine& engine, std::optional<qint64> windowId)
{
    if (windowId) {
        return WindowController::fromWindowId(engine, *windowId).setMovable();
    }
    return firstWindowCall(engine, QStringLiteral("setMovable"), {{QStringLiteral("isMovable"), false}})
        .then([](const QVariant&) {});
}

QFuture<void> setResizable(engine::Engine& engine, bool resizable)
{
    return firstWindowCall(engine, QStringLiteral("setResizable"), {{QStringLiteral("isResizable"), resizable}})
        .then([](const QVariant&) {});
}

void openMonitorInNewTabOrWindow(engine::Engine& engine, int display, const QString& peerId, int displayCount,
                                 std::optional<QRectF> screenRect)
{
    const std::optional<WindowType> type = engine.registry().get<PelloraMultiWindowManager>().currentWindowType();
    nlohmann::ordered_json o;
    o["window_id"] = engine.registry().get<StateGlobal>().windowId();
    o["peer_id"] = peerId.toStdString();
    o["display"] = display;
    o["display_count"] = displayCount;
    o["window_type"] = static_cast<int>(type.value_or(WindowType::RemoteDesktop));
    if (screenRect) {
        o["screen_rect"] = nlohmann::ordered_json{{"l", screenRect->left()},
                                                  {"t", screenRect->top()},
                                                  {"r", screenRect->right()},
                                                  {"b", screenRect->bottom()}};
    }
    engine.registry().get<DesktopMultiWindow>().invokeMethod(0, QStringLiteral("open_monitor_session"),
                                                             QString::fromStdString(o.dump()));
}

} // namespace app
