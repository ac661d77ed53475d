/*
 * Answers the calls that windows send one another over the inter-window channel. A rebuild is
 * served in whichever window receives it; after that the window's role decides. A session window
 * handles only its close event, by hiding itself and telling window 0, while the main window opens
 * connections and keeps the record of active windows.
 */
#include "main/inter_window.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "main/app_window.h"
#include "models/shell/connect_logic.h"
#include "models/shell/shell_env.h"
#include "utils/multi_window_manager.h"

namespace app {

void installInterWindowHandler(engine::Engine& engine)
{
    // The handler belongs to the engine's channel, so the engine is there
    // whenever it runs.
    engine::MethodChannel(engine.messenger(), engine::channels::windowfleetInterWindow())
        .setMethodCallHandler([&engine](const engine::MethodCall& call, const engine::MethodResult& result) {
            const QString& method = call.method;
            // The method's own arguments sit one level down: {"arguments": {"id": 3}} becomes
            // {"id": 3}. If they are missing the map is empty, and the lookups below give invalid
            // values.
            const QVariantMap args = call.arguments.toMap().value(QStringLiteral("arguments")).toMap();
            // Handled before the role check, so it works in main and session windows alike.
            if (method == QLatin1String("rebuild")) {
                reloadCurrentWindow(engine);
                result.success();
                return;
            }
            ShellEnv& env = engine.registry().get<ShellEnv>();
            if (!env.isMainWindow()) {
                if (method == QLatin1String("onEvent") &&
                    args.value(QStringLiteral("eventName")).toString() == QLatin1String("close")) {
                    // A session window is hidden, not ended, and kept for re-use.
                    const qint64 id = engine.windowId();
                    engine::MethodChannel(engine.messenger(), engine::channels::windowfleetWindow())
                        .invokeMethod(QStringLiteral("hide"), id);
                    // If window 3 closes, this sends hide with id 3, which the main window's hide
                    // branch below uses to unregister it.
                    engine.registry().get<PelloraMultiWindowManager>().call(0, QStringLiteral("hide"),
                                                             QVariantMap{{QStringLiteral("id"), id}});
                    result.success();
                    return;
                }
                result.notImplemented();
                return;
            }
            if (method == QLatin1String("connect")) {
                // The reply waits for the connection: the continuation holds its own copy of
                // result, and runs on failure too because it takes the future itself.
                env.connectMainDesktop(connectRequestFromCallMap(args)).then([result](QFuture<void> f) {
                    try {
                        // Already finished here, so this does not block; it rethrows a stored
                        // exception, which becomes the error reply.
                        f.waitForFinished();
                        result.success();
                    } catch (const std::exception& e) {
                        result.error(QStringLiteral("connect"), QString::fromUtf8(e.what()));
                    }
                });
                return;
            }
            if (method == QLatin1String("show") || method == QLatin1String("hide")) {
                const QVariant id = args.value(QStringLiteral("id"));
                // A missing id is an invalid variant and is refused here, rather than being read
                // as window 0.
                if (!id.canConvert<qint64>()) {
                    result.error(QStringLiteral("arguments"), QStringLiteral("no window id"));
                    return;
                }
                auto& windows = engine.registry().get<PelloraMultiWindowManager>();
                if (method == QLatin1String("show")) {
                    windows.registerActiveWindow(id.toLongLong());
                } else {
                    windows.unregisterActiveWindow(id.toLongLong());
                }
                result.success();
                return;
            }
            result.notImplemented();
        });
}

} // namespace app
