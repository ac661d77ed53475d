#include "main/startup/cm_startup.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "services/windows/window_ops.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/cm/server_model.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/shell_env.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace app {
namespace {

constexpr int kCmWidth = 300;
constexpr int kCmHeight = 490;

// Whether the start-up has placed the window; shows and hides wait for it.
struct CmWindowState {
    bool placed = false;
};

QVariantMap sizeArg(int w, int h)
{
    return {{QStringLiteral("width"), w}, {QStringLiteral("height"), h}};
}

QVariantMap topRightBounds(QWidget* w)
{
    QScreen* screen = w && w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, kCmWidth, kCmHeight);
    return {{QStringLiteral("x"), area.right() + 1 - kCmWidth},
            {QStringLiteral("y"), area.top()},
            {QStringLiteral("width"), kCmWidth},
            {QStringLiteral("height"), kCmHeight}};
}

void hideDock(engine::Engine& engine)
{
    if (!engine.registry().get<PlatformFFI>().hasBinding()) {
        return;
    }
    try {
        engine.registry().get<ShellEnv>().core().mainHideDock();
    } catch (const std::exception& e) {
        qCWarning(lcWindows).noquote() << QStringLiteral("main_hide_dock failed: ") + QString::fromUtf8(e.what());
    }
}

// Marks the window placed, then runs `done`. Replies of the window operations
// arrive on the engine's loop, so the engine is there whenever this runs.
std::function<void()> placed(engine::Engine& engine, std::function<void()> done)
{
    return [&engine, done] {
        engine.registry().get<CmWindowState>().placed = true;
        if (done) {
            done();
        }
    };
}

} // namespace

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
    after(env().core().cmGetConfig(QStringLiteral("hide_cm")), [this](QFuture<QString> answer) {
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
        env().listenUniLinks(false);
    }
}

void showCmWindow(engine::Engine& engine, bool isStartup, std::function<void()> done)
{
    WindowOps ops(engine);
    if (isStartup) {
        ops.invoke(QStringLiteral("waitUntilReadyToShow"),
                   {{QStringLiteral("size"), sizeArg(kCmWidth, kCmHeight)}, {QStringLiteral("alwaysOnTop"), true}},
                   [&engine, ops, done](const QVariant&) {
                       hideDock(engine);
                       invokeInOrder(ops,
                                     {{QStringLiteral("show"), {}},
                                      {QStringLiteral("focus"), {}},
                                      {QStringLiteral("setOpacity"), {{QStringLiteral("opacity"), 1.0}}},
                                      {QStringLiteral("setBounds"), topRightBounds(ops.window())}},
                                     placed(engine, done));
                   });
        return;
    }
    if (!engine.registry().get<CmWindowState>().placed) {
        if (done) {
            done();
        }
        return;
    }
    ops.invoke(QStringLiteral("getOpacity"), {}, [ops](const QVariant& opacity) {
        if (opacity.isValid() && opacity.toDouble() == 1.0) {
            return;
        }
        invokeInOrder(ops,
                      {{QStringLiteral("setOpacity"), {{QStringLiteral("opacity"), 1.0}}},
                       {QStringLiteral("focus"), {}},
                       {QStringLiteral("restore"), {}},
                       {QStringLiteral("setBounds"), topRightBounds(ops.window())},
                       {QStringLiteral("show"), {}}},
                      {});
    });
}

void hideCmWindow(engine::Engine& engine, bool isStartup, std::function<void()> done)
{
    WindowOps ops(engine);
    if (isStartup) {
        ops.invoke(QStringLiteral("setOpacity"), {{QStringLiteral("opacity"), 0.0}});
        ops.invoke(QStringLiteral("waitUntilReadyToShow"), {{QStringLiteral("size"), sizeArg(kCmWidth, kCmHeight)}},
                   [&engine, ops, done](const QVariant&) {
                       hideDock(engine);
                       invokeInOrder(ops, {{QStringLiteral("minimize"), {}}, {QStringLiteral("hide"), {}}},
                                     placed(engine, done));
                   });
        return;
    }
    if (!engine.registry().get<CmWindowState>().placed) {
        return;
    }
    ops.invoke(QStringLiteral("getOpacity"), {}, [&engine, ops](const QVariant& opacity) {
        if (opacity.isValid() && opacity.toDouble() == 0.0) {
            return;
        }
        invokeInOrder(ops, {{QStringLiteral("setOpacity"), {{QStringLiteral("opacity"), 0.0}}}}, [&engine, ops] {
            hideDock(engine);
            invokeInOrder(ops, {{QStringLiteral("minimize"), {}}, {QStringLiteral("hide"), {}}}, {});
        });
    });
}

} // namespace app
