/*
 * Turns peer records into JSON and back, and matches them against a search text. The form
 * functions give ordered pairs of key and value; toObject makes an object of them, while
 * appendJsonText writes them in order into a byte buffer through appendValue and appendString.
 * appendCustomJsonText skips the pairs and has to give the same bytes as the toCustomJson form
 * written as text. peerFromJson takes missing keys as defaults, so a short form gives a partly
 * filled record.
 */
#include "models/peers/peer.h"

#include <QJsonDocument>

namespace app {
namespace {

char hexDigit(unsigned v)
{
    // Expects 0 to 15 and gives lower-case digits: 11 becomes 'a' + 1, which is 'b'.
    return static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10);
}

// Writes six bytes and returns the position after them. It checks no bound, so the caller must
// have reserved the room. 0x1f gives a backslash, a u and then 001f.
char* writeEscape(char* dst, char16_t u)
{
    *dst++ = '\\';
    *dst++ = 'u';
    *dst++ = hexDigit((u >> 12) & 0xf);
    *dst++ = hexDigit((u >> 8) & 0xf);
    *dst++ = hexDigit((u >> 4) & 0xf);
    *dst++ = hexDigit(u & 0xf);
    return dst;
}

// A text as a JSON string, byte for byte as QJsonDocument writes it (a
// lone surrogate as an escape). Written here, straight into the buffer,
// because a document per value made the book cache cost more than the rest
// of a pull.
void appendString(QByteArray& out, QStringView text)
{
    // The text goes behind what the buffer already holds. An offset is kept instead of a pointer
    // because resize may move the bytes.
    const qsizetype at = out.size();
    // At most six bytes per code unit (an escape), and the quotes.
    out.resize(at + 2 + 6 * text.size());
    char* const begin = out.data();
    char* dst = begin + at;
    *dst++ = '"';
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p != end) {
        const char16_t u = *p++;
        if (u < 0x80) {
            // The common case: ASCII other than control characters, the quote and the backslash is
            // copied as it stands, 0x7f included.
            if (u >= 0x20 && u != u'"' && u != u'\\') {
                *dst++ = static_cast<char>(u);
                continue;
            }
            switch (u) {
            case u'"': *dst++ = '\\'; *dst++ = '"'; break;
            case u'\\': *dst++ = '\\'; *dst++ = '\\'; break;
            case 0x8: *dst++ = '\\'; *dst++ = 'b'; break;
            case 0xc: *dst++ = '\\'; *dst++ = 'f'; break;
            case 0xa: *dst++ = '\\'; *dst++ = 'n'; break;
            case 0xd: *dst++ = '\\'; *dst++ = 'r'; break;
            case 0x9: *dst++ = '\\'; *dst++ = 't'; break;
            default: dst = writeEscape(dst, u);
            }
        } else if (u < 0x800) {
            *dst++ = static_cast<char>(0xc0 | (u >> 6));
            *dst++ = static_cast<char>(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && p != end && QChar::isLowSurrogate(*p)) {
            // The second half is consumed here too. D83D DE00 joins to U+1F600, written as the
            // four bytes F0 9F 98 80.
            const char32_t c = QChar::surrogateToUcs4(u, *p++);
            *dst++ = static_cast<char>(0xf0 | (c >> 18));
            *dst++ = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            *dst++ = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            *dst++ = static_cast<char>(0x80 | (c & 0x3f));
        } else if (QChar::isSurrogate(u)) {
            // Half a pair has no UTF-8 form; the escape keeps its value in the text.
            dst = writeEscape(dst, u);
        } else {
            *dst++ = static_cast<char>(0xe0 | (u >> 12));
            *dst++ = static_cast<char>(0x80 | ((u >> 6) & 0x3f));
            *dst++ = static_cast<char>(0x80 | (u & 0x3f));
        }
    }
    *dst++ = '"';
    // Drops the reserved bytes that were not used: a text of two ASCII letters reserves 14 bytes
    // and keeps 4.
    out.truncate(dst - begin);
}

// Declared ahead because appendArray and appendValue call each other, which is how nested lists
// get written.
void appendValue(QByteArray& out, const QJsonValue& value);

void appendArray(QByteArray& out, const QJsonArray& array)
{
    out += '[';
    bool first = true;
    for (const QJsonValue& item : array) {
        if (!first) {
            out += ',';
        }
        first = false;
        appendValue(out, item);
    }
    out += ']';
}

// A JSON value as text, as QJsonDocument writes it in its compact form.
void appendValue(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        appendString(out, value.toString());
        return;
    case QJsonValue::Null:
        out += "null";
        return;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QJsonValue::Array:
        appendArray(out, value.toArray());
        return;
    default: {
        // Numbers and objects are rare here: the document's own writer keeps
        // its number format.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // The value was wrapped in an array because a document holds an array or an object at its
        // top. Cutting the first and last byte leaves the bare value: [5] gives 5.
        out += QByteArrayView(wrapped).sliced(1, wrapped.size() - 2);
    }
    }
}

