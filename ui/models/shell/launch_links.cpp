#include "models/shell/launch_links.h"

#include <QUrlQuery>

namespace app {
namespace {

const QString kRedacted = QStringLiteral("***");

bool isSessionHost(const QString& host)
{
    static const QStringList hosts = {QStringLiteral("connect"),      QStringLiteral("play"),
                                      QStringLiteral("file-transfer"), QStringLiteral("view-camera"),
                                      QStringLiteral("port-forward"), QStringLiteral("rdp"),
                                      QStringLiteral("terminal"),     QStringLiteral("terminal-admin")};
    return hosts.contains(host);
}

bool isBareIdPath(const QString& path)
{
    return path.isEmpty() || path == QLatin1String("/") || path == QLatin1String("/r") ||
           path.startsWith(QLatin1String("/r@"));
}

bool onlySlashes(const QString& path)
{
    for (QChar c : path) {
        if (c != QLatin1Char('/')) {
            return false;
        }
    }
    return true;
}

std::optional<UriLinkType> kindOfFlag(const QString& arg, bool* admin)
{
    *admin = false;
    if (arg == QLatin1String("--connect") || arg == QLatin1String("--play")) {
        return UriLinkType::remoteDesktop;
    }
    if (arg == QLatin1String("--file-transfer")) {
        return UriLinkType::fileTransfer;
    }
    if (arg == QLatin1String("--view-camera")) {
        return UriLinkType::viewCamera;
    }
    if (arg == QLatin1String("--port-forward")) {
        return UriLinkType::portForward;
    }
    if (arg == QLatin1String("--rdp")) {
        return UriLinkType::rdp;
    }
    if (arg == QLatin1String("--terminal")) {
        return UriLinkType::terminal;
    }
    if (arg == QLatin1String("--terminal-admin")) {
        *admin = true;
        return UriLinkType::terminal;
    }
    return std::nullopt;
}

} // namespace

std::optional<QStringList> urlLinkToCmdArgs(const QUrl& uri)
{
    if (!uri.isValid()) {
        return std::nullopt;
    }
    const QString host = uri.host();
    const QString path = uri.path();
    QString flag;
    QString peerId;
    if (host.isEmpty()) {
        if (onlySlashes(path)) {
            return QStringList();
        }
        return std::nullopt;
    }
    if (host == QLatin1String("config") || host == QLatin1String("password")) {
        return std::nullopt;
    }
    if (host == QLatin1String("connection")) {
        if (!path.startsWith(QLatin1String("/new/"))) {
            return std::nullopt;
        }
        flag = QStringLiteral("--connect");
        peerId = path.mid(5);
    } else if (isSessionHost(host)) {
        if (path.size() < 2) {
            return std::nullopt;
        }
        flag = QStringLiteral("--") + host;
        peerId = path.mid(1);
    } else if (host.size() >= 3 && isBareIdPath(path)) {
        flag = QStringLiteral("--connect");
        peerId = host + (path.size() >= 2 ? path : QString());
    } else {
        return std::nullopt;
    }
    if (peerId.isEmpty()) {
        return std::nullopt;
    }

    std::optional<QString> password;
    std::optional<QString> switchUuid;
    bool relay = false;
    const QUrlQuery query(uri);
    for (const auto& [rawKey, value] : query.queryItems(QUrl::FullyDecoded)) {
        const QString key = rawKey.toLower();
        if (key == QLatin1String("key")) {
            peerId += QStringLiteral("?key=") + value;
        } else if (key == QLatin1String("password")) {
            password = value;
        } else if (key == QLatin1String("switch_uuid")) {
            switchUuid = value;
        } else if (key == QLatin1String("relay")) {
            relay = true;
        }
    }
    QStringList args{flag, peerId};
    if (password) {
        args << QStringLiteral("--password") << *password;
    }
    if (switchUuid) {
        args << QStringLiteral("--switch_uuid") << *switchUuid;
    }
    if (relay) {
        args << QStringLiteral("--relay");
    }
    return args;
}

std::optional<LaunchRequest> parseLaunchArgs(const QStringList& args)
{
    LaunchRequest request;
    bool haveKind = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        bool admin = false;
        if (const auto kind = kindOfFlag(arg, &admin)) {
            // A kind flag at the very end has no peer ID: it asks for nothing.
            if (!hasValue) {
                continue;
            }
            request.kind = *kind;
            request.terminalAdmin = admin;
            request.peerId = args[++i];
            haveKind = true;
        } else if (arg == QLatin1String("--password")) {
            if (hasValue) {
                request.password = args[++i];
            }
        } else if (arg == QLatin1String("--switch_uuid")) {
            if (hasValue) {
                request.switchUuid = args[++i];
            }
        } else if (arg == QLatin1String("--relay")) {
            request.forceRelay = true;
        }
    }
    if (!haveKind || request.peerId.isEmpty()) {
        return std::nullopt;
    }
    return request;
}

LinkDecision decideUriLink(const QStringList& cmdArgs, const std::optional<QUrl>& uri, const QString& uriString,
                           const QString& uriPrefix)
{
    std::optional<QStringList> args;
    if (cmdArgs.isEmpty()) {
        if (uri) {
            args = urlLinkToCmdArgs(*uri);
        } else if (!uriString.isEmpty()) {
            const QUrl parsed(uriString, QUrl::StrictMode);
            if (parsed.isValid()) {
                args = urlLinkToCmdArgs(parsed);
            }
        }
    } else if (!uriPrefix.isEmpty() && cmdArgs.first().startsWith(uriPrefix)) {
        const QUrl parsed(cmdArgs.first(), QUrl::StrictMode);
        if (parsed.isValid()) {
            args = urlLinkToCmdArgs(parsed);
        }
    } else {
        args = cmdArgs;
    }
    LinkDecision decision;
    if (!args) {
        return decision;
    }
    if (args->isEmpty()) {
        decision.action = LinkDecision::Action::bringToFront;
        return decision;
    }
    const auto request = parseLaunchArgs(*args);
    if (!request) {
        return decision;
    }
    decision.action = LinkDecision::Action::request;
    decision.request = *request;
    return decision;
}

QStringList redactLaunchArgs(const QStringList& args)
{
    QStringList out;
    out.reserve(args.size());
    bool nextIsSecret = false;
    for (const QString& arg : args) {
        if (nextIsSecret) {
            out << kRedacted;
            nextIsSecret = false;
            continue;
        }
        nextIsSecret = arg == QLatin1String("--password");
        out << (arg.contains(QLatin1String("://")) ? redactLink(arg) : arg);
    }
    return out;
}

QString redactLink(const QString& link)
{
    const QUrl url(link);
    if (!url.isValid() || !url.hasQuery()) {
        return link;
    }
    QUrlQuery query(url);
    QList<std::pair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
    bool changed = false;
    for (auto& [key, value] : items) {
        if (key.toLower() == QLatin1String("password")) {
            value = kRedacted;
            changed = true;
        }
    }
    if (!changed) {
        return link;
    }
    query.setQueryItems(items);
    QUrl out(url);
    out.setQuery(query);
    return out.toString();
}

} // namespace app
