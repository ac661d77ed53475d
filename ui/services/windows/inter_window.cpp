#include "services/windows/inter_window.h"

#include "engine/engine.h"
#include "main/app_window.h"
#include "services/windows/main_window_handler.h"
#include "models/shell/shell_env.h"
#include "services/windows/desktop_multi_window.h"

namespace app {
namespace {

bool isSessionWindow(const ShellEnv& env)
{
    return env.role() && *env.role() != DesktopType::main && *env.role() != DesktopType::cm;
}

} // namespace

void installInterWindowHandler(engine::Engine& engine)
{
    ShellEnv& env = engine.registry().get<ShellEnv>();
    DesktopMultiWindow& windows = engine.registry().get<DesktopMultiWindow>();
    if (env.isMainWindow()) {
        installMainWindowMethodHandler(engine);
        return;
    }
    // A session window's tab page answers for itself; it installed its
    // handler while it was built.
    if (isSessionWindow(env)) {
        return;
    }
    windows.setMethodHandler([&engine](const QString& method, const QVariant&, qint64) {
        if (method == QLatin1String("rebuild")) {
            reloadCurrentWindow(engine);
        }
        return QtFuture::makeReadyFuture(QVariant());
    });
}

} // namespace app
