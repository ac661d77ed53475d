#include "main/main.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "main/window_ops.h"
#include "main/window_roles.h"
#include "models/shell/launch_links.h"
#include "models/shell/shell_env.h"
#include "models/shell/window_role.h"
#include "models/state_model/state_global.h"
#include "utils/multi_window_manager.h"

#include <QPointer>
#include <QTimer>
#include <QtDebug>

#include <cstdio>
#include <memory>

namespace app {
namespace {

void installMainWindowClose(engine::Engine& engine)
{
    // The close button only takes the main window out of the active windows;
    // the process ends when no active window is left.
    QPointer<engine::Engine> eng(&engine);
    engine::MethodChannel(engine.messenger(), engine::channels::windowManager())
        .setMethodCallHandler([eng](const engine::MethodCall& call, const engine::MethodResult& result) {
            result.success();
            if (!eng || call.method != QLatin1String("onEvent") ||
                call.arguments.toMap().value(QStringLiteral("eventName")).toString() != QLatin1String("close")) {
                return;
            }
            WindowOps(*eng).invoke(QStringLiteral("hide"));
            eng->registry().get<PelloraMultiWindowManager>().unregisterActiveWindow(0);
        });
    auto& manager = engine.registry().get<PelloraMultiWindowManager>();
    QObject::connect(&manager, &PelloraMultiWindowManager::activeWindowsChanged, &engine, [eng] {
        if (!eng || !eng->registry().get<PelloraMultiWindowManager>().activeWindows().isEmpty()) {
            return;
        }
        qDebug() << "Start closing Pellora...";
        WindowOps(*eng).invoke(QStringLiteral("setPreventClose"), {{QStringLiteral("isPreventClose"), false}});
        // Asked again until the host shell has ended the process.
        auto terminate = [eng] {
            if (eng) {
                engine::MethodChannel(eng->messenger(), engine::channels::hostChannel())
                    .invokeMethod(QStringLiteral("terminate"));
            }
        };
        terminate();
        auto* again = new QTimer(eng);
        QObject::connect(again, &QTimer::timeout, eng, terminate);
        again->start(30);
    });
}

} // namespace

void main(engine::Engine& engine, const QStringList& arguments)
{
    // Passwords given on the command line or in a link never reach the log.
    qDebug().noquote() << QStringLiteral("launch args: [") + redactLaunchArgs(arguments).join(QStringLiteral(", ")) +
                              QLatin1Char(']');
    ShellEnv& env = engine.registry().get<ShellEnv>();
    env.setBootArgs(arguments);

    if (qEnvironmentVariableIsSet("PELLORA_APP_ENTRY_MARKER")) {
        // Tests watch for this line; it names the window, never the arguments.
        std::printf("pellora: app entry ran in window %lld\n", static_cast<long long>(engine.windowId()));
        std::fflush(stdout);
    }

    const RoleDecision decision = decideRole(arguments);
    env.setRole(decision.role);
    switch (decision.start) {
    case RoleDecision::Start::nothing:
        return;
    case RoleDecision::Start::sessionWindow:
        engine.registry().get<StateGlobal>().setWindowId(decision.windowId);
        runMultiWindow(engine, decision);
        return;
    case RoleDecision::Start::connectionManager: {
        qDebug() << "--cm started";
        QPointer<engine::Engine> eng(&engine);
        WindowOps(engine).invoke(QStringLiteral("ensureInitialized"), {}, [eng](const QVariant&) {
            if (eng) {
                runConnectionManagerScreen(*eng);
            }
        });
        return;
    }
    case RoleDecision::Start::installPage:
        runInstallPage(engine);
        return;
    case RoleDecision::Start::mainWindow:
        break;
    }
    WindowOps ops(engine);
    if (ops.hasPlugin()) {
        ops.invoke(QStringLiteral("ensureInitialized"));
        ops.invoke(QStringLiteral("setPreventClose"), {{QStringLiteral("isPreventClose"), true}});
        ops.invoke(QStringLiteral("setMovable"), {{QStringLiteral("isMovable"), false}});
        installMainWindowClose(engine);
    }
    runMainApp(engine);
}

} // namespace app
