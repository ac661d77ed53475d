#pragma once

#include <QLoggingCategory>

namespace app {

// The user interface's logging, one category per area, so a person can turn
// an area up or down with QT_LOGGING_RULES (for example
// "pellora.ui.account.debug=false").

// The shell's services: role and boot arguments, options, theme, links.
Q_DECLARE_LOGGING_CATEGORY(lcShell)
// The window's side of the core: start-up of the binding, global events.
Q_DECLARE_LOGGING_CATEGORY(lcBridge)
// Models of the window and its session objects: service, input, dialogs.
Q_DECLARE_LOGGING_CATEGORY(lcModels)
// Windows: start-ups, frames, the multi-window manager, rebuilds.
Q_DECLARE_LOGGING_CATEGORY(lcWindows)
// The signed-in user, address books, groups and the account server.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)
// Sessions and what they show: message boxes, floating positions.
Q_DECLARE_LOGGING_CATEGORY(lcSession)

} // namespace app
