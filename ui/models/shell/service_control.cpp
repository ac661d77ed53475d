#include "models/shell/service_control.h"

#include "bridge/pellora_impl.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "models/base/log_categories.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/base/future_coroutine.h"

#include <exception>

namespace app {

ServiceControl::ServiceControl(engine::Engine& engine)
    : engine_(engine), options_(engine.registry().get<AppOptions>())
{
}

ServiceControl::~ServiceControl() = default;

QFuture<bool> ServiceControl::callMainCheckSuperUserPermission()
{
    const bool granted = co_await coreOf(engine_).mainCheckSuperUserPermission();
    // The window shows again once the permission is answered, granted or not.
    co_await coro::fromCallback<void>(this, [this](auto resolve, auto) {
        engine::MethodChannel(engine_.messenger(), engine::channels::windowManager())
            .invokeMethod(QStringLiteral("show"), {}, [resolve](const engine::MethodReply&) { resolve(); });
    });
    co_return granted;
}

QFuture<void> ServiceControl::startService(bool start)
{
    if (installedCheck_ ? installedCheck_() : coreOf(engine_).mainIsInstalled()) {
        if (!co_await callMainCheckSuperUserPermission()) {
            co_return;
        }
    }
    // The store's outcome is the caller's to hear: a failed store must not
    // look like a started (or stopped) service.
    try {
        co_await options_.store(kStopService, !start);
    } catch (...) {
        qCWarning(lcShell).noquote() << QStringLiteral("start_service: storing stop-service failed (start=%1): %2")
                                            .arg(start ? QStringLiteral("true") : QStringLiteral("false"),
                                                 coro::errorText(std::current_exception()));
        throw;
    }
}

} // namespace app
