#pragma once

#include "consts/consts.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace app {

// What an engine's arguments make of it.
struct RoleDecision {
    enum class Start { nothing, mainWindow, sessionWindow, connectionManager, installPage };
    Start start = Start::nothing;
    // Unset in the install page and when nothing starts.
    std::optional<DesktopType> role;
    // The app type the bridge starts with ("main", "cm", "remote", ...).
    QString appType;
    // Session windows: the id and the request object, with "windowId" added.
    qint64 windowId = 0;
    WindowType kind = WindowType::Unknown;
    QVariantMap argument;
};

RoleDecision decideRole(const QStringList& arguments);

// App type of a session window's kind; empty for Main and Unknown.
QString appTypeOfKind(WindowType kind);

} // namespace app
