/*
 * Turns a process's launch arguments into the decision of what it starts as: a session window, the
 * connection manager, the install page or the main window. The forms are tried in that order and
 * the first that fits wins, so the main window is what remains when none does. For a session
 * window the request's JSON text gives the kind, and the kind then gives the role and the core's
 * app type. A request that names no session kind returns early, with the start left at its
 * default.
 */
#include "models/shell/window_role.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace app {

// Gives the same texts as the appType column of the window kind table, so the two have to change
// together. Main gives an empty text here, although its row in the table says "main".
QString appTypeOfKind(WindowType kind)
{
    switch (kind) {
    case WindowType::RemoteDesktop:
        return QStringLiteral("remote");
    case WindowType::FileTransfer:
        return QStringLiteral("file transfer");
    case WindowType::ViewCamera:
        return QStringLiteral("view camera");
    case WindowType::PortForward:
        return QStringLiteral("port forward");
    case WindowType::Terminal:
        return QStringLiteral("terminal");
    case WindowType::Main:
    case WindowType::Unknown:
        break;
    }
    return QString();
}

namespace {

DesktopType roleOfKind(WindowType kind)
{
    switch (kind) {
    case WindowType::FileTransfer:
        return DesktopType::fileTransfer;
    case WindowType::ViewCamera:
        return DesktopType::viewCamera;
    case WindowType::PortForward:
        return DesktopType::portForward;
    case WindowType::Terminal:
        return DesktopType::terminal;
    // Main and Unknown would land here too, but decideRole() returns before asking for their role.
    default:
        return DesktopType::remote;
    }
}

} // namespace

RoleDecision decideRole(const QStringList& arguments)
{
    RoleDecision d;
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("multi_window")) {
        bool ok = false;
        // value() gives an empty text when the argument is missing, which fails to parse and
        // leaves the id 0.
        d.windowId = arguments.value(1).toLongLong(&ok);
        if (!ok) {
            d.windowId = 0;
        }
        const QString json = arguments.value(2);
        QJsonObject object;
        if (!json.isEmpty()) {
            const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
            // A request that is no JSON object starts nothing rather than guessing.
            if (!doc.isObject()) {
                return d;
            }
            object = doc.object();
        }
        const QJsonValue type = object.value(QStringLiteral("type"));
        // Only a whole JSON number counts: 2 or 2.0 gives 2, while 2.5, the text "2" or a missing
        // key gives -1, which windowTypeFromInt() turns into Unknown.
        const long long typeNumber = type.isDouble() && type.toDouble() == std::floor(type.toDouble())
                                         ? static_cast<long long>(type.toDouble())
                                         : -1;
        // The id from the command line replaces any "windowId" the request carried. This has to
        // come before the conversion to a map, which copies the object.
        object.insert(QStringLiteral("windowId"), static_cast<double>(d.windowId));
        d.argument = object.toVariantMap();
        d.kind = windowTypeFromInt(typeNumber);
        if (d.kind == WindowType::Main || d.kind == WindowType::Unknown) {
            return d;
        }
        d.start = RoleDecision::Start::sessionWindow;
        d.role = roleOfKind(d.kind);
        d.appType = appTypeOfKind(d.kind);
        return d;
    }
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--cm")) {
        d.start = RoleDecision::Start::connectionManager;
        d.role = DesktopType::cm;
        d.appType = QStringLiteral("cm");
        return d;
    }
    // Unlike the two forms above, this flag counts at any position. The role stays unset, as in
    // the install page's row of the kind table.
    if (arguments.contains(QStringLiteral("--install"))) {
        d.start = RoleDecision::Start::installPage;
        d.appType = QStringLiteral("main");
        return d;
    }
    d.start = RoleDecision::Start::mainWindow;
    d.role = DesktopType::main;
    d.appType = QStringLiteral("main");
    return d;
}

} // namespace app
