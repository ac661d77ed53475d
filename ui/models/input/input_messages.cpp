/*
 * Builds the JSON texts that carry pointer and button input, and writes and reads the coordinates
 * one window passes to another. Mouse, button, move and touch-scroll messages follow one path:
 * textMembers lays down the members in order, modify adds the held modifiers and text serialises
 * the result. Wheel and trackpad messages come from a fixed template instead. RemoteWindowCoords
 * makes a round trip, from ofSession's snapshot through toJson to fromJson, whose helpers throw on
 * the first value that does not read.
 */
#include "models/input/input_messages.h"

#include "models/session/cursor_model.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <utility>

namespace app {
namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& s)
{
    return s.toStdString();
}

QString text(const Json& json)
{
    return QString::fromStdString(json.dump());
}

// An object of text members in the given order. Built member by member: the
// initializer-list form copies every value once more, and these messages go
// out at the pointer's rate.
template <class... Values>
Json textMembers(std::pair<const char*, Values>... members)
{
    Json m(Json::value_t::object);
    // ordered_json keeps its object as a vector of pairs, so emplace_back appends without looking
    // for an equal key; the names passed in must differ. The four extra places are for what modify
    // may add.
    auto& object = *m.get_ptr<Json::object_t*>();
    object.reserve(sizeof...(members) + 4);
    (object.emplace_back(members.first, std::move(members.second)), ...);
    return m;
}

void modify(Json& message, const Modifiers& held)
{
    // A modifier that is not held gets no member at all, never "false".
    if (held.ctrl) {
        message["ctrl"] = "true";
    }
    if (held.shift) {
        message["shift"] = "true";
    }
    if (held.alt) {
        message["alt"] = "true";
    }
    if (held.command) {
        message["command"] = "true";
    }
}

QString fixedForm(const char* type, int x, int y)
{
    // The type goes in without JSON escaping, so it must be plain text. Type "wheel" with 0 and -1
    // gives {"type": "wheel", "x": "0", "y": "-1"}, with the numbers as strings.
    return QStringLiteral("{\"type\": \"%1\", \"x\": \"%2\", \"y\": \"%3\"}")
        .arg(QLatin1String(type))
        .arg(x)
        .arg(y);
}

Json rectJson(const QRectF& r)
{
    return {{"l", r.left()}, {"t", r.top()}, {"w", r.width()}, {"h", r.height()}};
}

// The fallback stands in for a missing key only; a key with a value of another type throws either
// way.
double number(const Json& object, const char* key, std::optional<double> fallback = std::nullopt)
{
    const auto it = object.find(key);
    if (it == object.end()) {
        if (fallback) {
            return *fallback;
        }
        throw std::runtime_error(std::string("missing \"") + key + "\"");
    }
    // 1.0 is accepted and 1 is not, since the parser stores a number without fraction or exponent
    // as an integer.
    if (!it->is_number_float()) {
        throw std::runtime_error(std::string("\"") + key + "\" is no floating-point number");
    }
    return it->get<double>();
}

// The reference points into the given object, which must outlive it.
const Json& member(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_object()) {
        throw std::runtime_error(std::string("missing object \"") + key + "\"");
    }
    return *it;
}

QRectF readRect(const Json& object, const char* key)
{
    const Json& r = member(object, key);
    return QRectF(number(r, "l"), number(r, "t"), number(r, "w"), number(r, "h"));
}

} // namespace

QString buttonName(int bits)
{
    switch (bits) {
    case 1:
        return QStringLiteral("left");
    case 2:
        return QStringLiteral("right");
    case 4:
        return QStringLiteral("wheel");
    case 8:
        return QStringLiteral("back");
    case 16:
        return QStringLiteral("forward");
    // Several bits at once, such as 3 for left and right, also end here and give an empty name.
    default:
        return QString();
    }
}

QString mouseButtonName(MouseButtons button)
{
    switch (button) {
    case MouseButtons::left:
        return QStringLiteral("left");
    case MouseButtons::right:
        return QStringLiteral("right");
    case MouseButtons::wheel:
        return QStringLiteral("wheel");
    case MouseButtons::back:
        return QStringLiteral("back");
    }
    return QString();
}

QString mouseMessage(const QString& buttons, const QString& type, const QString& x, const QString& y,
                     const Modifiers& held)
{
    Json m = textMembers(std::pair("buttons", utf8(buttons)), std::pair("type", utf8(type)), std::pair("x", utf8(x)),
                         std::pair("y", utf8(y)));
    modify(m, held);
    return text(m);
}

QString buttonMessage(const QString& type, MouseButtons button, const Modifiers& held)
{
    Json m = textMembers(std::pair("type", utf8(type)), std::pair("buttons", utf8(mouseButtonName(button))));
    modify(m, held);
    return text(m);
}

QString moveMessage(int x, int y, const Modifiers& held)
{
    Json m = textMembers(std::pair("x", std::to_string(x)), std::pair("y", std::to_string(y)));
    modify(m, held);
    return text(m);
}

