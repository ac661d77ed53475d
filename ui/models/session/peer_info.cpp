/*
 * Answers questions about a peer's displays and platform, parses the JSON that describes displays
 * and resolutions, and turns a session's cached data into text and back. Display entries go
 * through evtToDisplay, which turns percent scales into factors; later readers clamp the scale
 * again, so a Display filled another way is covered too. The two list parsers throw on malformed
 * input, so their callers must be ready to catch, while CachedPeerData::fromString logs the
 * failure and returns none. Its key names must stay in step with toString.
 */
#include "models/session/peer_info.h"

#include "models/base/log_categories.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace app {
namespace {

// Anything not above 1, including 0 and NaN, counts as 1, so callers can divide by the result.
double effectiveScale(double scale)
{
    return scale > 1 ? scale : 1;
}

QJsonValue parseJsonText(const QString& text)
{
    QJsonParseError error{};
    // Wrapped, so a bare value parses as well as an object or an array.
    const QByteArray wrapped = "[" + text.toUtf8() + "]";
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    // Wrapping lets empty text parse as no element and "1,2" as two; the size check turns both
    // down.
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        throw std::runtime_error("FormatException: " + error.errorString().toStdString());
    }
    return doc.array().at(0);
}

} // namespace

// The original size is multiplied by the scale before comparing: 1280 x 720 at 1.5 matches a
// display of 1920 x 1080. An unknown original of -1 gives a negative product, so it matches no
// real size.
bool Display::isOriginalResolution() const
{
    const double s = effectiveScale(scale);
    return width == static_cast<int>(std::lround(originalWidth * s)) &&
           height == static_cast<int>(std::lround(originalHeight * s));
}

void PrintTo(const Display& d, std::ostream* os)
{
    *os << "Display(" << d.x << "," << d.y << " " << d.width << "x" << d.height << " scale " << d.scale << ")";
}

QString Resolution::toString() const
{
    return QStringLiteral("Resolution(%1,%2)").arg(width).arg(height);
}

// An index outside the list gives an empty list here, whereas tryGetDisplay falls back to the
// first display.
QList<Display> PeerInfo::getCurDisplays() const
{
    if (currentDisplay == kAllDisplayValue) {
        return displays;
    }
    if (currentDisplay >= 0 && currentDisplay < displays.size()) {
        return {displays[currentDisplay]};
    }
    return {};
}

// None only when there are no displays. With all displays selected, or an index out of range, the
// first one stands in.
std::optional<Display> PeerInfo::tryGetDisplay() const
{
    if (displays.isEmpty()) {
        return std::nullopt;
    }
    if (currentDisplay != kAllDisplayValue && currentDisplay >= 0 && currentDisplay < displays.size()) {
        return displays[currentDisplay];
    }
    return displays.first();
}

// Without an argument the current display is used. Unlike tryGetDisplay there is no fallback, so a
// caller never gets a display it didn't ask for.
std::optional<Display> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> display) const
{
    const int index = display.value_or(currentDisplay);
    if (displays.isEmpty() || index == kAllDisplayValue || index < 0 || index >= displays.size()) {
        return std::nullopt;
    }
    return displays[index];
}

std::optional<QRect> PeerInfo::getDisplayRect(int display) const
{
    const auto d = tryGetDisplayIfNotAllDisplay(display);
    if (!d) {
        return std::nullopt;
    }
    // The casts drop any fraction of the position, and the size is taken as stored, without
    // dividing by the scale.
    return QRect(static_cast<int>(d->x), static_cast<int>(d->y), d->width, d->height);
}

double PeerInfo::scaleOfDisplay(int display) const
{
    if (display >= 0 && display < displays.size()) {
        return effectiveScale(displays[display].scale);
    }
    return 1;
}

// A missing key reads as an empty string, so both driver checks are false for a peer that reports
// none.
bool PeerInfo::isAmyuniIdd() const
{
    return platformAdditions.value(QStringLiteral("idd_impl")).toString() == QLatin1String("amyuni_idd");
}

bool PeerInfo::isPelloraIdd() const
{
    return platformAdditions.value(QStringLiteral("idd_impl")).toString() == QLatin1String("pellora_idd");
}

int PeerInfo::amyuniVirtualDisplayCount() const
{
    return platformAdditions.value(QStringLiteral("amyuni_virtual_displays"), 0).toInt();
}

QList<int> PeerInfo::pelloraVirtualDisplays() const
{
    QList<int> out;
    for (const QVariant& v : platformAdditions.value(QStringLiteral("pellora_virtual_displays")).toList()) {
        out << v.toInt();
    }
    return out;
}

