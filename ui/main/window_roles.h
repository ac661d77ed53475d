#pragma once

#include "models/shell/window_role.h"

#include <QFuture>

#include <functional>

namespace engine {
class Engine;
}
class QWidget;

namespace app {

class OverlayLayer;

// The role start-ups that `main` picks from.
void runMainApp(engine::Engine& engine);
void runMultiWindow(engine::Engine& engine, const RoleDecision& decision);
void runConnectionManagerScreen(engine::Engine& engine);
void runInstallPage(engine::Engine& engine);

// The shared environment set-up of every role.
QFuture<void> initEnv(engine::Engine& engine, const QString& appType, qint64 windowId = 0);

// The connection-manager window: sized 300 x 490 at the top-right corner.
void showCmWindow(engine::Engine& engine, bool isStartup = false, std::function<void()> done = {});
void hideCmWindow(engine::Engine& engine, bool isStartup = false, std::function<void()> done = {});

// The window's application widget: a rebuildable home page under the
// window's overlay, painted in the window's theme.
QWidget* runApp(engine::Engine& engine, const QString& title, const QString& pageName, const QString& caption);
OverlayLayer* overlayOf(engine::Engine& engine);

// Rebuilds this window, then asks every sub-window to.
void reloadCurrentWindow(engine::Engine& engine);
void reloadAllWindows(engine::Engine& engine);

// The name a session window of a kind is titled with.
QString windowName(WindowType kind, const QString& appName);

} // namespace app
