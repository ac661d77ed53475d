/*
 * Rebuilds the page of the current window in place and passes the same request on to the
 * sub-windows. The current window is done first and synchronously; the sub-windows follow once
 * their ids have arrived, and nobody waits for their answers.
 */
#include "services/windows/window_reload.h"

#include "services/windows/refresh_wrapper.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/theme.h"
#include "services/windows/desktop_multi_window.h"
#include "models/base/future_coroutine.h"

#include <QWidget>

namespace app {
namespace {

// Asks every sub-window to rebuild; the window that asks owns the wait (its
// registry holds `windows`).
QFuture<void> rebuildSubWindows(DesktopMultiWindow& windows)
{
    const QList<qint64> ids = co_await windows.getAllSubWindowIds();
    for (qint64 id : ids) {
        calls::callWindow<calls::Rebuild>(windows, id);
    }
}

} // namespace

void reloadCurrentWindow(engine::Engine& engine)
{
    auto* view = qobject_cast<QWidget*>(engine.view());
    // Null before the view holds a page, in which case the reload is only logged.
    RefreshWrapper* wrapper = view ? view->findChild<RefreshWrapper*>() : nullptr;
    if (!wrapper) {
        qCDebug(lcWindows) << "reload current window failed, global BuildContext does not exist";
        return;
    }
    if (engine.registry().get<PlatformFFI>().hasBinding()) {
        try {
            // Done before the rebuild; an exception here is logged and must not keep the page from
            // being rebuilt.
            engine.registry().get<Theme>().updateSystemWindowTheme();
        } catch (const std::exception& e) {
            qCWarning(lcWindows).noquote() << QStringLiteral("updateSystemWindowTheme failed: ") +
                                              QString::fromUtf8(e.what());
        }
    }
    wrapper->rebuild();
}

void reloadAllWindows(engine::Engine& engine)
{
    reloadCurrentWindow(engine);
    // Runs even when this window had nothing to rebuild.
    rebuildSubWindows(engine.registry().get<DesktopMultiWindow>());
}

} // namespace app
