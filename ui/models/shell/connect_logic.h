#pragma once

#include "models/shell/launch_links.h"
#include "models/shell/multi_window_requests.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace app {

// A wish to open a session, as `connect` and the main window's "connect"
// handler receive it.
struct ConnectRequest {
    QString id;
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isTerminal = false;
    bool isTcpTunneling = false;
    bool isRDP = false;
    bool forceRelay = false;
    std::optional<QString> password;
    std::optional<bool> isSharedPassword;
    std::optional<QString> connToken;
    // Only for this one terminal request.
    bool isTerminalAdmin = false;
};

// The window request `connectMainDesktop` makes: the first true kind flag in
// the order file transfer, camera, tunnel/RDP, terminal, else remote desktop.
SessionWindowRequest connectMainDesktopRequest(const ConnectRequest& request);
// The request that launch arguments or a deep link make; the peer ID is used unchanged.
SessionWindowRequest sessionRequestFromLaunch(const LaunchRequest& launch);
// The map of the inter-window call "connect".
QVariantMap connectCallMap(const ConnectRequest& request);
ConnectRequest connectRequestFromCallMap(const QVariantMap& map);
QString removeBlanks(const QString& id);

} // namespace app
