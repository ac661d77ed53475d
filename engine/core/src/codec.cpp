/*
 * Turns QVariant trees, method calls and replies into byte strings and back. The writing functions
 * append to one growing byte array, and Reader walks the same layout from front to back, so a
 * change to write needs its twin in Reader::value. The public decoders build on Reader and answer
 * nullopt unless the input was well formed and used up to its last byte. Numbers are copied in the
 * machine's own byte order, so both ends must share it.
 */
#include "engine/codec.h"

#include <QMetaType>
#include <QVariantList>
#include <QVariantMap>

#include <cstring>

namespace engine {

MethodReply MethodReply::success(QVariant value)
{
    MethodReply r;
    r.kind = Kind::Success;
    r.value = std::move(value);
    return r;
}

MethodReply MethodReply::error(QString code, QString message, QVariant details)
{
    MethodReply r;
    r.kind = Kind::Error;
    r.code = std::move(code);
    r.message = std::move(message);
    r.details = std::move(details);
    return r;
}

// Relies on a default-constructed MethodReply having the kind NotImplemented.
MethodReply MethodReply::notImplemented()
{
    return {};
}

namespace codec {
namespace {

// The byte in front of a value, telling what follows it: nothing for Null, True and False, eight
// bytes for Int and Double, a size and that many bytes for Text and Bytes, a count and the entries
// for List and Map. These numbers are the format itself, so changing one breaks reading of bytes
// written before.
enum Tag : char {
    Null = 0,
    True = 1,
    False = 2,
    Int = 3,
    Double = 4,
    Text = 5,
    Bytes = 6,
    List = 7,
    Map = 8,
};

// Bounds the recursion in Reader::value, so that nested input cannot exhaust the stack. The
// outermost value has depth 0 and depth 64 still passes.
constexpr int kMaxDepth = 64;

// Sizes and counts take four bytes; on a little-endian machine 3 becomes 03 00 00 00.
void putSize(QByteArray& out, qsizetype size)
{
    const auto n = static_cast<quint32>(size);
    char b[4];
    std::memcpy(b, &n, 4);
    out.append(b, 4);
}

void putBlob(QByteArray& out, const QByteArray& blob)
{
    putSize(out, blob.size());
    out.append(blob);
}

// Appends one tagged value, calling itself for the entries of lists and maps.
void write(QByteArray& out, const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        out.append(Null);
        return;
    case QMetaType::Bool:
        out.append(v.toBool() ? True : False);
        return;
    // The integer widths share one signed 64-bit form, so the exact type is lost: an int 7 takes
    // nine bytes with its tag and is read back as a qint64.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        out.append(Int);
        const qint64 n = v.toLongLong();
        char b[8];
        std::memcpy(b, &n, 8);
        out.append(b, 8);
        return;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        out.append(Double);
        const double d = v.toDouble();
        char b[8];
        std::memcpy(b, &d, 8);
        out.append(b, 8);
        return;
    }
    case QMetaType::QString:
        out.append(Text);
        putBlob(out, v.toString().toUtf8());
        return;
    case QMetaType::QByteArray:
        out.append(Bytes);
        putBlob(out, v.toByteArray());
        return;
    // A string list becomes a List of Text values and is read back as a QVariantList.
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = v.toList();
        out.append(List);
        putSize(out, list.size());
        for (const QVariant& item : list) {
            write(out, item);
        }
        return;
    }
    // A hash is turned into a map first, so its entries go out in key order and it is read back as
    // a QVariantMap.
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        const QVariantMap map = v.toMap();
        out.append(Map);
        putSize(out, map.size());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            putBlob(out, it.key().toUtf8());
            write(out, it.value());
        }
        return;
    }
    default:
        // Anything else travels as its text form, or as null when it has none.
        if (v.canConvert<QString>()) {
            out.append(Text);
            putBlob(out, v.toString().toUtf8());
        } else {
            out.append(Null);
        }
        return;
    }
}

