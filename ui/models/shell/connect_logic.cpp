#include "models/shell/connect_logic.h"

namespace app {

SessionWindowRequest connectMainDesktopRequest(const ConnectRequest& r)
{
    SessionWindowRequest out;
    out.peerId = r.id;
    out.forceRelay = r.forceRelay;
    out.password = r.password;
    out.isSharedPassword = r.isSharedPassword;
    out.connToken = r.connToken;
    if (r.isFileTransfer) {
        out.kind = SessionWindowRequest::Kind::fileTransfer;
    } else if (r.isViewCamera) {
        out.kind = SessionWindowRequest::Kind::viewCamera;
    } else if (r.isTcpTunneling || r.isRDP) {
        out.kind = SessionWindowRequest::Kind::portForward;
        out.isRDP = r.isRDP;
    } else if (r.isTerminal) {
        out.kind = SessionWindowRequest::Kind::terminal;
        out.terminalAdmin = r.isTerminalAdmin;
    } else {
        out.kind = SessionWindowRequest::Kind::remoteDesktop;
        // A remote-desktop request never carries a connection token.
        out.connToken.reset();
    }
    return out;
}

SessionWindowRequest sessionRequestFromLaunch(const LaunchRequest& launch)
{
    SessionWindowRequest out;
    out.peerId = launch.peerId;
    out.forceRelay = launch.forceRelay;
    out.password = launch.password;
    switch (launch.kind) {
    case UriLinkType::remoteDesktop:
        out.kind = SessionWindowRequest::Kind::remoteDesktop;
        out.switchUuid = launch.switchUuid;
        break;
    case UriLinkType::fileTransfer:
        out.kind = SessionWindowRequest::Kind::fileTransfer;
        break;
    case UriLinkType::viewCamera:
        out.kind = SessionWindowRequest::Kind::viewCamera;
        break;
    case UriLinkType::portForward:
        out.kind = SessionWindowRequest::Kind::portForward;
        break;
    case UriLinkType::rdp:
        out.kind = SessionWindowRequest::Kind::portForward;
        out.isRDP = true;
        break;
    case UriLinkType::terminal:
        out.kind = SessionWindowRequest::Kind::terminal;
        out.terminalAdmin = launch.terminalAdmin;
        break;
    }
    return out;
}

QVariantMap connectCallMap(const ConnectRequest& r)
{
    QVariantMap map;
    map.insert(QStringLiteral("id"), r.id);
    map.insert(QStringLiteral("isFileTransfer"), r.isFileTransfer);
    map.insert(QStringLiteral("isViewCamera"), r.isViewCamera);
    map.insert(QStringLiteral("isTerminal"), r.isTerminal);
    map.insert(QStringLiteral("isTcpTunneling"), r.isTcpTunneling);
    map.insert(QStringLiteral("isRDP"), r.isRDP);
    map.insert(QStringLiteral("password"), r.password ? QVariant(*r.password) : QVariant());
    map.insert(QStringLiteral("isSharedPassword"), r.isSharedPassword ? QVariant(*r.isSharedPassword) : QVariant());
    map.insert(QStringLiteral("forceRelay"), r.forceRelay);
    map.insert(QStringLiteral("connToken"), r.connToken ? QVariant(*r.connToken) : QVariant());
    if (r.isTerminalAdmin) {
        map.insert(QStringLiteral("isTerminalAdmin"), true);
    }
    return map;
}

ConnectRequest connectRequestFromCallMap(const QVariantMap& map)
{
    ConnectRequest r;
    r.id = map.value(QStringLiteral("id")).toString();
    r.isFileTransfer = map.value(QStringLiteral("isFileTransfer")).toBool();
    r.isViewCamera = map.value(QStringLiteral("isViewCamera")).toBool();
    r.isTerminal = map.value(QStringLiteral("isTerminal")).toBool();
    r.isTcpTunneling = map.value(QStringLiteral("isTcpTunneling")).toBool();
    r.isRDP = map.value(QStringLiteral("isRDP")).toBool();
    r.forceRelay = map.value(QStringLiteral("forceRelay")).toBool();
    r.isTerminalAdmin = map.value(QStringLiteral("isTerminalAdmin")).toBool();
    const QVariant password = map.value(QStringLiteral("password"));
    if (password.isValid() && !password.isNull()) {
        r.password = password.toString();
    }
    const QVariant token = map.value(QStringLiteral("connToken"));
    if (token.isValid() && !token.isNull()) {
        r.connToken = token.toString();
    }
    return r;
}

QString removeBlanks(const QString& id)
{
    QString out = id;
    out.remove(QLatin1Char(' '));
    return out;
}

} // namespace app