QString touchScrollMessage(const QString& peerId, int steps, const Modifiers& held)
{
    Json m = textMembers(std::pair("id", utf8(peerId)), std::pair("type", std::string("wheel")),
                         std::pair("y", std::to_string(steps)));
    modify(m, held);
    return text(m);
}

QString wheelMessage(int x, int y)
{
    return fixedForm("wheel", x, y);
}

QString trackpadMessage(int x, int y)
{
    return fixedForm("trackpad", x, y);
}

QString scaleMessage(int value)
{
    return text(Json{{"k", "touch"}, {"v", {{"t", "scale"}, {"v", value}}}});
}

QString panMessage(const QString& type, int x, int y, const Modifiers& held)
{
    // The modifiers are added beside "k" and "v", not inside the nested value. Here x and y are
    // JSON numbers, unlike the strings of moveMessage.
    Json m{{"k", "touch"}, {"v", {{"t", utf8(type)}, {"v", {{"x", x}, {"y", y}}}}}};
    modify(m, held);
    return text(m);
}

CanvasCoords CanvasCoords::fromCanvasModel(const CanvasModel& canvas)
{
    // Filled by position, so this order has to follow the fields of CanvasCoords.
    return {canvas.x(),       canvas.y(),           canvas.scale(), canvas.scrollX(),
            canvas.scrollY(), canvas.scrollStyle(), canvas.size()};
}

CursorCoords CursorCoords::fromCursorModel(const CursorModel& cursor)
{
    return {cursor.offset()};
}

std::optional<RemoteWindowCoords> RemoteWindowCoords::ofSession(FFI& session, const QRectF& windowRect)
{
    const std::optional<DisplayRect>& rect = session.ffiModel().rect();
    if (!rect) {
        return std::nullopt;
    }
    // This must come before the cursor is read below, or the snapshot would carry the offset of
    // its earlier position. A session without a rect has returned already and keeps its cursor
    // where it was.
    session.cursorModel().moveLocal(0, 0);
    RemoteWindowCoords r;
    r.windowRect = windowRect;
    r.canvas = CanvasCoords::fromCanvasModel(session.canvasModel());
    r.cursor = CursorCoords::fromCursorModel(session.cursorModel());
    r.remoteRect = QRectF(rect->left, rect->top, rect->width(), rect->height());
    return r;
}

QString RemoteWindowCoords::toJson() const
{
    // Numbers always as doubles, so a whole value still has its fraction.
    const Json json{
        {"canvas",
         {{"x", canvas.x},
          {"y", canvas.y},
          {"scale", canvas.scale},
          {"scrollX", canvas.scrollX},
          {"scrollY", canvas.scrollY},
          {"scrollStyle", utf8(scrollStyleText(canvas.scrollStyle))},
          {"size", {{"w", canvas.size.width()}, {"h", canvas.size.height()}}}}},
        {"cursor", {{"offset_x", cursor.offset.x()}, {"offset_y", cursor.offset.y()}}},
        {"windowRect", rectJson(windowRect)},
        {"remoteRect", rectJson(remoteRect)}};
    return text(json);
}

RemoteWindowCoords RemoteWindowCoords::fromJson(const QString& text)
{
    // With exceptions turned off a syntax error yields a discarded value, which is no object, so
    // bad text ends in the same runtime_error as a JSON array would.
    const Json json = Json::parse(text.toStdString(), nullptr, false);
    if (!json.is_object()) {
        throw std::runtime_error("remote window coordinates are no JSON object");
    }
    RemoteWindowCoords r;
    const Json& c = member(json, "canvas");
    // Absent canvas numbers take the defaults of CanvasCoords; one that is present as an integer
    // still throws.
    r.canvas.x = number(c, "x", 0);
    r.canvas.y = number(c, "y", 0);
    r.canvas.scale = number(c, "scale", 1);
    r.canvas.scrollX = number(c, "scrollX", 0);
    r.canvas.scrollY = number(c, "scrollY", 0);
    const auto style = c.find("scrollStyle");
    // A missing style counts as scrollauto; any other string, and a value that is no string,
    // counts as scrollbar.
    r.canvas.scrollStyle = style == c.end() || (style->is_string() && style->get<std::string>() == "scrollauto")
                               ? ScrollStyle::scrollauto
                               : ScrollStyle::scrollbar;
    if (const auto size = c.find("size"); size != c.end()) {
        if (!size->is_object()) {
            throw std::runtime_error("\"size\" is no object");
        }
        r.canvas.size = QSizeF(number(*size, "w"), number(*size, "h"));
    }
    const Json& cursor = member(json, "cursor");
    // From here on nothing has a fallback: a missing key rejects the record.
    r.cursor.offset = QPointF(number(cursor, "offset_x"), number(cursor, "offset_y"));
    r.windowRect = readRect(json, "windowRect");
    r.remoteRect = readRect(json, "remoteRect");
    return r;
}

} // namespace app