// A cursor over bytes it does not own, which must outlive it. Reads check what is left before they
// move and answer false when it is too little. A failed read may already have consumed a part,
// such as the size of a blob, so callers give up instead of trying again.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : data_(bytes.constData()), left_(bytes.size()) {}

    bool atEnd() const { return left_ == 0; }

    bool byte(char& c)
    {
        if (left_ < 1) {
            return false;
        }
        c = *data_;
        advance(1);
        return true;
    }

    // Copied with memcpy because a number can start at an odd address in the buffer.
    template <typename T> bool raw(T& value)
    {
        if (left_ < static_cast<qsizetype>(sizeof(T))) {
            return false;
        }
        std::memcpy(&value, data_, sizeof(T));
        advance(sizeof(T));
        return true;
    }

    bool size(qsizetype& n)
    {
        quint32 v = 0;
        if (!raw(v)) {
            return false;
        }
        n = static_cast<qsizetype>(v);
        return true;
    }

    bool blob(QByteArray& out)
    {
        qsizetype n = 0;
        // The claimed size is compared with what is left before a byte is copied.
        if (!size(n) || n > left_) {
            return false;
        }
        out = QByteArray(data_, n);
        advance(n);
        return true;
    }

    // Reads one tagged value. `out` is set only after the whole value was read, so a list that
    // breaks off halfway leaves it as it was.
    bool value(QVariant& out, int depth)
    {
        if (depth > kMaxDepth) {
            return false;
        }
        char tag = 0;
        if (!byte(tag)) {
            return false;
        }
        switch (tag) {
        case Null:
            out = QVariant();
            return true;
        case True:
            out = true;
            return true;
        case False:
            out = false;
            return true;
        case Int: {
            qint64 n = 0;
            if (!raw(n)) {
                return false;
            }
            out = n;
            return true;
        }
        case Double: {
            double d = 0;
            if (!raw(d)) {
                return false;
            }
            out = d;
            return true;
        }
        case Text: {
            QByteArray b;
            if (!blob(b)) {
                return false;
            }
            out = QString::fromUtf8(b);
            return true;
        }
        case Bytes: {
            QByteArray b;
            if (!blob(b)) {
                return false;
            }
            out = b;
            return true;
        }
        case List: {
            qsizetype n = 0;
            // Every element takes at least one byte, which bounds the reservation.
            if (!size(n) || n > left_) {
                return false;
            }
            QVariantList list;
            list.reserve(n);
            for (qsizetype i = 0; i < n; ++i) {
                QVariant item;
                if (!value(item, depth + 1)) {
                    return false;
                }
                list.append(item);
            }
            out = list;
            return true;
        }
        case Map: {
            qsizetype n = 0;
            // An entry takes at least five bytes, four for the key's size and one for the tag, so
            // this check only turns away absurd counts early; the reads in the loop catch the
            // rest.
            if (!size(n) || n > left_) {
                return false;
            }
            QVariantMap map;
            for (qsizetype i = 0; i < n; ++i) {
                QByteArray key;
                QVariant item;
                if (!blob(key) || !value(item, depth + 1)) {
                    return false;
                }
                // When a key comes twice, the later value replaces the earlier.
                map.insert(QString::fromUtf8(key), item);
            }
            out = map;
            return true;
        }
        // The length of an unknown value cannot be told, so it cannot be skipped and the whole
        // input fails.
        default:
            return false;
        }
    }

private:
    void advance(qsizetype n)
    {
        data_ += n;
        left_ -= n;
    }

    const char* data_;
    qsizetype left_;
};

// The first byte of a reply that is not empty. NotImplemented has no entry here because it travels
// as no bytes at all.
enum Envelope : char { Success = 0, Failure = 1 };

} // namespace

QByteArray encodeValue(const QVariant& value)
{
    QByteArray out;
    write(out, value);
    return out;
}

std::optional<QVariant> decodeValue(const QByteArray& bytes)
{
    Reader r(bytes);
    QVariant v;
    if (!r.value(v, 0) || !r.atEnd()) {
        return std::nullopt;
    }
    return v;
}

// The name goes first, without a tag, then the arguments as a tagged value: method "m" without
// arguments takes six bytes, four for the size, one for the name and one for Null.
QByteArray encodeCall(const MethodCall& call)
{
    QByteArray out;
    putBlob(out, call.method.toUtf8());
    write(out, call.arguments);
    return out;
}

std::optional<MethodCall> decodeCall(const QByteArray& bytes)
{
    Reader r(bytes);
    QByteArray name;
    MethodCall call;
    if (!r.blob(name) || !r.value(call.arguments, 0) || !r.atEnd()) {
        return std::nullopt;
    }
    call.method = QString::fromUtf8(name);
    return call;
}

QByteArray encodeReply(const MethodReply& reply)
{
    QByteArray out;
    switch (reply.kind) {
    case MethodReply::Kind::NotImplemented:
        break;
    case MethodReply::Kind::Success:
        out.append(Success);
        write(out, reply.value);
        break;
    case MethodReply::Kind::Error:
        out.append(Failure);
        putBlob(out, reply.code.toUtf8());
        // A null message is sent as Null, since write would turn a null QString into an empty
        // Text.
        write(out, reply.message.isNull() ? QVariant() : QVariant(reply.message));
        write(out, reply.details);
        break;
    }
    return out;
}

// Empty input is a valid reply, NotImplemented; nullopt is kept for bytes that cannot be read.
std::optional<MethodReply> decodeReply(const QByteArray& bytes)
{
    if (bytes.isEmpty()) {
        return MethodReply::notImplemented();
    }
    Reader r(bytes);
    char kind = 0;
    // The result needs no check, as the input is known to hold at least one byte.
    r.byte(kind);
    if (kind == Success) {
        QVariant v;
        if (!r.value(v, 0) || !r.atEnd()) {
            return std::nullopt;
        }
        return MethodReply::success(v);
    }
    if (kind == Failure) {
        QByteArray code;
        QVariant message;
        QVariant details;
        if (!r.blob(code) || !r.value(message, 0) || !r.value(details, 0) || !r.atEnd()) {
            return std::nullopt;
        }
        return MethodReply::error(QString::fromUtf8(code), message.toString(), details);
    }
    return std::nullopt;
}

} // namespace codec
} // namespace engine
