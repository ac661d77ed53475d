#pragma once

#include "models/shell/consts.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace engine {
class Engine;
}
class QWidget;

namespace app {

class ShellEnv;
class WindowStartUp;
struct RoleDecision;

// One kind of window an engine can be: the main window, the connection
// manager, the install page and a session window of each kind. A new window
// is a new row.
struct WindowKind {
    using PageFactory = std::function<QWidget*(ShellEnv& env, const RoleDecision& decision)>;
    using StartUpFactory = std::shared_ptr<WindowStartUp> (*)(engine::Engine& engine, const RoleDecision& decision);

    // The "type" of a session window's request; Main for the windows a
    // process starts with.
    WindowType type = WindowType::Main;
    // The role the window plays; none for the install page.
    std::optional<DesktopType> role;
    // What the core is started as in this window.
    QString appType;
    // Put before the application's name to title the window; none: the
    // window's title is left as it is.
    std::optional<QString> titlePrefix;
    // A window of a peer's screen: its floating windows (chat, action bar)
    // start where they were left, and its frame is kept per peer and display.
    bool floatingWindows = false;
    // The page the window shows, built again when the window is rebuilt.
    PageFactory page;
    // The steps that bring the window up.
    StartUpFactory startUp = nullptr;

    bool isSessionWindow() const { return type != WindowType::Main; }
    // Empty when the window keeps its own title.
    QString title(const QString& appName) const;
};

// Every kind, in no particular order.
const std::vector<WindowKind>& windowKinds();
// The session window of a request type; none for Main and unknown types.
const WindowKind* sessionWindowKind(WindowType type);

// What an engine's arguments make of it.
struct RoleDecision {
    // None: nothing starts.
    const WindowKind* kind = nullptr;
    // Session windows: the id and the request object, with "windowId" added.
    qint64 windowId = 0;
    QVariantMap argument;
};

RoleDecision decideRole(const QStringList& arguments);

} // namespace app
