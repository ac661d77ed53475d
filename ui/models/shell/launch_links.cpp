/*
 * Turns launch arguments and deep links into one decision: do nothing, raise the main window, or
 * open a session. `decideUriLink` picks the source, has `urlLinkToCmdArgs` rewrite a link as
 * arguments, and passes the result to `parseLaunchArgs`, so both sources end in the same parser.
 * The link and argument readers share one table of session flags, which is why a link's host is
 * simply a flag without dashes. The redacting functions stand apart from this path and only
 * prepare text for printing.
 */
#include "models/shell/launch_links.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

#include <vector>

namespace app {
namespace {

const QString kRedacted = QStringLiteral("***");

// A flag that opens a session: a kind's launch flag, or one of the two that
// open a kind in a way of their own.
struct LinkFlag {
    QString flag;
    WindowType kind;
    bool isRdp = false;
    bool terminalAdmin = false;
};

// Built on first use and not changed afterwards, so the pointers `linkFlagOf` returns into it stay
// valid.
const std::vector<LinkFlag>& linkFlags()
{
    static const std::vector<LinkFlag> flags = [] {
        std::vector<LinkFlag> out;
        for (const WindowKind& kind : windowKinds()) {
            for (const QString& flag : kind.launchFlags) {
                out.push_back({flag, kind.type});
            }
        }
        // These two reuse an existing kind and differ only by their mark. They stand after the
        // kinds' own flags, and the search returns the first match.
        out.push_back({QStringLiteral("--rdp"), WindowType::PortForward, true, false});
        out.push_back({QStringLiteral("--terminal-admin"), WindowType::Terminal, false, true});
        return out;
    }();
    return flags;
}

const LinkFlag* linkFlagOf(const QString& arg)
{
    for (const LinkFlag& flag : linkFlags()) {
        if (flag.flag == arg) {
            return &flag;
        }
    }
    return nullptr;
}

// A link's host that opens a session is a flag without its dashes.
bool isSessionHost(const QString& host)
{
    return linkFlagOf(QStringLiteral("--") + host) != nullptr;
}

// Tells whether the path may follow a peer ID that stands in the host place.
bool isBareIdPath(const QString& path)
{
    return path.isEmpty() || path == QLatin1String("/") || path == QLatin1String("/r") ||
           path.startsWith(QLatin1String("/r@"));
}

// True for an empty path as well.
bool onlySlashes(const QString& path)
{
    for (QChar c : path) {
        if (c != QLatin1Char('/')) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<QStringList> urlLinkToCmdArgs(const QString& link)
{
    const qsizetype schemeEnd = link.indexOf(QStringLiteral("://"));
    // Zero means an empty scheme, and -1 means there is no "://" at all.
    if (schemeEnd <= 0) {
        return std::nullopt;
    }
    QString rest = link.mid(schemeEnd + 3);
    // The fragment goes first, so a "?" behind "#" does not start a query. The query goes next, so
    // a "/" inside a query value does not start the path.
    const qsizetype fragment = rest.indexOf(QLatin1Char('#'));
    if (fragment >= 0) {
        rest.truncate(fragment);
    }
    QString queryText;
    const qsizetype queryStart = rest.indexOf(QLatin1Char('?'));
    if (queryStart >= 0) {
        queryText = rest.mid(queryStart + 1);
        rest.truncate(queryStart);
    }
    const qsizetype pathStart = rest.indexOf(QLatin1Char('/'));
    const QString authority = pathStart >= 0 ? rest.left(pathStart) : rest;
    const QString path = QUrl::fromPercentEncoding(pathStart >= 0 ? rest.mid(pathStart).toUtf8() : QByteArray());
    // Without this check, the text around an "@" would be taken whole as a peer ID.
    if (authority.contains(QLatin1Char('@')) || authority.contains(QLatin1Char(' '))) {
        return std::nullopt;
    }
    const QString rawHost = QUrl::fromPercentEncoding(authority.toUtf8());
    const QString lowerHost = rawHost.toLower();
    // Words with a meaning of their own match in any case, so "RDP" works like "rdp". Any other
    // host is a peer ID and keeps its case.
    const QString& host = isSessionHost(lowerHost) || lowerHost == QLatin1String("connection") ||
                                  lowerHost == QLatin1String("config") || lowerHost == QLatin1String("password")
                              ? lowerHost
                              : rawHost;
    QString flag;
    QString peerId;
    if (host.isEmpty()) {
        if (onlySlashes(path)) {
            return QStringList();
        }
        return std::nullopt;
    }
    // This must come before the bare ID branch, which would otherwise connect to a peer named
    // "config" or "password".
    if (host == QLatin1String("config") || host == QLatin1String("password")) {
        return std::nullopt;
    }
    if (host == QLatin1String("connection")) {
        if (!path.startsWith(QLatin1String("/new/"))) {
            return std::nullopt;
        }
        flag = QStringLiteral("--connect");
        // Skips the five characters of "/new/".
        peerId = path.mid(5);
    } else if (isSessionHost(host)) {
        // Needs the slash and at least one character of peer ID after it.
        if (path.size() < 2) {
            return std::nullopt;
        }
        flag = QStringLiteral("--") + host;
        peerId = path.mid(1);
    } else if (host.size() >= 3 && isBareIdPath(path)) {
        flag = QStringLiteral("--connect");
        // A lone "/" is dropped, while "/r" and "/r@..." stay part of the peer ID: host
        // "123456789" with path "/r" gives "123456789/r".
        peerId = host + (path.size() >= 2 ? path : QString());
    } else {
        return std::nullopt;
    }
    // Reached with an empty ID when nothing follows "/new/".
    if (peerId.isEmpty()) {
        return std::nullopt;
    }

    std::optional<QString> password;
    std::optional<QString> switchUuid;
    bool relay = false;
    const QUrlQuery query(queryText);
    for (const auto& [rawKey, value] : query.queryItems(QUrl::FullyDecoded)) {
        const QString key = rawKey.toLower();
        if (key == QLatin1String("key")) {
            // The key travels inside the peer ID, as in "123456789?key=abc", and not as an
            // argument of its own.
            peerId += QStringLiteral("?key=") + value;
        } else if (key == QLatin1String("password")) {
            password = value;
        } else if (key == QLatin1String("switch_uuid")) {
            switchUuid = value;
        } else if (key == QLatin1String("relay")) {
            // The presence of the key is enough; its value is not read.
            relay = true;
        }
    }
    // The peer ID must directly follow the flag, because `parseLaunchArgs` takes the next argument
    // as the ID.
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
        if (const LinkFlag* flag = linkFlagOf(arg)) {
            // A kind flag at the very end has no peer ID: it asks for nothing.
            if (!hasValue) {
                continue;
            }
            // A later kind flag overwrites all four fields, so no mark of an earlier one is left:
            // "--rdp 1 --terminal-admin 2" gives a terminal for peer 2 with `isRdp` false.
            // Password, switch UUID and relay are kept across kind flags.
            request.kind = flag->kind;
            request.isRdp = flag->isRdp;
            request.terminalAdmin = flag->terminalAdmin;
            // Stepping over the value keeps it from being read as a flag itself; the options below
            // do the same.
            request.peerId = args[++i];
            haveKind = true;
        } else if (arg == QLatin1String("--password")) {
            // With nothing after it, the option is ignored and the password stays unset.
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

LinkDecision decideUriLink(const QStringList& cmdArgs, const std::optional<QString>& uri, const QString& uriString,
                           const QString& uriPrefix)
{
    std::optional<QStringList> args;
    if (cmdArgs.isEmpty()) {
        // A given `uri` decides alone: when it yields nothing, `uriString` is not tried.
        if (uri) {
            args = urlLinkToCmdArgs(*uri);
        } else if (!uriString.isEmpty()) {
            args = urlLinkToCmdArgs(uriString);
        }
    } else if (!uriPrefix.isEmpty() && cmdArgs.first().startsWith(uriPrefix)) {
        args = urlLinkToCmdArgs(cmdArgs.first());
    } else {
        args = cmdArgs;
    }
    LinkDecision decision;
    if (!args) {
        return decision;
    }
    // Only a link can lead here, since plain arguments reach this point only when the list is not
    // empty.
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

namespace {

// A session window's request carries its secrets in its JSON: the password
// and the connection token that stands in for one. True when one was hidden.
bool hideRequestSecrets(QJsonObject& request)
{
    bool hidden = false;
    for (const QString& secret : {QStringLiteral("password"), QStringLiteral("connToken")}) {
        // Absent and null values stay as they are, so the printed text still shows that no secret
        // was given.
        if (request.contains(secret) && !request.value(secret).isNull()) {
            request.insert(secret, kRedacted);
            hidden = true;
        }
    }
    return hidden;
}

} // namespace

QStringList redactLaunchArgs(const QStringList& args)
{
    QStringList out;
    out.reserve(args.size());
    bool nextIsSecret = false;
    for (const QString& arg : args) {
        // Whatever follows "--password" is hidden, even if it looks like a flag or a link.
        if (nextIsSecret) {
            out << kRedacted;
            nextIsSecret = false;
            continue;
        }
        nextIsSecret = arg == QLatin1String("--password");
        if (arg.startsWith(QLatin1Char('{'))) {
            QJsonObject request = QJsonDocument::fromJson(arg.toUtf8()).object();
            // The JSON is written anew only when something was hidden; otherwise the argument
            // prints exactly as given.
            if (hideRequestSecrets(request)) {
                out << QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
                continue;
            }
        }
        out << (arg.contains(QLatin1String("://")) ? redactLink(arg) : arg);
    }
    return out;
}

QString redactLink(const QString& link)
{
    // Textual, so the rest of the link prints exactly as given.
    static const QRegularExpression password(QStringLiteral("([?&]password=)[^&#]*"),
                                             QRegularExpression::CaseInsensitiveOption);
    QString out = link;
    // Group 1 puts back the separator and the key as written, and the value ends at "&" or "#":
    // "?password=x&relay=1" becomes "?password=***&relay=1".
    out.replace(password, QStringLiteral("\\1") + kRedacted);
    return out;
}

QString redactCallArguments(const QVariant& arguments)
{
    QJsonObject request;
    if (arguments.typeId() == QMetaType::QVariantMap) {
        request = QJsonObject::fromVariantMap(arguments.toMap());
    } else if (arguments.typeId() == QMetaType::QString && arguments.toString().startsWith(QLatin1Char('{'))) {
        const QJsonDocument doc = QJsonDocument::fromJson(arguments.toString().toUtf8());
        if (!doc.isObject()) {
            // It may still hold a secret; only its length is shown.
            return QStringLiteral("<unreadable request of %1 characters>").arg(arguments.toString().size());
        }
        request = doc.object();
    } else {
        // Values that are neither a map nor text starting with "{" are printed through their
        // string form.
        return arguments.isNull() ? QStringLiteral("null") : arguments.toString();
    }
    hideRequestSecrets(request);
    return QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
}

} // namespace app
