#include "main/main.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/method_channel.h"

#include <QWidget>

#include <cstdio>
#include <memory>

namespace app {

void main(engine::Engine& engine, const QStringList& arguments)
{
    // The start arguments stay with the engine for the window's start-up.
    engine.registry().put<QStringList>(std::make_shared<QStringList>(arguments), QStringLiteral("kBootArgs"));

    auto* view = qobject_cast<engine::EngineView*>(engine.view());
    if (!view) {
        return;
    }
    view->setPage(new QWidget);
    QWidget* window = view->window();
    if (window) {
        window->setWindowTitle(QStringLiteral("Pellora"));
    }
    if (qEnvironmentVariableIsSet("PELLORA_APP_ENTRY_MARKER")) {
        // Tests watch for this line; it names the window, never the arguments.
        std::printf("pellora: app entry ran in window %lld\n", static_cast<long long>(engine.windowId()));
        std::fflush(stdout);
    }

    const bool furtherWindow = !arguments.isEmpty() && arguments.first() == QLatin1String("multi_window");
    if (furtherWindow) {
        engine::MethodChannel(engine.messenger(), engine::channels::windowfleetWindow())
            .invokeMethod(QStringLiteral("show"), engine.windowId());
    } else if (engine.hasPlugin(QStringLiteral("WindowManagerPlugin"))) {
        engine::MethodChannel(engine.messenger(), engine::channels::windowManager())
            .invokeMethod(QStringLiteral("show"));
    } else if (window) {
        window->show();
    }
}

} // namespace app