// Reads one text field: absent and null give the empty text, anything but a
// text fails.
bool readText(const QJsonObject& json, const QString& key, QString& out, QString* error)
{
    // For a missing key or null, out is left untouched, so the value the caller put there is the
    // default.
    const auto it = json.constFind(key);
    if (it == json.constEnd() || it->isNull()) {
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
    auto other = std::make_shared<Peer>(*this);
    // A QJsonArray is a value: the copy's tags are its own list already.
    other->online = false;
    return other;
}

QJsonObject toObject(const JsonForm& form)
{
    QJsonObject object;
    for (const auto& [key, value] : form) {
        // insert replaces the value of a key that is already there, so the last of two equal keys
        // would count. appendJsonText would write both, so a form should name each key once.
        object.insert(key, value);
    }
    return object;
}

void appendJsonText(QByteArray& out, const JsonForm& form)
{
    out += '{';
    bool first = true;
    for (const auto& [key, value] : form) {
        if (!first) {
            out += ',';
        }
        first = false;
        appendString(out, key);
        out += ':';
        appendValue(out, value);
    }
    out += '}';
}

QByteArray toJsonText(const JsonForm& form)
{
    QByteArray text;
    appendJsonText(text, form);
    return text;
}

// The keys mix two spellings, such as loginName and device_group_name. peerFromJson looks them up
// by the same text, so a key changed in only one of the two places loses that field when a record
// is read back.
JsonForm toJson(const Peer& peer)
{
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

// "hash" goes last when it is asked for; appendCustomJsonText repeats this order.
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
    if (withHash) {
        form.emplace_back(QStringLiteral("hash"), peer.hash);
    }
    return form;
}

void appendCustomJsonText(QByteArray& out, const Peer& peer, bool withHash)
{
    // Each literal carries the punctuation in front of its value. The opening brace belongs to
    // "id", which therefore has to stay first. Keys and order have to match toCustomJson.
    const std::pair<const char*, const QString*> texts[] = {
        {"{\"id\":", &peer.id},
        {",\"username\":", &peer.username},
        {",\"hostname\":", &peer.hostname},
        {",\"platform\":", &peer.platform},
        {",\"alias\":", &peer.alias},
    };
    for (const auto& [key, text] : texts) {
        out += key;
        appendString(out, *text);
    }
    out += ",\"tags\":";
    appendArray(out, peer.tags);
    if (withHash) {
        out += ",\"hash\":";
        appendString(out, peer.hash);
    }
    out += '}';
}

// Leaves out alias, tags, hash and password, so a record read back from this form has them empty.
JsonForm toGroupCacheJson(const Peer& peer)
{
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
    // Pairs each key with the member it fills, so that one loop reads the text fields. A new text
    // field needs an entry here as well as in the forms that write it.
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
        // The first bad field ends the reading and drops the record, including the fields already
        // filled.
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
    // A value of another type reads as off here instead of failing the record, unlike the fields
    // around it.
    peer->forceAlwaysRelay = relay != json.constEnd() && relay->isString() && relay->toString() == QLatin1String("true");
    // sameServer has three states: missing and null both leave it unset, which toJson writes as
    // null again.
    if (const auto same = json.constFind(QLatin1String("same_server")); same != json.constEnd() && !same->isNull()) {
        if (!same->isBool()) {
            if (error) {
                *error = QStringLiteral("\"same_server\" is not a boolean");
            }
            return nullptr;
        }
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
    // Only the peer's side is lowered here, so a capital letter in searchText would never match.
    // The text "off" finds the host name "Office-PC".
    if (peer.id.toLower().contains(searchText) || peer.hostname.toLower().contains(searchText) ||
        peer.username.toLower().contains(searchText)) {
        return true;
    }
    return !peer.alias.isEmpty() && peer.alias.toLower().contains(searchText);
}

} // namespace app
