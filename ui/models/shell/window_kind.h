#pragma once

#include "models/shell/consts.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <vector>

namespace app {

// One kind of window an engine can be: the main window, the connection
// manager, the install page and a session window of each kind. What the
// kind is, without how its page is built (that is the views' business).
// A new window is a new row.
struct WindowKind {
    // The "type" of a session window's request; Main for the windows a
    // process starts with.
    WindowType type = WindowType::Main;
    // The role the window plays; none for the install page.
    std::optional<DesktopType> role;
    // Ends the option keys of saved window frames and names the kind in
    // "move_tab_to_new_window".
    QString name;
    // What the core is started as in this window.
    QString appType;
    // Put before the application's name to title the window; none: the
    // window's title is left as it is.
    std::optional<QString> titlePrefix;
    // The call that asks a running window of this kind for one more
    // session; empty for the windows that hold no session.
    QString newSessionMethod;
    // The window shows itself once its first tab is set up, rather than
    // being shown by the one that opened it.
    bool showsItselfWhenReady = false;
    // A window of a peer's screen: its floating windows (chat, action bar)
    // start where they were left, and its frame is kept per peer and display.
    bool floatingWindows = false;
    // How the core counts the session's kind; none for the windows that
    // hold no session.
    std::optional<int> coreConnType;
    // The launch flags that open a session of this kind ("--connect", ...);
    // the host of a link is the flag without its dashes.
    QStringList launchFlags;

    bool isSessionWindow() const { return type != WindowType::Main; }
    // Empty when the window keeps its own title.
    QString title(const QString& appName) const;
};

// How many kinds there are: tables kept beside this one (pages, start-ups)
// are sized against it.
inline constexpr std::size_t kWindowKindCount = 8;

// Every kind: the main window, the connection manager, the install page,
// then the session windows in the order of their types.
const std::vector<WindowKind>& windowKinds();
// The kind of a request type: the main window for Main, none for Unknown.
const WindowKind* kindOf(WindowType type);
const WindowKind* kindOfRole(DesktopType role);
// The kind of a name (as `WindowKind::name`); none for an unknown name.
const WindowKind* kindNamed(const QString& name);

} // namespace app
