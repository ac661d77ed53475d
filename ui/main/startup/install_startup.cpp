/*
 * Starts the install page's window: wait for the window layer to initialise it, build the page
 * once the environment is ready, then request size and position and show it from the reply.
 */
#include "main/startup/install_startup.h"

#include "services/windows/window_ops.h"

namespace app {

void InstallPageStartUp::prepareWindow(std::function<void()> ready)
{
    ensureWindowInitialized(std::move(ready));
}

void InstallPageStartUp::buildInstallPage()
{
    buildPage(QString());
    const QVariantMap size{{QStringLiteral("width"), 800}, {QStringLiteral("height"), 600}};
    // The page already exists when this is sent, and show() runs from the reply, so the window is
    // not shown before its size and centring were requested.
    WindowOps(engine()).invoke(QStringLiteral("waitUntilReadyToShow"),
                               {{QStringLiteral("size"), size}, {QStringLiteral("center"), true}},
                               [this](const QVariant&) { show(); });
}

void InstallPageStartUp::show()
{
    invokeInOrder(WindowOps(engine()),
                  {{QStringLiteral("show"), {}},
                   {QStringLiteral("focus"), {}},
                   {QStringLiteral("setOpacity"), {{QStringLiteral("opacity"), 1.0}}},
                   {QStringLiteral("center"), {}}},
                  {});
}

} // namespace app
