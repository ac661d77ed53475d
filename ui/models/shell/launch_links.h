#pragma once

#include "models/shell/window_kind.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace app {

// A session asked for by launch arguments or a deep link.
struct LaunchRequest {
    // The session window's kind: a kind flag of `WindowKind::launchFlags`.
    WindowType kind = WindowType::RemoteDesktop;
    // "--rdp": a port forward that opens the peer's RDP.
    bool isRdp = false;
    QString peerId;
    std::optional<QString> password;
    std::optional<QString> switchUuid;
    // Set by "--relay"; absent otherwise.
    std::optional<bool> forceRelay;
    // "--terminal-admin": this one terminal runs as administrator.
    bool terminalAdmin = false;

    bool operator==(const LaunchRequest&) const = default;
};

// The launch arguments a deep link stands for; none when it asks for nothing.
// An empty list means "bring the main window to the front".
// The link is read as text: a URL parser would turn a numeric peer ID in the
// host place into an IPv4 address.
std::optional<QStringList> urlLinkToCmdArgs(const QString& link);

// Reads launch arguments left to right; the last kind flag wins. None when
// no kind flag or no peer ID was given.
std::optional<LaunchRequest> parseLaunchArgs(const QStringList& args);

// What a launch (arguments or link) comes to.
struct LinkDecision {
    enum class Action { none, bringToFront, request };
    Action action = Action::none;
    LaunchRequest request;
};

// `cmdArgs` wins when given and not empty (its first element may itself be a
// link of the product's scheme); otherwise `uri`, else `uriString`.
LinkDecision decideUriLink(const QStringList& cmdArgs, const std::optional<QString>& uri, const QString& uriString,
                           const QString& uriPrefix);

// Arguments and links as they may be printed: the value of every password
// (the "--password" argument, a "password" query key) is replaced by "***".
QStringList redactLaunchArgs(const QStringList& args);
QString redactLink(const QString& link);
// The argument of a call between windows as it may be printed: a request
// (a JSON object, as text or as a map) with the values of "password" and
// "connToken" replaced; any other value as it is.
QString redactCallArguments(const QVariant& arguments);

} // namespace app
