/*
 * Copies the core's tagged wire objects into values the user interface can keep, and renders such
 * values as text. Conversion switches on the kind tag, reads the member of the payload that goes
 * with it and recurses into lists. The factory functions build values directly, without a wire
 * object. The kind decides which field of a value counts; the others keep their defaults.
 */
#include "bridge/wire_value.h"

#include <QStringList>

namespace bridge {

WireValue WireValue::fromWire(const PelloraWireObject& o)
{
    WireValue v;
    switch (o.kind) {
    case PelloraWireKind_Bool:
        v.kind = Kind::Bool;
        v.boolean = o.value.as_bool;
        break;
    case PelloraWireKind_Int64:
        v.kind = Kind::Int;
        v.integer = o.value.as_int64;
        break;
    case PelloraWireKind_Double:
        v.kind = Kind::Double;
        v.real = o.value.as_double;
        break;
    case PelloraWireKind_String:
        v.kind = Kind::Text;
        // Decoded by the given length, so the bytes need no terminating zero, and copied, so the
        // text outlives the wire object.
        v.text = QString::fromUtf8(o.value.as_string.ptr, static_cast<qsizetype>(o.value.as_string.length));
        break;
    case PelloraWireKind_Int32Array:
        v.kind = Kind::Int32Array;
        // Pointer and length form a half-open range whose elements are copied; a length of 0 gives
        // an empty list.
        v.ints = QList<qint32>(o.value.as_int32_array.ptr, o.value.as_int32_array.ptr + o.value.as_int32_array.length);
        break;
    case PelloraWireKind_List:
        v.kind = Kind::List;
        v.list.reserve(static_cast<size_t>(o.value.as_list.length));
        for (int64_t i = 0; i < o.value.as_list.length; ++i) {
            const PelloraWireObject* item = o.value.as_list.items[i];
            // A null item becomes a Null value and is not dropped, so the other items keep their
            // positions.
            v.list.push_back(item ? fromWire(*item) : WireValue{});
        }
        break;
    // A kind without a case yields the Null value v started as.
    default:
        break;
    }
    return v;
}

WireValue WireValue::ofInt(qint64 i)
{
    WireValue v;
    v.kind = Kind::Int;
    v.integer = i;
    return v;
}

WireValue WireValue::ofText(const QString& t)
{
    WireValue v;
    v.kind = Kind::Text;
    v.text = t;
    return v;
}

WireValue WireValue::ofList(std::vector<WireValue> items)
{
    WireValue v;
    v.kind = Kind::List;
    v.list = std::move(items);
    return v;
}

QString WireValue::toString() const
{
    switch (kind) {
    case Kind::Null:
        return QStringLiteral("null");
    case Kind::Bool:
        return boolean ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Int:
        return QString::number(integer);
    case Kind::Double:
        return QString::number(real);
    case Kind::Text:
        return text;
    case Kind::Int32Array: {
        QStringList parts;
        for (qint32 i : ints) {
            parts << QString::number(i);
        }
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Kind::List: {
        QStringList parts;
        for (const WireValue& item : list) {
            // Nested lists come back here, so 0 beside a list of 1 and 2 reads "[0, [1, 2]]".
            parts << item.toString();
        }
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    }
    return {};
}

} // namespace bridge
