/*
 * Answers questions about screens, the cursor and the window on two channels. Both plugins fill a
 * method table when registered and read the state afresh on each call, so nothing is cached and no
 * change is announced. They share allScreens(), which marks the primary screen in its list.
 */
#include "engine/plugins/screens.h"

#include "engine/channel_names.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/plugin_support.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace engine {
namespace {

QVariantList allScreens()
{
    QVariantList list;
    // The pointer is compared with each entry, so at most one is marked as primary.
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens()) {
        QVariantMap m = screenToMap(screen);
        m.insert(QStringLiteral("primary"), screen == primary);
        list.append(m);
    }
    return list;
}

} // namespace

ScreenListPlugin* ScreenListPlugin::registerWith(PluginRegistrar* registrar)
{
    auto* plugin = new ScreenListPlugin(registrar);
    MethodTable t;
    t[QStringLiteral("getScreenList")] = [](const QVariant&, const MethodResult& r) { r.success(allScreens()); };
    t[QStringLiteral("getPrimaryScreen")] = [](const QVariant&, const MethodResult& r) {
        // Without a primary screen this is an empty map; unlike the list entries, it has no
        // "primary" key.
        r.success(screenToMap(QGuiApplication::primaryScreen()));
    };
    t[QStringLiteral("getCursorScreenPoint")] = [](const QVariant&, const MethodResult& r) {
        const QPoint p = QCursor::pos();
        r.success(QVariantMap{{QStringLiteral("x"), double(p.x())}, {QStringLiteral("y"), double(p.y())}});
    };
    serveMethods(registrar->messenger(), channels::screenList(), std::move(t));
    return plugin;
}

WindowSizePlugin* WindowSizePlugin::registerWith(PluginRegistrar* registrar)
{
    auto* plugin = new WindowSizePlugin(registrar);
    MethodTable t;
    t[QStringLiteral("getScreenList")] = [](const QVariant&, const MethodResult& r) { r.success(allScreens()); };
    t[QStringLiteral("getWindowInfo")] = [registrar](const QVariant&, const MethodResult& r) {
        // The window is looked up per call, since the view may have moved to another one. Without
        // a window the reply is an empty map, not an error.
        QWidget* w = windowOf(*registrar);
        if (!w) {
            r.success(QVariantMap{});
            return;
        }
        const QScreen* screen = w->screen();
        r.success(QVariantMap{{QStringLiteral("frame"), rectToMap(w->geometry())},
                              {QStringLiteral("scaleFactor"), w->devicePixelRatioF()},
                              {QStringLiteral("screen"), screen ? QVariant(screenToMap(screen)) : QVariant()}});
    };
    serveMethods(registrar->messenger(), channels::windowSize(), std::move(t));
    return plugin;
}

} // namespace engine
