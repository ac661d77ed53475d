/*
 * Turns the typed arguments and answers of window calls into the QVariant that travels between
 * windows, and back. Each type has a toWire and a fromWire overload that must change together,
 * since the field order, key names and separators are agreed only between these two. Forms range
 * from plain text and comma lists to JSON text and variant maps. Some readers throw on malformed
 * input, others fall back to an absent or partial value; the helpers at the top and the argument
 * checks after them carry that difference.
 */
#include "models/shell/window_calls.h"

#include "models/shell/window_kind.h"
#include "models/base/log_categories.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <nlohmann/json.hpp>

#include <cmath>

namespace app::calls {
namespace {

using Json = nlohmann::ordered_json;

QString compact(const QJsonDocument& document)
{
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

// A whole number within a billion either way, as a window's numbers are.
bool isWholeNumber(const QJsonValue& v)
{
    // A number written as text is refused, and so is 3.5. The bound also keeps the later casts
    // from double to int within range.
    return v.isDouble() && v.toDouble() == std::floor(v.toDouble()) && std::abs(v.toDouble()) <= 1e9;
}

// The window kinds a moved tab may name: the main window's and the session
// windows'.
std::optional<WindowType> windowTypeNamed(const QString& name)
{
    const WindowKind* kind = kindNamed(name);
    if (!kind || (!kind->isSessionWindow() && kind->role != DesktopType::main)) {
        return std::nullopt;
    }
    return kind->type;
}

QString nameOfType(WindowType type)
{
    const WindowKind* kind = kindOf(type);
    return kind ? kind->name : QString();
}

// Strict reading of a rectangle: a missing object, a missing edge and an edge that is not a number
// all give no value. Compare rectFromEdges, which takes such an edge as 0.
std::optional<QRectF> edgesIn(const QJsonObject& object, const char* key)
{
    const QJsonObject r = object.value(QLatin1String(key)).toObject();
    const QJsonValue l = r.value(QStringLiteral("l")), t = r.value(QStringLiteral("t")),
                     right = r.value(QStringLiteral("r")), b = r.value(QStringLiteral("b"));
    if (!l.isDouble() || !t.isDouble() || !right.isDouble() || !b.isDouble()) {
        return std::nullopt;
    }
    return QRectF(QPointF(l.toDouble(), t.toDouble()), QPointF(right.toDouble(), b.toDouble()));
}

} // namespace

QString textArgument(const QVariant& wire)
{
    // Checks the exact type because toString would quietly turn a number into text and an invalid
    // variant into an empty one.
    if (wire.typeId() != QMetaType::QString) {
        throw BadCallArgument("the argument is not a text");
    }
    return wire.toString();
}

// Empty text, broken JSON and a JSON array are all refused, so callers can go straight to reading
// keys.
QJsonObject jsonArgument(const QVariant& wire)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(textArgument(wire).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        throw BadCallArgument("the argument is not a JSON object");
    }
    return doc.object();
}

QString requiredText(const QJsonObject& object, const char* key)
{
    // A missing key yields an undefined value, which fails the same test as a wrong type. An empty
    // text passes.
    const QJsonValue v = object.value(QLatin1String(key));
    if (!v.isString()) {
        throw BadCallArgument(std::string("\"") + key + "\" is not a text");
    }
    return v.toString();
}

bool requiredBool(const QJsonObject& object, const char* key)
{
    const QJsonValue v = object.value(QLatin1String(key));
    if (!v.isBool()) {
        throw BadCallArgument(std::string("\"") + key + "\" is not a boolean");
    }
    return v.toBool();
}

// A kind without a row gives an empty method name, which the caller has to expect.
QString newSessionCall(WindowType kind)
{
    const WindowKind* row = kindOf(kind);
    return row ? row->newSessionMethod : QString();
}

// Sends the two corners rather than a size: a rectangle at (10, 20) that is 30 wide and 40 high
// becomes l 10, t 20, r 40, b 60. rectFromEdges rebuilds it from the same corners.
QVariantMap edgesOf(const QRectF& r)
{
    return {{QStringLiteral("l"), r.left()},
            {QStringLiteral("t"), r.top()},
            {QStringLiteral("r"), r.right()},
            {QStringLiteral("b"), r.bottom()}};
}

QRectF rectFromEdges(const QVariantMap& m)
{
    return QRectF(QPointF(m.value(QStringLiteral("l")).toDouble(), m.value(QStringLiteral("t")).toDouble()),
                  QPointF(m.value(QStringLiteral("r")).toDouble(), m.value(QStringLiteral("b")).toDouble()));
}

// Both screen writers build their JSON from this map, so its key names must match the ones the
// screen readers look up.
QVariantMap screenToMap(const ScreenInfo& screen)
{
    return {{QStringLiteral("frame"), edgesOf(screen.frame)},
            {QStringLiteral("visibleFrame"), edgesOf(screen.visibleFrame)},
            {QStringLiteral("scaleFactor"), screen.scaleFactor}};
}

QVariant toWire(const None&)
{
    return {};
}

void fromWire(const QVariant&, None&) {}

// Sends a real, empty text, unlike None, which sends an invalid variant; a receiver that checks
// for a text can tell them apart.
QVariant toWire(const EmptyText&)
{
    return QString();
}

void fromWire(const QVariant&, EmptyText&) {}

QVariant toWire(const WindowId& value)
{
    return QVariantMap{{QStringLiteral("id"), value.id}};
}

void fromWire(const QVariant& wire, WindowId& value)
{
    bool ok = false;
    value.id = wire.toMap().value(QStringLiteral("id")).toLongLong(&ok);
    // Catches a missing map, a missing key and an id that is no number, so 0 isn't mistaken for a
    // window id that was sent.
    if (!ok) {
        throw BadCallArgument("no window id");
    }
}

QVariant toWire(const AskingWindow& value)
{
    return value.id ? QString::number(*value.id) : QString();
}

// The empty text written for no id fails the number conversion and so reads back as none. Other
// text that is no number is treated alike, without an error.
void fromWire(const QVariant& wire, AskingWindow& value)
{
    bool ok = false;
    const qint64 id = wire.toString().toLongLong(&ok);
    value.id = ok ? std::optional<qint64>(id) : std::nullopt;
}

QVariant toWire(const PeerId& value)
{
    return value.id;
}

void fromWire(const QVariant& wire, PeerId& value)
{
    value.id = textArgument(wire);
}

QVariant toWire(const PeerDisplay& value)
{
    Json o;
    o["id"] = value.peerId.toStdString();
    o["display"] = value.display;
    return QString::fromStdString(o.dump());
}

void fromWire(const QVariant& wire, PeerDisplay& value)
{
    const QJsonObject request = jsonArgument(wire);
    value.peerId = requiredText(request, "id");
    const QJsonValue display = request.value(QStringLiteral("display"));
    if (!isWholeNumber(display)) {
        throw BadCallArgument("\"display\" is not an integer");
    }
    // The cast is exact, since isWholeNumber has admitted only whole values up to a billion.
    value.display = static_cast<int>(display.toDouble());
}

// Four comma-separated fields in fixed order: window 3, peer "p", session "s" and no kind give
// "3,p,s,". The reader takes them by position, so absent values still need their commas.
QVariant toWire(const MovedTab& value)
{
    return (value.windowId ? QString::number(*value.windowId) : QString()) + QLatin1Char(',') + value.peerId +
           QLatin1Char(',') + value.sessionId + QLatin1Char(',') +
           (value.kind ? nameOfType(*value.kind) : QString());
}

// Doesn't throw: a bad window id or kind is logged and left empty while the other fields are still
// filled. Taking fields with value() gives an empty text for a position that isn't there, so a
// short text is read without an out-of-range access.
void fromWire(const QVariant& wire, MovedTab& value)
{
    const QString whole = wire.toString();
    const QStringList fields = whole.split(QLatin1Char(','));
    bool idOk = false;
    const qint64 windowId = fields.value(0).toLongLong(&idOk);
    value.windowId = idOk ? std::optional<qint64>(windowId) : std::nullopt;
    if (!idOk) {
        qCDebug(lcWindows).noquote() << QStringLiteral("Failed to parse window id '") + whole +
                                            QStringLiteral("': not an integer: '") + fields.value(0) +
                                            QLatin1Char('\'');
    }
    value.peerId = fields.value(1);
    value.sessionId = fields.value(2);
    value.kind = windowTypeNamed(fields.value(3));
    if (!value.kind) {
        qCDebug(lcWindows).noquote() << QStringLiteral("Failed to parse window type '") + whole +
                                            QStringLiteral("': no window type is named '") + fields.value(3) +
                                            QLatin1Char('\'');
    }
}

QVariant toWire(const MonitorSession& value)
{
    Json o;
    o["window_id"] = value.windowId;
    o["peer_id"] = value.peerId.toStdString();
    o["display"] = value.display;
    o["display_count"] = value.displayCount;
    o["window_type"] = value.windowType;
    // The key is left out when there is no rectangle, because the reader decides by the presence
    // of the key.
    if (value.screenRect) {
        o["screen_rect"] = Json{{"l", value.screenRect->left()},
                                {"t", value.screenRect->top()},
                                {"r", value.screenRect->right()},
                                {"b", value.screenRect->bottom()}};
    }
    return QString::fromStdString(o.dump());
}

void fromWire(const QVariant& wire, MonitorSession& value)
{
    const QString whole = wire.toString();
    // Parse errors, missing keys and wrong types all derive from this one exception base, so a
    // single catch turns them into the error type the other argument readers throw.
    try {
        const nlohmann::json j = nlohmann::json::parse(whole.toStdString());
        value.windowId = j.at("window_id").get<qint64>();
        value.peerId = QString::fromStdString(j.at("peer_id").get<std::string>());
        value.display = j.at("display").get<int>();
        value.displayCount = j.at("display_count").get<int>();
        value.windowType = j.at("window_type").get<int>();
    } catch (const nlohmann::json::exception& e) {
        throw BadCallArgument(e.what());
    }
    // The text is parsed a second time with Qt to obtain the map that rectFromEdges takes; the
    // required fields have been checked by then.
    const QVariantMap asMap = QJsonDocument::fromJson(whole.toUtf8()).object().toVariantMap();
    value.screenRect = asMap.contains(QStringLiteral("screen_rect"))
                           ? std::optional<QRectF>(rectFromEdges(asMap.value(QStringLiteral("screen_rect")).toMap()))
                           : std::nullopt;
}

QVariant toWire(const SessionRequest& value)
{
    // The text, if present, wins over the fields. A request that was received is thus passed on
    // exactly as it came, and changing only its fields has no effect on what is sent until the
    // text is cleared.
    return value.text.isEmpty() ? compact(QJsonDocument(value.fields)) : value.text;
}

// Checks that the text is a JSON object with a text "id", then keeps the parsed fields and the
// original wording side by side.
void fromWire(const QVariant& wire, SessionRequest& value)
{
    value.fields = jsonArgument(wire);
    value.peerId = requiredText(value.fields, "id");
    value.text = wire.toString();
}

QVariant toWire(const CachedSessionAsk& value)
{
    return compact(QJsonDocument(QJsonObject{{QStringLiteral("id"), value.peerId}, {QStringLiteral("close"), value.close}}));
}

void fromWire(const QVariant& wire, CachedSessionAsk& value)
{
    const QJsonObject request = jsonArgument(wire);
    value.peerId = requiredText(request, "id");
    value.close = requiredBool(request, "close");
}

QVariant toWire(const Fullscreen& value)
{
    return value.on ? QStringLiteral("true") : QStringLiteral("false");
}

void fromWire(const QVariant& wire, Fullscreen& value)
{
    // Only the exact text "true" switches on; other texts mean off, while an argument that is not
    // a text throws.
    value.on = textArgument(wire) == QLatin1String("true");
}

QVariant toWire(const KeptTerminals& value)
{
    QJsonArray ids;
    // An absent list is sent as an empty array, so the receiver sees an empty list and not an
    // absent one.
    for (qint64 id : value.ids.value_or(QList<qint64>())) {
        ids.append(id);
    }
    return compact(QJsonDocument(QJsonObject{{QStringLiteral("persistent_sessions"), ids}}));
}

// Tells two cases apart: text that is no JSON object leaves the ids absent and logs a warning,
// while an object without the key gives an empty list. Entries that are not whole numbers are
// skipped one by one, so [1, "2", 3.5, 4] yields 1 and 4.
void fromWire(const QVariant& wire, KeptTerminals& value)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(wire.toString().toUtf8(), &error);
    if (!doc.isObject()) {
        qCWarning(lcWindows).noquote() << QStringLiteral("Error parsing JSON arguments in _restoreSessions: ") +
                                              (error.error != QJsonParseError::NoError ? error.errorString()
                                                                                       : QStringLiteral("not an object"));
        value.ids = std::nullopt;
        return;
    }
    QList<qint64> ids;
    for (const QJsonValue& v : doc.object().value(QStringLiteral("persistent_sessions")).toArray()) {
        if (isWholeNumber(v)) {
            ids << static_cast<qint64>(v.toDouble());
        }
    }
    value.ids = ids;
}