// The flag matters only for Windows peers, where a missing one means not installed; any other
// platform counts as installed.
bool PeerInfo::isInstalled() const
{
    return platform != QLatin1String("Windows") ||
           platformAdditions.value(QStringLiteral("is_installed")).toBool();
}

bool PeerInfo::isHeadless() const
{
    return platformAdditions.value(QStringLiteral("headless")).toBool();
}

bool PeerInfo::cursorEmbedded() const
{
    // With all displays selected, the first display's flag decides, through the fallback in
    // tryGetDisplay.
    const auto d = tryGetDisplay();
    return d && d->cursorEmbedded;
}

Display evtToDisplay(const QVariantMap& map)
{
    Display d;
    const auto number = [&map](const char* key) { return map.value(QLatin1String(key)); };
    // An absent position or size key keeps the default of Display instead of being overwritten
    // with 0.
    if (map.contains(QStringLiteral("x"))) {
        d.x = number("x").toDouble();
    }
    if (map.contains(QStringLiteral("y"))) {
        d.y = number("y").toDouble();
    }
    if (map.contains(QStringLiteral("width"))) {
        d.width = number("width").toInt();
    }
    if (map.contains(QStringLiteral("height"))) {
        d.height = number("height").toInt();
    }
    d.cursorEmbedded = number("cursor_embedded").toInt() == 1;
    // -1 marks an original size the peer didn't send, keeping it apart from a real value.
    d.originalWidth = map.contains(QStringLiteral("original_width")) ? number("original_width").toInt() : -1;
    d.originalHeight = map.contains(QStringLiteral("original_height")) ? number("original_height").toInt() : -1;
    // The scale arrives in percent: 150 becomes 1.5, while 50 is raised to 1 and a missing key
    // means 100.
    const double percent = map.contains(QStringLiteral("scale")) ? number("scale").toDouble() : 100;
    d.scale = effectiveScale(percent / 100);
    return d;
}

// One entry that is no object fails the whole list, so the indexes of the displays returned match
// those in the JSON.
QList<Display> parseDisplays(const QString& json)
{
    const QJsonValue value = parseJsonText(json);
    if (!value.isArray()) {
        throw std::runtime_error("the displays are no JSON array");
    }
    QList<Display> out;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isObject()) {
            throw std::runtime_error("a display is no JSON object");
        }
        out << evtToDisplay(entry.toObject().toVariantMap());
    }
    return out;
}

QList<Resolution> parseResolutions(const QString& json)
{
    QJsonValue value = parseJsonText(json);
    if (value.isObject()) {
        // A missing key gives an undefined value, which the array check below rejects.
        value = value.toObject().value(QStringLiteral("resolutions"));
    }
    if (!value.isArray()) {
        throw std::runtime_error("type is not a subtype of List");
    }
    QList<Resolution> out;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isObject()) {
            throw std::runtime_error("a resolution is no JSON object");
        }
        const QJsonObject o = entry.toObject();
        const QJsonValue w = o.value(QStringLiteral("width"));
        const QJsonValue h = o.value(QStringLiteral("height"));
        // JSON numbers may be fractional, so whole ones are recognised by equalling their floor:
        // 1920.0 passes, 1920.5 doesn't.
        const auto isInt = [](const QJsonValue& v) { return v.isDouble() && v.toDouble() == std::floor(v.toDouble()); };
        // Sizes that are missing, fractional or not positive are skipped quietly, while an entry
        // that is no object throws.
        if (isInt(w) && isInt(h) && w.toDouble() > 0 && h.toDouble() > 0) {
            out << Resolution{w.toInt(), h.toInt()};
        }
    }
    // Widest first, then tallest: 1920 x 1200 comes before 1920 x 1080.
    std::sort(out.begin(), out.end(), [](const Resolution& a, const Resolution& b) {
        return a.width != b.width ? a.width > b.width : a.height > b.height;
    });
    return out;
}

