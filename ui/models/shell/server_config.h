#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace app {

// The four server settings, each trimmed when made from values. The server
// configuration text exchanges them between installations as one line.
struct ServerConfig {
    QString idServer;    // option "custom-rendezvous-server", text key "host"
    QString relayServer; // "relay-server", "relay"
    QString apiServer;   // "api-server", "api"
    QString key;         // "key", "key"

    static ServerConfig make(const QString& idServer, const QString& relayServer, const QString& apiServer,
                             const QString& key);
    // A missing option reads as the empty text.
    static ServerConfig fromOptions(const QMap<QString, QString>& options);

    // JSON {"host","relay","api","key"} as UTF-8, URL-safe Base64 with
    // padding, characters reversed.
    QString encode() const;
    // Plain JSON or the configuration text (either Base64 alphabet, padding
    // optional); missing or null entries are empty, any other non-text entry
    // fails. Values come back untrimmed.
    static std::optional<ServerConfig> decode(const QString& text);

    // As stored: trimmed, one trailing "/" off each address.
    ServerConfig cleaned() const;

    bool operator==(const ServerConfig&) const = default;
};

// An API server the dialog accepts: empty, or an http(s) address.
bool isAcceptableApiServer(const QString& apiServer);

} // namespace app
