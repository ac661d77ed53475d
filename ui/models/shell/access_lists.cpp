/*
 * Checks and converts the whitelist text and handles the trusted devices from JSON to deletion.
 * Whitelist text is split, validated entry by entry and joined with commas for storing; the field
 * text reverses that with line breaks. Device JSON becomes a sorted list, which a selection object
 * then holds together with the ticked hwids. Deleting takes two steps: deletion() describes the
 * request without changing anything, and applyDeletion() updates the list afterwards, so the
 * selection must stay the same in between.
 */
#include "models/shell/access_lists.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace app {
namespace {

const QRegularExpression& ipv4Expression()
{
    static const QRegularExpression re(QStringLiteral(
        "^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\."
        "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)"
        "(\\/([1-9]|[1-2][0-9]|3[0-2])){0,1}$"));
    return re;
}

bool isValidIpv6(const QString& entry)
{
    // The text is cut at the first slash, so a second one ends up in the prefix and fails its
    // pattern.
    const qsizetype slash = entry.indexOf(QLatin1Char('/'));
    const QString address = slash < 0 ? entry : entry.left(slash);
    if (slash >= 0) {
        static const QRegularExpression prefix(QStringLiteral("^([1-9]|[1-9][0-9]|1[0-1][0-9]|12[0-8])$"));
        if (!prefix.match(entry.mid(slash + 1)).hasMatch()) {
            return false;
        }
    }
    // 39 is the longest form written in hex groups: eight groups of four digits and seven colons.
    if (address.isEmpty() || address.size() > 39) {
        return false;
    }
    // This keeps out forms with other characters, such as a dotted IPv4 tail or a zone after "%".
    // It also means that toLatin1 below loses nothing.
    for (QChar c : address) {
        if (!(c == QLatin1Char(':') || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')))) {
            return false;
        }
    }
    in6_addr parsed{};
    // The character check says nothing about structure; inet_pton decides on the number of groups
    // and the use of "::", and returns 1 only for a valid address.
    return ::inet_pton(AF_INET6, address.toLatin1().constData(), &parsed) == 1;
}

QString defaultWhitelist(bool customClient)
{
    return customClient ? QStringLiteral(",") : QString();
}

} // namespace

bool isValidWhitelistEntry(const QString& entry)
{
    return ipv4Expression().match(entry).hasMatch() || isValidIpv6(entry);
}

WhitelistCheck checkWhitelistText(const QString& text, bool customClient)
{
    WhitelistCheck out;
    const QString trimmed = text.trimmed();
    // The length is checked before any splitting or matching. Only the first 64 characters are
    // reported, so the error stays short.
    if (trimmed.size() > kMaxWhitelistTextLength) {
        out.invalidEntry = trimmed.left(64);
        return out;
    }
    QString value;
    if (!trimmed.isEmpty()) {
        static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
        const QStringList pieces = trimmed.split(separators);
        // A comma or semicolon at either end leaves an empty piece, which is refused with an empty
        // invalidEntry. Callers must therefore test value, not invalidEntry, to see whether the
        // check passed.
        for (const QString& piece : pieces) {
            if (!isValidWhitelistEntry(piece)) {
                out.invalidEntry = piece;
                return out;
            }
        }
        value = pieces.join(QLatin1Char(','));
    }
    out.value = value.trimmed().isEmpty() ? defaultWhitelist(customClient) : value;
    return out;
}

QString whitelistFieldText(const QString& stored, bool customClient)
{
    // The default stands for no entries, so the field is left empty instead of showing the "," of
    // a custom client as two blank lines.
    if (stored == defaultWhitelist(customClient)) {
        return {};
    }
    return stored.split(QLatin1Char(',')).join(QLatin1Char('\n'));
}

// Both default forms count as empty here, so the caller need not know the kind of client.
bool whitelistNotEmpty(const QString& stored)
{
    return !stored.isEmpty() && stored != QLatin1String(",");
}

TrustedDevice TrustedDevice::fromJson(const QJsonObject& object)
{
    const auto need = [&object](const char* key) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined()) {
            throw std::runtime_error(std::string("trusted device without \"") + key + "\"");
        }
        return v;
    };
    const auto text = [&need](const char* key) {
        const QJsonValue v = need(key);
        if (!v.isString()) {
            throw std::runtime_error(std::string("trusted device \"") + key + "\" is not a text");
        }
        return v.toString();
    };
    TrustedDevice d;
    const QJsonValue hwid = need("hwid");
    if (!hwid.isArray()) {
        throw std::runtime_error("trusted device \"hwid\" is not a list of bytes");
    }
    for (const QJsonValue& b : hwid.toArray()) {
        const double n = b.toDouble(-1);
        if (!b.isDouble() || n < 0 || n > 255 || n != std::floor(n)) {
            throw std::runtime_error("trusted device \"hwid\" holds a value that is no byte");
        }
        d.hwid.append(static_cast<char>(static_cast<int>(n)));
    }
    const QJsonValue time = need("time");
    if (!time.isDouble() || time.toDouble() != std::floor(time.toDouble())) {
        throw std::runtime_error("trusted device \"time\" is not an integer");
    }
    d.time = time.toInteger();
    d.id = text("id");
    d.name = text("name");
    d.platform = text("platform");
    return d;
}

