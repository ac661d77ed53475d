/*
 * Shows and hides the connection-manager window by sending named operations through WindowOps,
 * each next step running from the reply to the one before. The start-up call waits for the window
 * to be ready, runs its sequence and then sets CmWindowState::placed in the engine's registry.
 * Later calls check that flag first, then ask for the opacity, which serves as the record of
 * whether the window is shown (1.0) or hidden (0.0).
 */
#include "services/windows/cm_window.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/platform/core_access.h"
#include "services/windows/window_ops.h"
#include "models/base/log_categories.h"
#include "models/platform/platform_ffi.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace app {
namespace {

constexpr int kCmWidth = 300;
constexpr int kCmHeight = 490;

QVariantMap sizeArg(int w, int h)
{
    return {{QStringLiteral("width"), w}, {QStringLiteral("height"), h}};
}

// QRect::right() is left + width - 1, hence the + 1: on an available area 1920 wide starting at 0,
// right() is 1919 and x becomes 1920 - 300 = 1620. With no screen at all, the fallback rectangle
// gives x = 0 and y = 0.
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
    // A failure here is only logged, so the show or hide sequence that called this still goes on
    // to its next step.
    try {
        coreOf(engine).mainHideDock();
    } catch (const std::exception& e) {
        qCWarning(lcWindows).noquote() << QStringLiteral("main_hide_dock failed: ") + QString::fromUtf8(e.what());
    }
}

// Marks the window placed, then runs `done`. Replies of the window operations
// arrive on the engine's loop, so the engine is there whenever this runs.
std::function<void()> placed(engine::Engine& engine, std::function<void()> done)
{
    // The flag is set before `done` runs, so a show or hide made from inside `done` already counts
    // as a later call. The check matters because calling an empty std::function throws.
    return [&engine, done] {
        engine.registry().get<CmWindowState>().placed = true;
        if (done) {
            done();
        }
    };
}

} // namespace

void showCmWindow(engine::Engine& engine, bool isStartup, std::function<void()> done)
{
    WindowOps ops(engine);
    if (isStartup) {
        ops.invoke(QStringLiteral("waitUntilReadyToShow"),
                   {{QStringLiteral("size"), sizeArg(kCmWidth, kCmHeight)}, {QStringLiteral("alwaysOnTop"), true}},
                   [&engine, ops, done](const QVariant&) {
                       hideDock(engine);
                       // The bounds are worked out while this list is built, before its first
                       // operation is sent, so they follow the screen the window is on at that
                       // moment.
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
        // Only a valid reply of exactly 1.0 counts as already shown; an invalid reply goes on and
        // shows the window again.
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
        // Sent ahead of the wait, so the request for transparency goes out before the window is
        // reported ready.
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
        // The dock, minimize and hide steps sit in the completion callback, so they start only
        // after the opacity step has been dealt with.
        invokeInOrder(ops, {{QStringLiteral("setOpacity"), {{QStringLiteral("opacity"), 0.0}}}}, [&engine, ops] {
            hideDock(engine);
            invokeInOrder(ops, {{QStringLiteral("minimize"), {}}, {QStringLiteral("hide"), {}}}, {});
        });
    });
}

} // namespace app
