/*
 * Starts the connection-manager window: initialise it, build its page, ask the core whether it
 * should stay hidden, then show or hide it and finish. Each step calls the next, directly or from
 * a reply, so finish() runs after the window layer reports the showing or hiding done. Without a
 * core the question is skipped and the window is shown.
 */
#include "main/startup/cm_startup.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/platform/core_access.h"
#include "services/windows/window_ops.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/cm/server_model.h"
#include "models/shell/connect_requests.h"
#include "services/windows/cm_window.h"

namespace app {

void ConnectionManagerStartUp::prepareWindow(std::function<void()> ready)
{
    qCDebug(lcWindows) << "--cm started";
    ensureWindowInitialized(std::move(ready));
}

void ConnectionManagerStartUp::buildManagerPage()
{
    buildPage(QString());
    readHideConfig();
}

void ConnectionManagerStartUp::readHideConfig()
{
    if (!bound()) {
        placeWindow(false);
        return;
    }
    after(coreOf(engine()).cmGetConfig(QStringLiteral("hide_cm")), [this](QFuture<QString> answer) {
        // Only the exact text "true" hides the window; another answer or a failed read leaves this
        // false, so the window is shown.
        bool hidden = false;
        try {
            hidden = answer.result() == QLatin1String("true");
        } catch (const std::exception& e) {
            qCWarning(lcWindows).noquote() << QStringLiteral("cm_get_config failed: ") + QString::fromUtf8(e.what());
        }
        placeWindow(hidden);
    });
}

void ConnectionManagerStartUp::placeWindow(bool hidden)
{
    // The server model learns the choice before the window is shown or hidden.
    engine().registry().get<FFI>().serverModel().setHideCm(hidden);
    if (hidden) {
        hideCmWindow(engine(), true, [this] { finish(); });
    } else {
        showCmWindow(engine(), true, [this] { finish(); });
    }
}

void ConnectionManagerStartUp::finish()
{
    WindowOps(engine()).invoke(QStringLiteral("setResizable"), {{QStringLiteral("isResizable"), false}});
    if (bound()) {
        // Links are listened for only with a core, and only once the window has been placed.
        engine().registry().get<ConnectRequests>().listenUniLinks(false);
    }
}

} // namespace app
