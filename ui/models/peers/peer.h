#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app {

// One remote computer as every list, book, card and suggestion sees it.
// Records are shared, not copied: a list and an address book may hold the
// same record, so an online flag set through one shows through the other.
// Two records are the same peer when their ids are equal; there is no value
// equality.
struct Peer {
    QString id;
    QString hash;
    QString password;
    QString username;
    QString hostname;
    QString platform;
    QString alias;
    QJsonArray tags;
    bool forceAlwaysRelay = false;
    QString rdpPort;
    QString rdpUsername;
    // Never written to any JSON form: it only reflects the last online query.
    bool online = false;
    QString loginName;
    QString deviceGroupName;
    std::optional<bool> sameServer;

    // The alias when there is one, else the id: what "Remote ID" sorts by.
    const QString& getId() const { return alias.isEmpty() ? id : alias; }
    // A record of its own with a new tag list; it starts offline.
    std::shared_ptr<Peer> copy() const;
};

using PeerPtr = std::shared_ptr<Peer>;
using PeerList = QList<PeerPtr>;

// A JSON form as written: keys in the order they are written. QJsonObject
// sorts its keys, so the forms are kept as ordered pairs.
using JsonForm = std::vector<std::pair<QString, QJsonValue>>;
QJsonObject toObject(const JsonForm& form);
QByteArray toJsonText(const JsonForm& form);
// The same text added to the end of `out`.
void appendJsonText(QByteArray& out, const JsonForm& form);

// Every field; "forceAlwaysRelay" as the text "true" or "false",
// "same_server" null when unset.
JsonForm toJson(const Peer& peer);
// The address-book caches' form; "hash" only when asked for.
JsonForm toCustomJson(const Peer& peer, bool withHash);
// toJsonText(toCustomJson(peer, withHash)) added to `out`, without building
// the form: the cache of a large book writes thousands of them.
void appendCustomJsonText(QByteArray& out, const Peer& peer, bool withHash);
// The group cache's form.
JsonForm toGroupCacheJson(const Peer& peer);

// Reads any of the forms. A present value of the wrong type fails the whole
// record: null comes back and `error` (when given) says which key.
PeerPtr peerFromJson(const QJsonObject& json, QString* error = nullptr);
// The placeholder record: every text empty, no tags, offline.
PeerPtr emptyPeer();

// Whether a peer matches a search text that the caller already trimmed and
// lower-cased; the empty text matches every peer.
bool matchPeer(const QString& searchText, const Peer& peer);

} // namespace app