QVariant toWire(const ConnectRequest& value)
{
    return connectCallMap(value);
}

void fromWire(const QVariant& wire, ConnectRequest& value)
{
    value = connectRequestFromCallMap(wire.toMap());
}

QVariant toWire(bool value)
{
    return QVariant(value);
}

void fromWire(const QVariant& wire, bool& value)
{
    // Only a true boolean is a yes: a window that cannot tell answers nothing.
    value = wire.metaType().id() == QMetaType::Bool && wire.toBool();
}

QVariant toWire(const std::optional<QString>& value)
{
    // Absence travels as an invalid variant, so that an empty text remains a value of its own.
    return value ? QVariant(*value) : QVariant();
}

void fromWire(const QVariant& wire, std::optional<QString>& value)
{
    value = wire.isValid() && !wire.isNull() ? std::optional<QString>(wire.toString()) : std::nullopt;
}

QVariant toWire(const QStringList& value)
{
    return value.join(QLatin1Char(','));
}

void fromWire(const QVariant& wire, QStringList& value)
{
    // Skipping empty parts makes an empty list survive the trip, as splitting "" would otherwise
    // give one empty entry. It also means that "a,,b" reads as two entries.
    value = wire.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QVariant toWire(const std::optional<QStringList>& value)
{
    // A JSON array is used instead of a comma list so that entries may contain commas themselves.
    return value ? QVariant(compact(QJsonDocument(QJsonArray::fromStringList(*value)))) : QVariant();
}

// Reads an answer rather than an argument, hence the different exception type. An invalid variant
// becomes empty text, which is no array, so an absent list throws here too. The value is assigned
// only after all entries have passed, so a failure leaves it as it was.
void fromWire(const QVariant& wire, std::optional<QStringList>& value)
{
    const QJsonDocument list = QJsonDocument::fromJson(wire.toString().toUtf8());
    if (!list.isArray()) {
        throw std::runtime_error("remote_window_coords: the main window's answer is no list");
    }
    QStringList texts;
    for (const QJsonValue& one : list.array()) {
        if (!one.isString()) {
            throw std::runtime_error("remote_window_coords: a window's coordinates are no text");
        }
        texts << one.toString();
    }
    value = texts;
}

// Entries are joined by semicolons and each holds key and session: "k1,s1;k2,s2". An empty list
// gives an empty text, which the reader turns back into no entries.
QVariant toWire(const QList<TabSession>& value)
{
    QStringList entries;
    for (const TabSession& tab : value) {
        entries << tab.key + QLatin1Char(',') + tab.sessionId;
    }
    return entries.join(QLatin1Char(';'));
}

void fromWire(const QVariant& wire, QList<TabSession>& value)
{
    value.clear();
    for (const QString& entry : wire.toString().split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Only the first comma separates, so "k,s,x" gives key "k" and session "s,x". An entry
        // without a comma is all key, with an empty session.
        const qsizetype comma = entry.indexOf(QLatin1Char(','));
        value.append(comma < 0 ? TabSession{entry, QString()} : TabSession{entry.left(comma), entry.mid(comma + 1)});
    }
}

QVariant toWire(const std::optional<ScreenInfo>& value)
{
    return value ? compact(QJsonDocument(QJsonObject::fromVariantMap(screenToMap(*value)))) : QString();
}

// All or nothing: if either rectangle lacks an edge or the scale is not a number, no screen is
// returned. The empty text sent for no screen ends at the object check.
void fromWire(const QVariant& wire, std::optional<ScreenInfo>& value)
{
    value.reset();
    const QJsonDocument doc = QJsonDocument::fromJson(wire.toString().toUtf8());
    if (!doc.isObject()) {
        return;
    }
    const QJsonObject o = doc.object();
    const std::optional<QRectF> frame = edgesIn(o, "frame");
    const std::optional<QRectF> visible = edgesIn(o, "visibleFrame");
    const QJsonValue scale = o.value(QStringLiteral("scaleFactor"));
    if (frame && visible && scale.isDouble()) {
        value = ScreenInfo{*frame, *visible, scale.toDouble()};
    }
}

QVariant toWire(const QList<ScreenInfo>& value)
{
    QJsonArray list;
    for (const ScreenInfo& screen : value) {
        list.append(QJsonObject::fromVariantMap(screenToMap(screen)));
    }
    return compact(QJsonDocument(list));
}

// More lenient than the single-screen reader: only the frame object is required. A missing visible
// frame becomes an empty rectangle at the origin, and a missing scale becomes 1.0.
void fromWire(const QVariant& wire, QList<ScreenInfo>& value)
{
    value.clear();
    const QJsonDocument list = QJsonDocument::fromJson(wire.toString().toUtf8());
    if (!list.isArray()) {
        qCDebug(lcWindows).noquote() << QStringLiteral("Failed to parse screenList: not a list: ") + wire.toString();
        return;
    }
    // What was read before a screen without a frame is kept.
    for (const QJsonValue& screen : list.array()) {
        const QJsonObject o = screen.toObject();
        const QJsonValue frame = o.value(QStringLiteral("frame"));
        if (!frame.isObject()) {
            qCDebug(lcWindows).noquote() << QStringLiteral("Failed to parse screenList: a screen without a frame");
            // Ends the whole loop, not just this entry: of a good, a frameless and another good
            // screen, only the first is returned.
            break;
        }
        const QJsonValue scale = o.value(QStringLiteral("scaleFactor"));
        value.append(ScreenInfo{rectFromEdges(frame.toObject().toVariantMap()),
                                rectFromEdges(o.value(QStringLiteral("visibleFrame")).toObject().toVariantMap()),
                                scale.isDouble() ? scale.toDouble() : 1.0});
    }
}

} // namespace app::calls
