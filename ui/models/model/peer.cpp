/*
 * Converts peer records between Peer objects and JSON, and matches them against a search text.
 * Writing takes two steps: a function such as toJson() chooses the fields and their order as a
 * JsonForm, then toObject() or toJsonText() turns that form into an object or bytes. Reading is
 * strict: peerFromJson() returns null at the first field of a wrong type, except for
 * forceAlwaysRelay, which falls back to off.
 */
#include "models/model/peer.h"

#include <QJsonDocument>

namespace app {
namespace {

// A JSON value as text, without the array around it.
QByteArray valueText(const QJsonValue& value)
{
    // QJsonDocument holds only an array or an object, so the value is wrapped and the brackets cut
    // off again: ["ab"] has 6 bytes, and mid(1, 4) leaves the text with its quotes.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Reads one text field: absent and null give the empty text, anything but a
// text fails.
bool readText(const QJsonObject& json, const QString& key, QString& out, QString* error)
{
    const auto it = json.constFind(key);
    if (it == json.constEnd() || it->isNull()) {
        // out is left untouched, so the empty text comes from the fresh Peer that peerFromJson()
        // passes in.
        return true;
    }
    if (!it->isString()) {
        if (error) {
            *error = QStringLiteral("\"%1\" is not a text").arg(key);
        }
        return false;
    }
    out = it->toString();
    return true;
}

} // namespace

std::shared_ptr<Peer> Peer::copy() const
{
    // The copy starts offline, whatever the state of its source.
    auto other = std::make_shared<Peer>(*this);
    // A QJsonArray is a value: the copy's tags are its own list already.
    other->online = false;
    return other;
}

QJsonObject toObject(const JsonForm& form)
{
    QJsonObject object;
    for (const auto& [key, value] : form) {
        // QJsonObject sorts its keys, so the form's order is lost here, and a repeated key keeps
        // its last value. Use toJsonText() where the order matters.
        object.insert(key, value);
    }
    return object;
}

QByteArray toJsonText(const JsonForm& form)
{
    QByteArray text("{");
    for (const auto& [key, value] : form) {
        // Before the first field the text is just the brace, so size 1 means no comma yet. An
        // empty form gives {}.
        if (text.size() > 1) {
            text += ',';
        }
        text += valueText(key) + ':' + valueText(value);
    }
    return text + '}';
}

JsonForm toJson(const Peer& peer)
{
    // The relay flag is written as text because peerFromJson() takes only the text "true" as on.
    // An unset sameServer is written as null and reads back as unset.
    return {
        {QStringLiteral("id"), peer.id},
        {QStringLiteral("hash"), peer.hash},
        {QStringLiteral("password"), peer.password},
        {QStringLiteral("username"), peer.username},
        {QStringLiteral("hostname"), peer.hostname},
        {QStringLiteral("platform"), peer.platform},
        {QStringLiteral("alias"), peer.alias},
        {QStringLiteral("tags"), peer.tags},
        {QStringLiteral("forceAlwaysRelay"), peer.forceAlwaysRelay ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("rdpPort"), peer.rdpPort},
        {QStringLiteral("rdpUsername"), peer.rdpUsername},
        {QStringLiteral("loginName"), peer.loginName},
        {QStringLiteral("device_group_name"), peer.deviceGroupName},
        {QStringLiteral("same_server"), peer.sameServer ? QJsonValue(*peer.sameServer) : QJsonValue(QJsonValue::Null)},
    };
}

JsonForm toCustomJson(const Peer& peer, bool withHash)
{
    JsonForm form{
        {QStringLiteral("id"), peer.id},
        {QStringLiteral("username"), peer.username},
        {QStringLiteral("hostname"), peer.hostname},
        {QStringLiteral("platform"), peer.platform},
        {QStringLiteral("alias"), peer.alias},
        {QStringLiteral("tags"), peer.tags},
    };
    // The hash goes in only on request; the password is left out either way.
    if (withHash) {
        form.emplace_back(QStringLiteral("hash"), peer.hash);
    }
    return form;
}

JsonForm toGroupCacheJson(const Peer& peer)
{
    // Without hash, password, alias and tags: a peer read back from this form has them empty.
    return {
        {QStringLiteral("id"), peer.id},
        {QStringLiteral("username"), peer.username},
        {QStringLiteral("hostname"), peer.hostname},
        {QStringLiteral("platform"), peer.platform},
        {QStringLiteral("loginName"), peer.loginName},
        {QStringLiteral("device_group_name"), peer.deviceGroupName},
    };
}

PeerPtr peerFromJson(const QJsonObject& json, QString* error)
{
    auto peer = std::make_shared<Peer>();
    // These keys must stay equal to those toJson() writes, or a stored field would silently read
    // back as empty.
    const std::pair<const char*, QString Peer::*> texts[] = {
        {"id", &Peer::id},
        {"hash", &Peer::hash},
        {"password", &Peer::password},
        {"username", &Peer::username},
        {"hostname", &Peer::hostname},
        {"platform", &Peer::platform},
        {"alias", &Peer::alias},
        {"rdpPort", &Peer::rdpPort},
        {"rdpUsername", &Peer::rdpUsername},
        {"loginName", &Peer::loginName},
        {"device_group_name", &Peer::deviceGroupName},
    };
    for (const auto& [key, member] : texts) {
        if (!readText(json, QLatin1String(key), (*peer).*member, error)) {
            return nullptr;
        }
    }
    if (const auto tags = json.constFind(QLatin1String("tags")); tags != json.constEnd() && !tags->isNull()) {
        if (!tags->isArray()) {
            if (error) {
                *error = QStringLiteral("\"tags\" is not a list");
            }
            return nullptr;
        }
        peer->tags = tags->toArray();
    }
    // Only the text form counts: stored records once wrote a JSON boolean
    // here, and those read as off.
    const auto relay = json.constFind(QLatin1String("forceAlwaysRelay"));
    // A missing key and a text such as "True" also give off, and neither fails the record.
    peer->forceAlwaysRelay = relay != json.constEnd() && relay->isString() && relay->toString() == QLatin1String("true");
    if (const auto same = json.constFind(QLatin1String("same_server")); same != json.constEnd() && !same->isNull()) {
        if (!same->isBool()) {
            if (error) {
                *error = QStringLiteral("\"same_server\" is not a boolean");
            }
            return nullptr;
        }
        // Three states: absent or null leaves sameServer unset, which is not the same as false.
        peer->sameServer = same->toBool();
    }
    return peer;
}

PeerPtr emptyPeer()
{
    return std::make_shared<Peer>();
}

bool matchPeer(const QString& searchText, const Peer& peer)
{
    if (searchText.isEmpty()) {
        return true;
    }
    // Only the fields are lowered, so searchText must arrive in lower case: "pc" finds
    // "Office-PC", "PC" does not.
    if (peer.id.toLower().contains(searchText) || peer.hostname.toLower().contains(searchText) ||
        peer.username.toLower().contains(searchText)) {
        return true;
    }
    return !peer.alias.isEmpty() && peer.alias.toLower().contains(searchText);
}

} // namespace app
