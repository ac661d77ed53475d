/*
 * Encodes rendezvous envelopes to the protobuf wire format and decodes them again. Each message
 * type has a table that ties field numbers to member pointers, and the same table drives both
 * write_regular and read_known, so a regular field is declared once. Oneof members and the nested
 * update sit outside the tables, in the `if constexpr` branches of encode_message and read_known.
 * Both parse and decode_message run the read_fields loop over a Reader; it stops at the first
 * malformed field and keeps raw the bytes of fields it does not know. Encoding appends those bytes
 * after the known fields.
 */
#include "vesk_common/rendezvous_messages.h"
#include "vesk_common/utf8.h"

#include <array>
#include <climits>
#include <initializer_list>

namespace vesk_common::rendezvous {

namespace {

// These are the low three bits of a tag. Values 6 and 7 have no meaning in the format and are
// refused when a tag is read.
enum WireType : unsigned { Varint = 0, Fixed64 = 1, Delimited = 2, GroupStart = 3, GroupEnd = 4, Fixed32 = 5 };

// Text and Data look the same on the wire and share the write path. They differ on reading, where
// Text and RepeatedText must be valid UTF-8 while the Data kinds take any bytes.
enum class Kind { Int32, Bool, Text, Data, RepeatedText, RepeatedData };

// Describes one field of message M. Exactly one of the four member pointers is set, the one that
// fits `kind`; the switches in write_regular and read_known follow that pointer with no null
// check, so build entries through the helpers below.
template <class M>
struct Field {
    int number;
    Kind kind;
    std::int32_t M::*i32 = nullptr;
    bool M::*flag = nullptr;
    std::string M::*str = nullptr;
    std::vector<std::string> M::*list = nullptr;
};

// The helpers fill Field by position, with nullptr for the slots they pass over. Changing the
// order of Field's members means changing these too.
template <class M> Field<M> i32(int n, std::int32_t M::*p) { return {n, Kind::Int32, p}; }
template <class M> Field<M> flag(int n, bool M::*p) { return {n, Kind::Bool, nullptr, p}; }
template <class M> Field<M> text(int n, std::string M::*p) { return {n, Kind::Text, nullptr, nullptr, p}; }
template <class M> Field<M> data(int n, std::string M::*p) { return {n, Kind::Data, nullptr, nullptr, p}; }
template <class M> Field<M> texts(int n, std::vector<std::string> M::*p)
{
    return {n, Kind::RepeatedText, nullptr, nullptr, nullptr, p};
}
template <class M> Field<M> datas(int n, std::vector<std::string> M::*p)
{
    return {n, Kind::RepeatedData, nullptr, nullptr, nullptr, p};
}

// The regular fields of every message, in ascending field number. Oneofs and
// the nested `update` are handled beside the tables.
template <class M> std::vector<Field<M>> fields();

using M6 = RendezvousMessage6;
using M7 = RendezvousMessage7;
using M8 = RendezvousMessage8;
using M9 = RendezvousMessage9;
using M10 = RendezvousMessage10;
using M11 = RendezvousMessage11;
using M12 = RendezvousMessage12;
using M13 = RendezvousMessage13;
using M15 = RendezvousMessage15;
using M16 = RendezvousMessage16;
using M17 = RendezvousMessage17;
using M18 = RendezvousMessage18;
using M19 = RendezvousMessage19;
using M22 = RendezvousMessage22;
using M23 = RendezvousMessage23;
using M24 = RendezvousMessage24;
using M25 = RendezvousMessage25;

// M is deduced from the return type, so each specialisation belongs to the message named in its
// vector. A new message needs one of its own, since the primary template has no body.
template <> std::vector<Field<M6>> fields() { return {text(1, &M6::text_1), i32(2, &M6::number_2)}; }
template <> std::vector<Field<M7>> fields() { return {flag(2, &M7::flag_2)}; }
template <> std::vector<Field<M8>> fields()
{
    return {text(1, &M8::text_1), i32(2, &M8::number_2), text(3, &M8::text_3),
            i32(4, &M8::number_4), text(5, &M8::text_5), text(6, &M8::text_6),
            i32(7, &M8::number_7), flag(8, &M8::flag_8), i32(9, &M8::number_9),
            data(10, &M8::data_10)};
}
template <> std::vector<Field<M9>> fields()
{
    return {data(1, &M9::data_1), text(2, &M9::text_2), i32(3, &M9::number_3),
            i32(4, &M9::number_4), flag(5, &M9::flag_5), i32(6, &M9::number_6),
            data(7, &M9::data_7)};
}
template <> std::vector<Field<M10>> fields()
{
    return {data(1, &M10::data_1), text(2, &M10::text_2), text(3, &M10::text_3),
            i32(4, &M10::number_4), text(5, &M10::text_5), i32(6, &M10::number_6),
            data(7, &M10::data_7)};
}
template <> std::vector<Field<M11>> fields()
{
    // Numbers 5 and 6 are absent here because they are the two alternatives of `choice`, handled
    // in encode_message and read_known.
    return {data(1, &M11::data_1), data(2, &M11::data_2), i32(3, &M11::number_3),
            text(4, &M11::text_4), text(7, &M11::text_7), i32(8, &M11::number_8),
            flag(9, &M11::flag_9), i32(10, &M11::number_10), data(11, &M11::data_11)};
}
template <> std::vector<Field<M12>> fields()
{
    return {data(1, &M12::data_1), text(2, &M12::text_2), data(3, &M12::data_3)};
}
template <> std::vector<Field<M13>> fields()
{
    return {data(1, &M13::data_1), data(2, &M13::data_2), text(3, &M13::text_3),
            text(4, &M13::text_4), text(5, &M13::text_5), data(6, &M13::data_6)};
}
template <> std::vector<Field<ServerConfigUpdate>> fields()
{
    return {i32(1, &ServerConfigUpdate::serial), texts(2, &ServerConfigUpdate::rendezvous_servers)};
}
template <> std::vector<Field<M15>> fields()
{
    return {text(1, &M15::text_1), data(2, &M15::data_2), data(3, &M15::data_3),
            text(4, &M15::text_4), flag(5, &M15::flag_5)};
}
template <> std::vector<Field<M16>> fields() { return {i32(1, &M16::number_1), i32(2, &M16::number_2)}; }
template <> std::vector<Field<M17>> fields() { return {text(1, &M17::text_1)}; }
template <> std::vector<Field<M18>> fields()
{
    return {text(1, &M18::text_1), text(2, &M18::text_2), data(3, &M18::data_3),
            text(4, &M18::text_4), flag(5, &M18::flag_5), text(6, &M18::text_6),
            i32(7, &M18::number_7), text(8, &M18::text_8)};
}
template <> std::vector<Field<M19>> fields()
{
    // Numbers 4 and 5 are the alternatives of `choice` and are handled outside the table. Number 8
    // is not known at all, so a received one ends up in `unknown`.
    return {data(1, &M19::data_1), text(2, &M19::text_2), text(3, &M19::text_3),
            text(6, &M19::text_6), text(7, &M19::text_7), i32(9, &M19::number_9),
            data(10, &M19::data_10), i32(11, &M19::number_11)};
}
template <> std::vector<Field<NatProbeRequest>> fields() { return {i32(1, &NatProbeRequest::serial)}; }
// Field 2, the nested update, is not regular: its presence is tracked by has_update instead of by
// a non-default value.
template <> std::vector<Field<NatProbeResponse>> fields() { return {i32(1, &NatProbeResponse::port)}; }
template <> std::vector<Field<M22>> fields()
{
    return {text(1, &M22::text_1), text(2, &M22::text_2), text(3, &M22::text_3), text(4, &M22::text_4),
            text(5, &M22::text_5), text(6, &M22::text_6), text(7, &M22::text_7)};
}
template <> std::vector<Field<M23>> fields() { return {text(1, &M23::text_1), texts(2, &M23::texts_2)}; }
template <> std::vector<Field<M24>> fields() { return {data(1, &M24::data_1)}; }
template <> std::vector<Field<M25>> fields() { return {datas(1, &M25::data_list_1)}; }

template <class M>
const std::vector<Field<M>>& table()
{
    // Built on the first call for each M and shared afterwards. Initialisation of a local static
    // is thread-safe, and the table is not modified later.
    static const std::vector<Field<M>> t = fields<M>();
    return t;
}

// ---- writing ----

void put_varint(std::string& out, std::uint64_t v)
{
    // Seven bits go out at a time, lowest first, with 0x80 marking that more follow. For 300 the
    // loop writes 0x2C | 0x80 = 0xAC, and the remaining 2 is written after it as 0x02.
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

void put_tag(std::string& out, int number, WireType type)
{
    // Field 6 with a delimited value gives 6 * 8 + 2 = 50, one byte 0x32. From field 16 on the tag
    // needs two bytes: 16 * 8 + 2 = 130 becomes 0x82 0x01.
    put_varint(out, (static_cast<std::uint64_t>(number) << 3) | type);
}

void put_int32(std::string& out, int number, std::int32_t value)
{
    put_tag(out, number, Varint);
    // Sign-extended to 64 bits, so negative values take ten bytes.
    put_varint(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// Writes tag, byte count and bytes, so "ab" in field 1 becomes 0x0A 0x02 0x61 0x62. Empty input
// still produces a tag and a zero length; leaving out empty fields is the caller's decision.
void put_delimited(std::string& out, int number, const std::string& bytes)
{
    put_tag(out, number, Delimited);
    put_varint(out, bytes.size());
    out += bytes;
}

template <class M>
void write_regular(const M& m, std::string& out)
{
    // Zero, false and empty strings are left out, so on the wire they cannot be told from a field
    // that was never set.
    for (const auto& f : table<M>()) {
        switch (f.kind) {
        case Kind::Int32:
            if (m.*f.i32 != 0) {
                put_int32(out, f.number, m.*f.i32);
            }
            break;
        case Kind::Bool:
            if (m.*f.flag) {
                put_tag(out, f.number, Varint);
                put_varint(out, 1);
            }
            break;
        case Kind::Text:
        case Kind::Data:
            if (!(m.*f.str).empty()) {
                put_delimited(out, f.number, m.*f.str);
            }
            break;
        case Kind::RepeatedText:
        case Kind::RepeatedData:
            // Each item gets its own tag, and empty items are written as well, so the number and
            // order of entries survive a round trip.
            for (const auto& item : m.*f.list) {
                put_delimited(out, f.number, item);
            }
            break;
        }
    }
}

template <class M>
std::string encode_message(const M& m)
{
    // The order is regular fields, then the oneof or nested message, then unknown bytes. Output is
    // therefore not strictly ascending: in M11, field 10 comes before field 5. The reader here
    // matches by number and does not depend on ascending order.
    std::string out;
    write_regular(m, out);
    if constexpr (std::is_same_v<M, NatProbeResponse>) {
        // Presence decides, not content. An update that encodes to nothing still goes out as 0x12
        // 0x00, which the reader turns back into has_update = true.
        if (m.has_update) {
            put_delimited(out, 2, encode_message(m.update));
        }
    } else if constexpr (std::is_same_v<M, M11>) {
        // Index 0 writes nothing. A chosen alternative is written even when it holds 0 or false,
        // because otherwise the receiver could not tell it from no choice; a false in field 6
        // becomes 0x30 0x00.
        if (m.choice.index() == 1) {
            put_int32(out, 5, std::get<1>(m.choice));
        } else if (m.choice.index() == 2) {
            put_tag(out, 6, Varint);
            put_varint(out, std::get<2>(m.choice) ? 1 : 0);
        }
    } else if constexpr (std::is_same_v<M, M19>) {
        // As with M11, the chosen alternative is written even if its string is empty.
        if (m.choice.index() == 1) {
            put_delimited(out, 4, std::get<1>(m.choice));
        } else if (m.choice.index() == 2) {
            put_delimited(out, 5, std::get<2>(m.choice));
        }
    }
    // These bytes already hold whole fields, tag included, so they are appended without any
    // framing.
    out += m.unknown;
    return out;
}

// ---- reading ----

Error parse_error(const char* what)
{
    return Error{ErrorKind::InvalidData, std::string("rendezvous message: ") + what};
}

// A bounds-checked cursor over memory it does not own, so the buffer must outlive it and any
// pointer it hands out. A failed varint or delimited read may already have moved the position;
// treat a failure as final and do not retry from there.
class Reader {
public:
    Reader(const std::uint8_t* p, const std::uint8_t* end) : p_(p), end_(end) {}

    bool at_end() const { return p_ == end_; }
    const std::uint8_t* pos() const { return p_; }

    // Sets `out` only on success. Padded encodings are accepted: 0x80 0x00 reads as 0.
    bool varint(std::uint64_t& out)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < 10; ++i) {
            if (p_ == end_) {
                return false;
            }
            const std::uint8_t b = *p_++;
            // The tenth byte is shifted by 63, so only its lowest bit fits. The test also catches
            // a set continuation bit, which means no eleventh byte is read.
            if (i == 9 && b > 1) {
                return false;  // wider than 64 bits
            }
            // Widening before the shift matters, as the shift reaches 63 and would overflow an
            // int.
            v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) {
                out = v;
                return true;
            }
        }
        return false;
    }

    bool skip(std::size_t count)
    {
        // Comparing with the bytes left avoids forming a pointer beyond the end of the buffer,
        // which `p_ + count` could do.
        if (static_cast<std::size_t>(end_ - p_) < count) {
            return false;
        }
        p_ += count;
        return true;
    }

    bool delimited(const std::uint8_t*& begin, std::size_t& size)
    {
        std::uint64_t len = 0;
        // The length is compared as 64 bits before it is narrowed to size_t, so a huge value
        // cannot shrink into a plausible one on a 32-bit build. The varint must be read first
        // because it moves p_.
        if (!varint(len) || len > static_cast<std::uint64_t>(end_ - p_)) {
            return false;
        }
        // Points into the input buffer without copying.
        begin = p_;
        size = static_cast<std::size_t>(len);
        p_ += size;
        return true;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

struct Tag {
    int number = 0;
    unsigned type = 0;
};

// Reads a tag; false with `error` set on a malformed one.
bool read_tag(Reader& r, Tag& tag, const char*& error)
{
    std::uint64_t raw = 0;
    if (!r.varint(raw)) {
        error = "truncated or malformed tag";
        return false;
    }
    // Keeping the raw tag within 32 bits limits the field number to 29 bits, so the cast to int
    // below cannot overflow. A raw value of 0x32 splits into number 6 and type 2.
    if (raw > UINT32_MAX) {
        error = "tag wider than 32 bits";
        return false;
    }
    tag.number = static_cast<int>(raw >> 3);
    tag.type = static_cast<unsigned>(raw & 7);
    if (tag.number == 0) {
        error = "field number 0";
        return false;
    }
    if (tag.type == 6 || tag.type == 7) {
        error = "invalid wire type";
        return false;
    }
    // A group end is legal only inside a group, and there skip_value reads the tags itself,
    // without this function.
    if (tag.type == GroupEnd) {
        error = "group end without start";
        return false;
    }
    return true;
}

// Bounds the recursion of skip_value, so input cannot exhaust the stack. The outermost group has
// depth 0: 64 nested groups pass and the 65th is refused.
constexpr int max_group_depth = 64;

// Skips the value of a field whose tag was just read, including groups.
bool skip_value(Reader& r, const Tag& tag, int depth, const char*& error)
{
    switch (tag.type) {
    case Varint: {
        std::uint64_t v = 0;
        if (!r.varint(v)) {
            error = "truncated varint";
            return false;
        }
        return true;
    }
    case Fixed64:
        if (!r.skip(8)) {
            error = "truncated fixed64";
            return false;
        }
        return true;
    case Fixed32:
        if (!r.skip(4)) {
            error = "truncated fixed32";
            return false;
        }
        return true;
    case Delimited: {
        const std::uint8_t* b = nullptr;
        std::size_t n = 0;
        if (!r.delimited(b, n)) {
            error = "truncated length-delimited field";
            return false;
        }
        return true;
    }
    // A group carries no length, so its fields are walked one by one until the matching end tag.
    // Input that stops early makes the varint read below fail.
    case GroupStart: {
        if (depth >= max_group_depth) {
            error = "groups nested too deeply";
            return false;
        }
        for (;;) {
            std::uint64_t raw = 0;
            if (!r.varint(raw) || raw > UINT32_MAX) {
                error = "truncated group";
                return false;
            }
            Tag inner{static_cast<int>(raw >> 3), static_cast<unsigned>(raw & 7)};
            if (inner.number == 0 || inner.type == 6 || inner.type == 7) {
                error = "malformed field in group";
                return false;
            }
            if (inner.type == GroupEnd) {
                // The end must carry the number of its start: 0x0B opens group 1 and 0x0C closes
                // it, while 0x14 would close group 2 and is an error here.
                if (inner.number != tag.number) {
                    error = "mismatched group end";
                    return false;
                }
                return true;
            }
            if (!skip_value(r, inner, depth + 1, error)) {
                return false;
            }
        }
    }
    default:
        error = "invalid wire type";
        return false;
    }
}

bool read_int32(Reader& r, std::int32_t& out)
{
    std::uint64_t v = 0;
    if (!r.varint(v)) {
        return false;
    }
    // A negative number arrives sign-extended, so ten bytes for -1 turn back into -1. A value such
    // as 4294967295 lies outside the range and is refused, not wrapped to -1.
    const auto s = static_cast<std::int64_t>(v);
    if (s < INT32_MIN || s > INT32_MAX) {
        return false;
    }
    out = static_cast<std::int32_t>(s);
    return true;
}

// Declared ahead because read_known and decode_message call each other. The recursion goes one
// level deep: NatProbeResponse decodes a ServerConfigUpdate, which has no nested message of its
// own.
template <class M>
Result<M> decode_message(const std::uint8_t* begin, const std::uint8_t* end);

// Reads one known field into `m`; returns 1 when handled, 0 when the field is
// not one of this message's (or arrives with another wire type), -1 on error.
template <class M>
int read_known(M& m, const Tag& tag, Reader& r, const char*& error)
{
    for (const auto& f : table<M>()) {
        if (f.number != tag.number) {
            continue;
        }
        switch (f.kind) {
        case Kind::Int32:
            // The wire type is checked before anything is consumed. A return of 0 thus leaves the
            // reader right behind the tag, where skip_value takes over and the field is kept as
            // unknown.
            if (tag.type != Varint) {
                return 0;
            }
            if (!read_int32(r, m.*f.i32)) {
                error = "int32 out of range or truncated";
                return -1;
            }
            return 1;
        case Kind::Bool: {
            if (tag.type != Varint) {
                return 0;
            }
            std::uint64_t v = 0;
            if (!r.varint(v)) {
                error = "truncated varint";
                return -1;
            }
            m.*f.flag = v != 0;
            return 1;
        }
        case Kind::Text:
        case Kind::Data:
        case Kind::RepeatedText:
        case Kind::RepeatedData: {
            if (tag.type != Delimited) {
                return 0;
            }
            const std::uint8_t* b = nullptr;
            std::size_t n = 0;
            if (!r.delimited(b, n)) {
                error = "truncated length-delimited field";
                return -1;
            }
            std::string value(reinterpret_cast<const char*>(b), n);
            if ((f.kind == Kind::Text || f.kind == Kind::RepeatedText) && !vesk_common::is_valid_utf8(value)) {
                error = "string is not UTF-8";
                return -1;
            }
            // A repeated occurrence of a single field overwrites the earlier one, so the last
            // wins; list fields collect their items in wire order.
            if (f.kind == Kind::Text || f.kind == Kind::Data) {
                m.*f.str = std::move(value);
            } else {
                (m.*f.list).push_back(std::move(value));
            }
            return 1;
        }
        }
    }
    if constexpr (std::is_same_v<M, NatProbeResponse>) {
        if (tag.number == 2 && tag.type == Delimited) {
            const std::uint8_t* b = nullptr;
            std::size_t n = 0;
            if (!r.delimited(b, n)) {
                error = "truncated length-delimited field";
                return -1;
            }
            // The nested decode sees only the bytes b to b + n and cannot run into the fields that
            // follow. Its own error text is dropped in favour of the one below.
            auto nested = decode_message<ServerConfigUpdate>(b, b + n);
            if (!nested) {
                error = "malformed update";
                return -1;
            }
            // A second occurrence replaces the first whole.
            m.update = std::move(nested).value();
            m.has_update = true;
            return 1;
        }
    } else if constexpr (std::is_same_v<M, M11>) {
        // emplace discards whichever alternative was held before, so if fields 5 and 6 both
        // arrive, the later one stays.
        if (tag.number == 5 && tag.type == Varint) {
            std::int32_t v = 0;
            if (!read_int32(r, v)) {
                error = "int32 out of range or truncated";
                return -1;
            }
            m.choice.template emplace<1>(v);
            return 1;
        }
        if (tag.number == 6 && tag.type == Varint) {
            std::uint64_t v = 0;
            if (!r.varint(v)) {
                error = "truncated varint";
                return -1;
            }
            m.choice.template emplace<2>(v != 0);
            return 1;
        }
    } else if constexpr (std::is_same_v<M, M19>) {
        if ((tag.number == 4 || tag.number == 5) && tag.type == Delimited) {
            const std::uint8_t* b = nullptr;
            std::size_t n = 0;
            if (!r.delimited(b, n)) {
                error = "truncated length-delimited field";
                return -1;
            }
            std::string value(reinterpret_cast<const char*>(b), n);
            // Field 4 is text and must be UTF-8, field 5 is raw bytes. Both are built from a
            // std::string, so the index is what tells the alternatives apart.
            if (tag.number == 4) {
                if (!vesk_common::is_valid_utf8(value)) {
                    error = "string is not UTF-8";
                    return -1;
                }
                m.choice.template emplace<1>(std::move(value));
            } else {
                m.choice.template emplace<2>(std::move(value));
            }
            return 1;
        }
    }
    return 0;
}

// Shared loop: known fields go through `known`, the rest is kept raw.
template <class Target, class Known>
Result<void> read_fields(Reader& r, UnknownFields& unknown, Known&& known)
{
    while (!r.at_end()) {
        // Taken before the tag is read, so that the slice kept for an unknown field includes its
        // tag and can be written back as it is.
        const std::uint8_t* start = r.pos();
        Tag tag;
        const char* error = nullptr;
        if (!read_tag(r, tag, error)) {
            return parse_error(error);
        }
        // Negative means an error with `error` set, positive means the value was consumed. On 0
        // the value is skipped from the reader's current position, so `known` has to leave it
        // untouched in that case.
        const int handled = known(tag, r, error);
        if (handled < 0) {
            return parse_error(error);
        }
        if (handled > 0) {
            continue;
        }
        if (!skip_value(r, tag, 0, error)) {
            return parse_error(error);
        }
        // Groups are skipped but not stored, so they do not reappear when the message is encoded
        // again.
        if (tag.type != GroupStart) {
            unknown.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(r.pos() - start));
        }
    }
    return {};
}

template <class M>
Result<M> decode_message(const std::uint8_t* begin, const std::uint8_t* end)
{
    // An empty range is valid and returns this message as constructed. On an error the partly
    // filled message is thrown away.
    M m;
    Reader r(begin, end);
    auto ok = read_fields<M>(r, m.unknown, [&m](const Tag& tag, Reader& rr, const char*& error) {
        return read_known(m, tag, rr, error);
    });
    if (!ok) {
        return ok.error();
    }
    return m;
}

template <std::size_t I>
int read_member(RendezvousEnvelope& env, const std::uint8_t* b, std::size_t n, const char*& error)
{
    using M = std::variant_alternative_t<I, EnvelopeMember>;
    auto decoded = decode_message<M>(b, b + n);
    if (!decoded) {
        error = "malformed member message";
        return -1;
    }
    // The envelope changes only after the whole member has decoded. A second member replaces the
    // first without merging, even if it has the same type.
    env.member().template emplace<I>(std::move(decoded).value());
    return 1;
}

template <std::size_t... Is>
int dispatch_member(std::index_sequence<Is...>, std::size_t index, RendezvousEnvelope& env,
                    const std::uint8_t* b, std::size_t n, const char*& error)
{
    // Turns the run-time index into the compile-time one that read_member needs. `Is` counts from
    // 0, so Is + 1 passes over alternative 0, the empty state; index 2 calls read_member<2>. The
    // `|| ...` fold stops after the match, whether or not its decode succeeded.
    int result = 0;
    // Only the member whose index matches is read; whether one matched is
    // told by `result`.
    static_cast<void>(((index == Is + 1 ? (result = read_member<Is + 1>(env, b, n, error), true) : false) || ...));
    return result;
}

} // namespace

Result<Bytes> serialize(const RendezvousEnvelope& envelope)
{
    std::string out;
    const auto& member = envelope.member();
    // An envelope without a member yields just its unknown bytes.
    if (member.index() != 0) {
        std::visit(
            [&](const auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (!std::is_same_v<M, std::monostate>) {
                    // Written even when the member encodes to zero bytes, so the receiver still
                    // learns which member was set. To survive a round trip, member_case has to be
                    // the variant index plus 5, the mapping parse uses.
                    put_delimited(out, envelope.member_case(), encode_message(m));
                }
            },
            member);
    }
    out += envelope.unknown;
    return Bytes(out.begin(), out.end());
}

Result<RendezvousEnvelope> parse(const std::uint8_t* data, std::size_t size)
{
    RendezvousEnvelope env;
    Reader r(data, data + size);
    // The empty first alternative has no field number and is not counted.
    constexpr std::size_t members = std::variant_size_v<EnvelopeMember> - 1;
    auto ok = read_fields<RendezvousEnvelope>(
        r, env.unknown, [&env](const Tag& tag, Reader& rr, const char*& error) {
            // Other numbers and wire types return before the reader moves, so read_fields keeps
            // them as unknown.
            if (tag.number < 6 || tag.number > 26 || tag.type != Delimited) {
                return 0;
            }
            const std::uint8_t* b = nullptr;
            std::size_t n = 0;
            if (!rr.delimited(b, n)) {
                error = "truncated member";
                return -1;
            }
            // Field 6 is variant index 1, hence the 5. The field numbers must stay consecutive and
            // in the order of the variant's alternatives, or a member would be decoded as the
            // wrong type.
            return dispatch_member(std::make_index_sequence<members>{},
                                   static_cast<std::size_t>(tag.number - 5), env, b, n, error);
        });
    if (!ok) {
        return ok.error();
    }
    return env;
}

} // namespace vesk_common::rendezvous