QString TrustedDevice::daysRemaining(qint64 nowMs) const
{
    // The time left is the moment of trust plus 90 days, minus now. With 36 hours left, 1.5 + 0.5
    // gives "2"; with 11 hours left the result is already "0".
    const qint64 left = time + kTrustMs - nowMs;
    if (left < 0) {
        return QStringLiteral("0");
    }
    return QString::number(static_cast<qint64>(std::floor(static_cast<double>(left) / 86400000.0 + 0.5)));
}

TrustedDeviceList parseTrustedDevices(const QString& json)
{
    TrustedDeviceList out;
    if (!json.isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError) {
            out.error = error.errorString();
        } else if (!doc.isArray()) {
            out.error = QStringLiteral("the trusted devices are not a list");
        } else {
            for (const QJsonValue& v : doc.array()) {
                // The try sits inside the loop so that a bad entry ends the reading but keeps the
                // devices before it.
                try {
                    if (!v.isObject()) {
                        throw std::runtime_error("a trusted device is not an object");
                    }
                    out.devices.append(TrustedDevice::fromJson(v.toObject()));
                } catch (const std::exception& e) {
                    out.error = QString::fromUtf8(e.what());
                    break;
                }
            }
        }
    }
    // The stable sort keeps devices with equal times in the order the core gave them.
    std::stable_sort(out.devices.begin(), out.devices.end(),
                     [](const TrustedDevice& a, const TrustedDevice& b) { return a.time > b.time; });
    return out;
}

// An empty list doesn't count as fully selected. Only the counts are compared, which relies on the
// ticked hwids coming from the list.
bool TrustedDeviceSelection::selectAll() const
{
    return !selected_.isEmpty() && selected_.size() == devices_.size();
}

void TrustedDeviceSelection::setRow(const QByteArray& hwid, bool ticked)
{
    // Removing first prevents duplicates, which would upset the count comparisons. Ticking a row
    // again moves it to the end of the selection.
    selected_.removeAll(hwid);
    if (ticked) {
        selected_.append(hwid);
    }
}

void TrustedDeviceSelection::setAll(bool ticked)
{
    selected_.clear();
    if (ticked) {
        for (const TrustedDevice& d : devices_) {
            selected_.append(d.hwid);
        }
    }
}

std::optional<TrustedDeviceSelection::Deletion> TrustedDeviceSelection::deletion() const
{
    if (selected_.isEmpty()) {
        return std::nullopt;
    }
    Deletion d;
    // When everything is selected, a single clear request replaces the list of hwids, and
    // removeJson stays empty.
    if (selected_.size() == devices_.size()) {
        d.clearAll = true;
        return d;
    }
    QJsonArray list;
    for (const QByteArray& hwid : selected_) {
        QJsonArray bytes;
        for (char c : hwid) {
            // Going through unsigned char keeps bytes above 127 positive: 0xFF is written as 255,
            // not -1, matching the range fromJson accepts.
            bytes.append(static_cast<int>(static_cast<unsigned char>(c)));
        }
        list.append(bytes);
    }
    d.removeJson = QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
    return d;
}

void TrustedDeviceSelection::applyDeletion()
{
    if (selected_.size() == devices_.size()) {
        devices_.clear();
    } else {
        devices_.erase(std::remove_if(devices_.begin(), devices_.end(),
                                      [this](const TrustedDevice& d) { return selected_.contains(d.hwid); }),
                       devices_.end());
    }
    // The ticked hwids no longer belong to listed devices, so the selection starts empty again.
    selected_.clear();
}

} // namespace app
