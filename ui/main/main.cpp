#include "main/main.h"

#include "engine/engine.h"
#include "main/startup/window_startup.h"
#include "main/window_kinds.h"
#include "models/base/log_categories.h"
#include "models/shell/launch_links.h"
#include "models/shell/window_role.h"

#include <cstdio>

namespace app {

void main(engine::Engine& engine, const QStringList& arguments)
{
    // Passwords given on the command line or in a link never reach the log.
    qCDebug(lcShell).noquote() << QStringLiteral("launch args: [") +
                                  redactLaunchArgs(arguments).join(QStringLiteral(", ")) + QLatin1Char(']');
    registerShellServices(engine);
    WindowRole& window = engine.registry().get<WindowRole>();
    window.setBootArgs(arguments);

    if (qEnvironmentVariableIsSet("PELLORA_APP_ENTRY_MARKER")) {
        // Tests watch for this line; it names the window, never the arguments.
        std::printf("pellora: app entry ran in window %lld\n", static_cast<long long>(engine.windowId()));
        std::fflush(stdout);
    }

    const RoleDecision decision = decideRole(arguments);
    if (!decision.kind) {
        return;
    }
    window.setRole(decision.kind->role);
    // The start-up goes with the window, and its steps with it.
    const std::shared_ptr<WindowStartUp> startUp = decision.kind->startUp(engine, decision);
    engine.registry().put(startUp);
    startUp->start();
}

} // namespace app
