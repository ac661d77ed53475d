/*
 * Turns the loosely typed values of core replies into the C++ types that the API functions return.
 * Each strict decoder checks the kind before it reads the matching field, and a wrong kind ends in
 * a DecodeError that shows the value received. The optional variants peel off null first and pass
 * the rest to the same strict checks, while the narrower and unsigned integers go through
 * decodeI64.
 */
#include "bridge/decoders.h"

#include "bridge/bridge_errors.h"
#include "bridge/wire_value.h"

#include <QHashFunctions>

namespace bridge {
namespace {

// Never returns, so a decoder can read its field right after the check without an else branch.
[[noreturn]] void mismatch(const char* wanted, const WireValue& v)
{
    throw DecodeError(QStringLiteral("expected %1, got %2").arg(QLatin1String(wanted), v.toString()));
}

} // namespace

QString decodeText(const WireValue& v)
{
    if (v.kind != WireValue::Kind::Text) {
        mismatch("a text", v);
    }
    return v.text;
}

std::optional<QString> decodeOptText(const WireValue& v)
{
    if (v.kind == WireValue::Kind::Null) {
        return std::nullopt;
    }
    return decodeText(v);
}

bool decodeBool(const WireValue& v)
{
    if (v.kind != WireValue::Kind::Bool) {
        mismatch("a bool", v);
    }
    return v.boolean;
}

std::optional<bool> decodeOptBool(const WireValue& v)
{
    if (v.kind == WireValue::Kind::Null) {
        return std::nullopt;
    }
    return decodeBool(v);
}

qint64 decodeI64(const WireValue& v)
{
    if (v.kind != WireValue::Kind::Int) {
        mismatch("an integer", v);
    }
    return v.integer;
}

qint32 decodeI32(const WireValue& v)
{
    return static_cast<qint32>(decodeI64(v));
}

std::optional<qint32> decodeOptI32(const WireValue& v)
{
    if (v.kind == WireValue::Kind::Null) {
        return std::nullopt;
    }
    return decodeI32(v);
}

quint64 decodeUsize(const WireValue& v)
{
    // The wire integer is signed, so the upper half of the unsigned range arrives negative. The
    // cast brings it back modulo 2^64: -1 becomes 18446744073709551615.
    return static_cast<quint64>(decodeI64(v));
}

double decodeF64(const WireValue& v)
{
    // A whole number may arrive as an integer, so it is accepted here too; beyond 2^53 the
    // conversion rounds to the nearest double.
    if (v.kind == WireValue::Kind::Int) {
        return static_cast<double>(v.integer);
    }
    if (v.kind != WireValue::Kind::Double) {
        mismatch("a double", v);
    }
    return v.real;
}

QStringList decodeTextList(const WireValue& v)
{
    if (v.kind != WireValue::Kind::List) {
        mismatch("a list of texts", v);
    }
    QStringList out;
    out.reserve(static_cast<qsizetype>(v.list.size()));
    for (const WireValue& item : v.list) {
        // One item that is not a text throws and discards the whole list; no partial list is
        // returned. An empty list is valid and gives an empty result.
        out << decodeText(item);
    }
    return out;
}

std::optional<QList<qint32>> decodeOptI32List(const WireValue& v)
{
    // Null and an empty array stay distinct: null gives nullopt, an empty array gives a list with
    // no items.
    if (v.kind == WireValue::Kind::Null) {
        return std::nullopt;
    }
    if (v.kind != WireValue::Kind::Int32Array) {
        mismatch("an int32 array", v);
    }
    return v.ints;
}

void decodeVoid(const WireValue& v)
{
    if (v.kind != WireValue::Kind::Null) {
        mismatch("null", v);
    }
}

EventToUI decodeEventToUI(const WireValue& v)
{
    // The empty check must come before list[0] is read as the tag below.
    if (v.kind != WireValue::Kind::List || v.list.empty()) {
        mismatch("an EventToUI list", v);
    }
    const qint64 tag = decodeI64(v.list[0]);
    // Bounds are checked per field as a case asks for it, so surplus items are ignored. [2, 0,
    // true] becomes a texture event for display 0 with field1 true, while [2, 0] throws for the
    // missing field.
    auto field = [&](size_t i) -> const WireValue& {
        if (i >= v.list.size()) {
            throw DecodeError(QStringLiteral("EventToUI: missing field"));
        }
        return v.list[i];
    };
    switch (tag) {
    case 0:
        return EventToUI_Event{decodeText(field(1))};
    case 1:
        return EventToUI_Rgba{decodeI64(field(1))};
    case 2:
        return EventToUI_Texture{decodeI64(field(1)), decodeBool(field(2))};
    default:
        throw DecodeError(QStringLiteral("unreachable"));
    }
}

QString toString(const EventToUI& event)
{
    if (const auto* e = std::get_if<EventToUI_Event>(&event)) {
        return QStringLiteral("EventToUI.event(field0: %1)").arg(e->field0);
    }
    if (const auto* r = std::get_if<EventToUI_Rgba>(&event)) {
        return QStringLiteral("EventToUI.rgba(field0: %1)").arg(r->field0);
    }
    const auto& t = std::get<EventToUI_Texture>(event);
    return QStringLiteral("EventToUI.texture(field0: %1, field1: %2)")
        .arg(t.field0)
        .arg(t.field1 ? QStringLiteral("true") : QStringLiteral("false"));
}

size_t qHash(const EventToUI& event, size_t seed)
{
    // The alternative's index is mixed in first, so an Rgba and a Texture with the same field0
    // start from different seeds. A field added to an event's comparison may be added here, but a
    // field left out of the comparison must stay out.
    seed = ::qHash(static_cast<int>(event.index()), seed);
    if (const auto* e = std::get_if<EventToUI_Event>(&event)) {
        return ::qHash(e->field0, seed);
    }
    if (const auto* r = std::get_if<EventToUI_Rgba>(&event)) {
        return ::qHash(r->field0, seed);
    }
    const auto& t = std::get<EventToUI_Texture>(event);
    return ::qHash(t.field1, ::qHash(t.field0, seed));
}

} // namespace bridge