void PrintTo(const DisplayRect& r, std::ostream* os)
{
    *os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

// Bounding box of all displays. With useScale only the sizes are divided, not the positions: a
// display 3840 wide at x 0 with scale 2 ends at 1920, so a neighbour at x 1920 with width 1920 and
// scale 1 makes the box 3840 wide.
std::optional<DisplayRect> displaysRect(const QList<Display>& displays, bool useScale)
{
    if (displays.isEmpty()) {
        return std::nullopt;
    }
    std::optional<DisplayRect> r;
    for (const Display& d : displays) {
        const double s = useScale ? effectiveScale(d.scale) : 1;
        const double w = useScale ? std::floor(d.width / s) : d.width;
        const double h = useScale ? std::floor(d.height / s) : d.height;
        if (!r) {
            // The first display seeds the box; starting from zeros would stretch it to the origin
            // even when no display lies there.
            r = DisplayRect{d.x, d.y, d.x + w, d.y + h};
            continue;
        }
        r->left = std::min(r->left, d.x);
        r->top = std::min(r->top, d.y);
        r->right = std::max(r->right, d.x + w);
        r->bottom = std::max(r->bottom, d.y + h);
    }
    return r;
}

// Data with a known id replaces the kept entry in place, so the list holds the newest version
// without growing. Data without an id is always appended.
void CachedPeerData::addCursorData(const Json& data)
{
    const auto id = data.find("id");
    if (id != data.end()) {
        for (Json& kept : cursorDataList) {
            const auto keptId = kept.find("id");
            if (keptId != kept.end() && *keptId == *id) {
                kept = data;
                return;
            }
        }
    }
    cursorDataList.push_back(data);
}

QString CachedPeerData::toString() const
{
    Json perms = Json::object();
    for (const auto& [k, v] : permissions) {
        perms[k.toStdString()] = v;
    }
    Json cursors = Json::array();
    for (const Json& c : cursorDataList) {
        cursors.push_back(c);
    }
    // Each inner pair starts with a string, so nlohmann builds an object from the list, not an
    // array.
    const Json out{{"updatePrivacyMode", updatePrivacyMode},
                   {"peerInfo", peerInfo},
                   {"cursorDataList", cursors},
                   {"lastCursorId", lastCursorId},
                   {"permissions", perms},
                   {"secure", secure},
                   {"direct", direct},
                   {"streamType", streamType.toStdString()}};
    // Invalid UTF-8 is replaced in the output; the default handler would throw.
    return QString::fromStdString(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// All or nothing: a missing key or wrong type throws inside the try block, so a partly filled
// result is never returned.
std::optional<CachedPeerData> CachedPeerData::fromString(const QString& text)
{
    try {
        const Json doc = Json::parse(text.toStdString());
        // Checks the key first so the log names what is missing. The reference points into doc,
        // which outlives its uses here.
        const auto need = [&doc](const char* key) -> const Json& {
            if (!doc.is_object() || !doc.contains(key)) {
                throw std::runtime_error(std::string("missing \"") + key + "\"");
            }
            return doc.at(key);
        };
        const auto object = [&need](const char* key) -> const Json& {
            const Json& v = need(key);
            if (!v.is_object()) {
                throw std::runtime_error(std::string("\"") + key + "\" is no object");
            }
            return v;
        };
        CachedPeerData data;
        data.updatePrivacyMode = object("updatePrivacyMode");
        data.peerInfo = object("peerInfo");
        const Json& cursors = need("cursorDataList");
        if (!cursors.is_array()) {
            throw std::runtime_error("\"cursorDataList\" is no array");
        }
        for (const Json& c : cursors) {
            if (!c.is_object()) {
                throw std::runtime_error("an entry of \"cursorDataList\" is no object");
            }
            // Going through addCursorData merges repeated ids: the last entry wins and keeps the
            // first one's place.
            data.addCursorData(c);
        }
        data.lastCursorId = object("lastCursorId");
        for (const auto& [k, v] : object("permissions").items()) {
            if (!v.is_boolean()) {
                throw std::runtime_error("permission \"" + k + "\" is no boolean");
            }
            data.permissions[QString::fromStdString(k)] = v.get<bool>();
        }
        const Json& secure = need("secure");
        const Json& direct = need("direct");
        const Json& streamType = need("streamType");
        if (!secure.is_boolean() || !direct.is_boolean() || !streamType.is_string()) {
            throw std::runtime_error("\"secure\", \"direct\" or \"streamType\" has the wrong type");
        }
        data.secure = secure.get<bool>();
        data.direct = direct.get<bool>();
        data.streamType = QString::fromStdString(streamType.get<std::string>());
        return data;
    } catch (const std::exception& e) {
        qCWarning(lcSession).noquote() << QStringLiteral("Failed to parse CachedPeerData: ") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

// Goes through compact JSON text, as the Qt and nlohmann types share no direct conversion. With
// exceptions off, a parse failure would give a discarded value.
CachedPeerData::Json toJson(const QVariantMap& map)
{
    const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
    return CachedPeerData::Json::parse(text.toStdString(), nullptr, false);
}

QVariantMap toVariantMap(const CachedPeerData::Json& object)
{
    const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A value that is no object comes back as an empty map.
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().toVariantMap();
}

} // namespace app
