/*
 * Shared helpers for the plugins: serving a table of methods on a channel, finding the view's
 * top-level window, and turning rectangles and screens into maps that a reply can carry.
 */
#include "engine/plugins/plugin_support.h"

#include "engine/plugin_registrar.h"

#include <QScreen>
#include <QWidget>

#include <memory>

namespace engine {

void serveMethods(BinaryMessenger& messenger, const QString& channel, MethodTable table)
{
    // The handler owns the table, so the caller need not keep one after this returns. A name
    // without an entry is answered as not implemented.
    MethodChannel(messenger, channel)
        .setMethodCallHandler([table = std::move(table)](const MethodCall& call, const MethodResult& result) {
            const auto it = table.constFind(call.method);
            if (it == table.cend()) {
                result.notImplemented();
                return;
            }
            it.value()(call.arguments, result);
        });
}

QWidget* windowOf(const PluginRegistrar& registrar)
{
    auto* view = qobject_cast<QWidget*>(registrar.view());
    return view ? view->window() : nullptr;
}

QVariantMap rectToMap(const QRect& rect)
{
    return {{QStringLiteral("x"), double(rect.x())},
            {QStringLiteral("y"), double(rect.y())},
            {QStringLiteral("width"), double(rect.width())},
            {QStringLiteral("height"), double(rect.height())}};
}

QVariantMap screenToMap(const QScreen* screen)
{
    // With no screen the map is empty, which callers can pass on as a reply.
    if (!screen) {
        return {};
    }
    return {{QStringLiteral("name"), screen->name()},
            {QStringLiteral("frame"), rectToMap(screen->geometry())},
            {QStringLiteral("visibleFrame"), rectToMap(screen->availableGeometry())},
            {QStringLiteral("scaleFactor"), screen->devicePixelRatio()}};
}

} // namespace engine
