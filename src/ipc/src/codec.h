#pragma once

// Codecs: one type per JSON shape, each with a writer and one reader
// template that serves both inputs of reader_core.h. The schema (schema.cpp)
// composes them into the declaration of every message type, so each name,
// field and order is written down once.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/json_text.h"
#include "reader_core.h"

namespace ipc::detail {

template <std::size_t N>
struct Str {
    char v[N];
    constexpr Str(const char (&s)[N]) { std::copy_n(s, N, v); }
    constexpr std::string_view sv() const { return {v, N - 1}; }
};

enum class Missing { Fail, None };

template <class N>
inline void write_integer(std::string& out, N value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out.append(buf, end);
}

// Only a value of the wrong type leaves the reader behind that value; any
// other failure must end the read even inside a lenient field.
inline bool ends_the_read(const ReadError& e) {
    return e.kind != ReadErrorKind::Type;
}

struct TextC {
    using T = std::string;
    static constexpr Missing missing = Missing::Fail;
    static constexpr bool compound = false;
    static void write(std::string& out, const T& v) { json_write_escaped_text(out, v); }
    template <class In>
    static T read(In& in) {
        const Scalar s = in.read_scalar();
        if (s.kind != Kind::String) invalid_type(s, "a string");
        return in.own_text(s);
    }
};

struct BoolC {
    using T = bool;
    static constexpr Missing missing = Missing::Fail;
    static constexpr bool compound = false;
    static void write(std::string& out, bool v) { out.append(v ? "true" : "false"); }
    template <class In>
    static T read(In& in) {
        const Scalar s = in.read_scalar();
        if (s.kind != Kind::Bool) invalid_type(s, "a boolean");
        return s.b;
    }
};

template <class N, Str Expect>
struct IntC {
    using T = N;
    static constexpr Missing missing = Missing::Fail;
    static constexpr bool compound = false;
    static void write(std::string& out, N v) { write_integer(out, v); }
    template <class In>
    static T read(In& in) {
        const Scalar s = in.read_scalar();
        if (s.kind == Kind::UInt) {
            if (s.u > static_cast<std::uint64_t>(std::numeric_limits<N>::max())) invalid_value(s, Expect.sv());
            return static_cast<N>(s.u);
        }
        if (s.kind == Kind::Int) {
            if constexpr (std::is_signed_v<N>) {
                if (s.i >= static_cast<std::int64_t>(std::numeric_limits<N>::min())) return static_cast<N>(s.i);
            }
            invalid_value(s, Expect.sv());
        }
        invalid_type(s, Expect.sv());
    }
};

using I32 = IntC<std::int32_t, "i32">;
using U32 = IntC<std::uint32_t, "u32">;
using I64 = IntC<std::int64_t, "i64">;
using U64 = IntC<std::uint64_t, "u64">;
using Usize = IntC<std::uint64_t, "usize">;
using U16 = IntC<std::uint16_t, "u16">;
using U8 = IntC<std::uint8_t, "u8">;

inline float nearest_f32(double d) {
    constexpr double max = std::numeric_limits<float>::max();
    // Halfway to the next power of two rounds to infinity.
    constexpr double limit = max + 0x1p103;
    if (d >= limit) return std::numeric_limits<float>::infinity();
    if (d <= -limit) return -std::numeric_limits<float>::infinity();
    if (d > max) return std::numeric_limits<float>::max();
    if (d < -max) return -std::numeric_limits<float>::max();
    return static_cast<float>(d);
}

struct F32 {
    using T = float;
    static constexpr Missing missing = Missing::Fail;
    static constexpr bool compound = false;
    static void write(std::string& out, float v) { json_write_f32(out, v); }
    template <class In>
    static T read(In& in) {
        const Scalar s = in.read_scalar();
        switch (s.kind) {
        case Kind::UInt: return static_cast<float>(s.u);
        case Kind::Int: return static_cast<float>(s.i);
        case Kind::Real: return nearest_f32(s.d);
        default: invalid_type(s, "f32");
        }
    }
};

template <class C>
struct Opt {
    using T = std::optional<typename C::T>;
    static constexpr Missing missing = Missing::None;
    static constexpr bool compound = C::compound;
    static void write(std::string& out, const T& v) {
        if (v) {
            C::write(out, *v);
        } else {
            out.append("null");
        }
    }
    template <class In>
    static T read(In& in) {
        if (in.peek() == Kind::Null) {
            (void)in.read_scalar();
            return std::nullopt;
        }
        return C::read(in);
    }
};

inline void write_bytes(std::string& out, const std::vector<std::uint8_t>& v) {
    out.push_back('[');
    for (std::size_t k = 0; k < v.size(); ++k) {
        if (k) out.push_back(',');
        write_integer(out, v[k]);
    }
    out.push_back(']');
}

// A byte array: only an array of numbers 0 to 255.
struct BytesC {
    using T = std::vector<std::uint8_t>;
    static constexpr Missing missing = Missing::Fail;
    static constexpr bool compound = true;
    static void write(std::string& out, const T& v) { write_bytes(out, v); }
    template <class In>
    static T read(In& in) {
        const Scalar s = in.read_scalar();
        if (s.kind != Kind::Array) invalid_type(s, "a sequence");
        T out;
        auto seq = in.begin_array();
        out.reserve(std::min<std::size_t>(in.size_hint(seq), 1048576));
        while (in.next_element(seq)) out.push_back(U8::read(in));
        return out;
    }
};

// A byte buffer: a byte array, or a text whose UTF-8 bytes it takes.
struct ByteBufferC {
    using T = std::vector<std::uint8_t>;
    static constexpr Missing missing = Missing::Fail;
    static constexpr bool compound = true;
    static void write(std::string& out, const T& v) { write_bytes(out, v); }
    template <class In>
    static T read(In& in) {
        const Scalar s = in.read_scalar();
        if (s.kind == Kind::String) return T(s.s.begin(), s.s.end());
        if (s.kind != Kind::Array) invalid_type(s, "byte array");
        T out;
        auto seq = in.begin_array();
        out.reserve(std::min<std::size_t>(in.size_hint(seq), 4096));
        while (in.next_element(seq)) out.push_back(U8::read(in));
        return out;
    }
};

template <class C, std::size_t Reserve>
struct ListC {
    using T = std::vector<typename C::T>;
    static constexpr Missing missing = Missing::Fail;
    static constexpr bool compound = true;
    static void write(std::string& out, const T& v) {
        out.push_back('[');
        for (std::size_t k = 0; k < v.size(); ++k) {
            if (k) out.push_back(',');
            C::write(out, v[k]);
        }
        out.push_back(']');
    }
    template <class In>
    static T read(In& in) {
        const Scalar s = in.read_scalar();
        if (s.kind != Kind::Array) invalid_type(s, "a sequence");
        T out;
        auto seq = in.begin_array();
        out.reserve(std::min<std::size_t>(in.size_hint(seq), Reserve));
        while (in.next_element(seq)) out.push_back(C::read(in));
        return out;
    }
};

// A map from text to the values of C; a repeated key keeps the later value.
template <class Map, class C, std::size_t Reserve>
struct MapC {
    using T = Map;
    static constexpr Missing missing = Missing::Fail;
    static constexpr bool compound = true;
    static void write(std::string& out, const T& v) {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, value] : v) {
            if (!first) out.push_back(',');
            first = false;
            json_write_escaped_text(out, key);
            out.push_back(':');
            C::write(out, value);
        }
        out.push_back('}');
    }
    template <class In>
    static T read(In& in) {
        const Scalar s = in.read_scalar();
        if (s.kind != Kind::Object) invalid_type(s, "a map");
        T out;
        auto obj = in.begin_object();
        out.reserve(std::min<std::size_t>(in.size_hint(obj) / 2, Reserve));
        while (auto key = in.next_key(obj)) {
            std::string k(*key);
            out.insert_or_assign(std::move(k), C::read(in));
        }
        return out;
    }
};

// A member of a record or tuple: key (empty for tuples), member pointer, codec.
template <Str Key, auto Ptr, class C>
struct F {
    static constexpr std::string_view key = Key.sv();
    using Codec = C;
    template <class T>
    static auto& get(T& t) { return t.*Ptr; }
    template <class T>
    static const auto& get(const T& t) { return t.*Ptr; }
};

template <auto Ptr, class C>
using M = F<"", Ptr, C>;

// A tuple written as an array of exactly its elements.
template <class T_, Str TypeExpect, Str LengthExpect, class... Ms>
struct Tup {
    using T = T_;
    static constexpr Missing missing = Missing::Fail;
    static constexpr bool compound = true;
    static void write(std::string& out, const T& v) {
        out.push_back('[');
        bool first = true;
        ((first ? void() : out.push_back(','), first = false, Ms::Codec::write(out, Ms::get(v))), ...);
        out.push_back(']');
    }
    template <class In>
    static T read(In& in) {
        const Scalar s = in.read_scalar();
        if (s.kind != Kind::Array) invalid_type(s, TypeExpect.sv());
        T out{};
        auto seq = in.begin_array();
        std::size_t k = 0;
        auto one = [&](auto member) {
            using Mb = decltype(member);
            if (!in.next_element(seq)) invalid_length(k, LengthExpect.sv());
            Mb::get(out) = Mb::Codec::read(in);
            ++k;
        };
        (one(Ms{}), ...);
        in.finish_array(seq, sizeof...(Ms));
        return out;
    }
};

template <class T_, Str A, Str B, class CA, class CB>
using Pair = Tup<T_, A, B, M<&T_::first, CA>, M<&T_::second, CB>>;

// The named fields of a record: read one by index, read an object of them,
// write them all.
template <class T, class... Fs>
struct FieldSet {
    static constexpr std::size_t count = sizeof...(Fs);
    static constexpr std::array<std::string_view, count> keys{Fs::key...};

    // Reads the value of the field `index` among Fs into `out`.
    template <class In>
    static void read_one(std::size_t index, In& in, T& out) {
        std::size_t k = 0;
        ((k++ == index ? void(Fs::get(out) = Fs::Codec::read(in)) : void()), ...);
    }
    // Reads an object's fields in any order: unknown keys are skipped, a
    // repeated key is refused, and a missing one too when all are required.
    template <class In>
    static void read_object(In& in, T& out, bool every_field_required) {
        bool seen[count] = {};
        auto obj = in.begin_object();
        while (auto key = in.next_key(obj)) {
            const auto index = find_name(*key, keys);
            if (!index) {
                in.skip_value();
                continue;
            }
            if (seen[*index]) duplicate_field(keys[*index]);
            seen[*index] = true;
            read_one(*index, in, out);
        }
        if (every_field_required) {
            for (std::size_t k = 0; k < count; ++k) {
                if (!seen[k]) missing_field(keys[k]);
            }
        }
    }
    static void write_all(std::string& out, const T& v, bool first) {
        ((first ? void() : out.push_back(','), first = false, json_write_escaped_text(out, Fs::key),
          out.push_back(':'), Fs::Codec::write(out, Fs::get(v))),
         ...);
    }
};

// What every object of named fields shares: its type, its fields, and its
// writer (an object of all fields in order).
template <class T_, class... Fs>
struct FieldObject {
    using T = T_;
    using Set = FieldSet<T, Fs...>;
    static constexpr Missing missing = Missing::Fail;
    static constexpr bool compound = true;
    static void write(std::string& out, const T& v) {
        out.push_back('{');
        Set::write_all(out, v, true);
        out.push_back('}');
    }
};

// A struct variant: an object only, every field required.
template <class T_, Str Expect, class... Fs>
struct Struct : FieldObject<T_, Fs...> {
    using typename FieldObject<T_, Fs...>::T;
    using typename FieldObject<T_, Fs...>::Set;
    template <class In>
    static T read(In& in) {
        const Scalar s = in.read_scalar();
        if (s.kind != Kind::Object) invalid_type(s, Expect.sv());
        T out{};
        Set::read_object(in, out, true);
        return out;
    }
};

// The content of a single-member variant.
template <class T_, class C>
struct NT {
    using T = T_;
    static constexpr Missing missing = C::missing;
    static constexpr bool compound = C::compound;
    static void write(std::string& out, const T& v) { C::write(out, v.value); }
    template <class In>
    static T read(In& in) {
        T out{};
        out.value = C::read(in);
        return out;
    }
};

struct UnitC {
    static constexpr bool is_unit = true;
};

template <Str Name, class T_, class C>
struct Alt {
    static constexpr std::string_view name = Name.sv();
    using T = T_;
    using Codec = C;
};

template <class C>
constexpr bool is_unit_v = requires { C::is_unit; };

template <class In>
std::size_t read_variant_tag(In& in, std::span<const std::string_view> names);
template <class In>
std::size_t read_variant_ident(In& in, std::span<const std::string_view> names);

// A tag-and-content enum over a std::variant whose alternatives are As.
template <class E, Str Name, class... As>
struct Enum {
    using T = E;
    static constexpr Missing missing = Missing::Fail;
    static constexpr bool compound = true;
    static constexpr std::size_t count = sizeof...(As);
    static constexpr std::array<std::string_view, count> names{As::name...};

    static std::string adjacent() { return "adjacently tagged enum " + std::string(Name.sv()); }

    static void write(std::string& out, const E& v) {
        out.append("{\"t\":\"");
        out.append(names[v.index()]);
        out.push_back('"');
        write_content(out, v, std::index_sequence_for<As...>{});
        out.push_back('}');
    }

    template <class In>
    static E read(In& in) {
        const Scalar s = in.read_scalar();
        if (s.kind == Kind::Array) {
            auto seq = in.begin_array();
            if (!in.next_element(seq)) invalid_length(0, adjacent());
            const std::size_t index = read_variant_ident(in, names);
            if (!in.next_element(seq)) invalid_length(1, adjacent());
            E value = read_content(index, in);
            in.finish_array(seq, 2);
            return value;
        }
        if (s.kind != Kind::Object) invalid_type(s, adjacent());
        auto obj = in.begin_object();
        std::optional<std::size_t> index;
        std::optional<E> value;
        std::optional<Node> held;
        bool have_content = false;
        while (auto key = in.next_key(obj)) {
            if (*key == "t") {
                if (index) duplicate_field("t");
                index = read_variant_tag(in, names);
                if (held) {
                    Node content = std::move(*held);
                    held.reset();
                    TreeIn tree(content);
                    value.emplace(read_content(*index, tree));
                }
            } else if (*key == "c") {
                if (have_content) duplicate_field("c");
                have_content = true;
                if (index) {
                    value.emplace(read_content(*index, in));
                } else {
                    held.emplace(in.take_value());
                }
            } else {
                in.skip_value();
            }
        }
        if (!index) missing_field("t");
        if (!have_content) value.emplace(missing_content(*index, std::index_sequence_for<As...>{}));
        return std::move(*value);
    }

    template <class In>
    static E read_content(std::size_t index, In& in) {
        return dispatch(index, in, std::index_sequence_for<As...>{});
    }

private:
    template <std::size_t... I>
    static void write_content(std::string& out, const E& v, std::index_sequence<I...>) {
        ((v.index() == I ? write_alt<I>(out, std::get<I>(v)) : void()), ...);
    }

    template <std::size_t I, class A>
    static void write_alt(std::string& out, const A& alt) {
        using C = typename std::tuple_element_t<I, std::tuple<As...>>::Codec;
        if constexpr (!is_unit_v<C>) {
            out.append(",\"c\":");
            C::write(out, alt);
        } else {
            (void)out;
            (void)alt;
        }
    }

    template <std::size_t I, class In>
    static E read_alt(In& in) {
        using A = std::tuple_element_t<I, std::tuple<As...>>;
        using C = typename A::Codec;
        if constexpr (is_unit_v<C>) {
            const Scalar s = in.read_scalar();
            if (s.kind != Kind::Null) {
                invalid_type(s, "unit variant " + std::string(Name.sv()) + "::" + std::string(A::name));
            }
            return E(std::in_place_index<I>);
        } else {
            return E(std::in_place_index<I>, C::read(in));
        }
    }

    template <class In, std::size_t... I>
    static E dispatch(std::size_t index, In& in, std::index_sequence<I...>) {
        std::optional<E> out;
        (void)((index == I ? (out.emplace(read_alt<I>(in)), true) : false) || ...);
        return std::move(*out);
    }

    template <std::size_t I>
    static std::optional<E> missing_one() {
        using C = typename std::tuple_element_t<I, std::tuple<As...>>::Codec;
        if constexpr (is_unit_v<C>) {
            return E(std::in_place_index<I>);
        } else if constexpr (C::missing == Missing::None) {
            return E(std::in_place_index<I>);
        } else {
            missing_field("c");
        }
    }

    template <std::size_t... I>
    static E missing_content(std::size_t index, std::index_sequence<I...>) {
        std::optional<E> out;
        (void)((index == I ? (out = missing_one<I>(), true) : false) || ...);
        return std::move(*out);
    }
};

// Looks a name up or fails with the unknown-variant text.
inline std::size_t lookup_variant(std::string_view name, std::span<const std::string_view> names) {
    const auto index = find_name(name, names);
    if (!index) unknown_variant(name, names);
    return *index;
}

// The value given with a variant that takes none: null, or (where the input
// allows it) an empty object.
template <class In>
void read_unit_value(In& in, bool accept_empty_object) {
    const Scalar v = in.read_scalar();
    if (v.kind == Kind::Null) return;
    if (v.kind == Kind::Object && accept_empty_object) {
        auto inner = in.begin_object();
        if (!in.next_key(inner)) return;
    }
    invalid_type(v, "unit");
}

[[noreturn]] inline void single_key_map() {
    fail(ReadErrorKind::Type, "invalid value: map, expected map with a single key");
}

// The value of "t": a name, or a one-entry object naming it.
template <class In>
std::size_t read_variant_tag(In& in, std::span<const std::string_view> names) {
    const Scalar s = in.read_scalar();
    if (s.kind == Kind::String) return lookup_variant(s.s, names);
    if (s.kind != Kind::Object) invalid_type(s, "string or map");
    auto obj = in.begin_object();
    const auto key = in.next_key(obj);
    if (!key) single_key_map();
    const std::size_t index = lookup_variant(*key, names);
    read_unit_value(in, In::tag_accepts_empty);
    if (in.next_key(obj)) single_key_map();
    return index;
}

// The first element of the array form: a name, or where the input allows
// it an index.
template <class In>
std::size_t read_variant_ident(In& in, std::span<const std::string_view> names) {
    const Scalar s = in.read_scalar();
    if (s.kind == Kind::String) return lookup_variant(s.s, names);
    if (In::accepts_index && s.kind == Kind::UInt) {
        if (s.u >= names.size()) {
            invalid_value(s, "variant index 0 <= i < " + std::to_string(names.size()));
        }
        return static_cast<std::size_t>(s.u);
    }
    invalid_type(s, "variant identifier");
}

// A lenient field: a wrong scalar gives the default; an array or object
// where a scalar belongs is refused. The rule follows what reading the text
// in place can do: a refused scalar has been stepped over, a refused array or
// object has not, so the record cannot go on behind it. Held values are
// judged the same way, so a record reads alike in either key order.
template <class C>
struct Lenient {
    using T = typename C::T;
    static constexpr Missing missing = Missing::Fail;
    static constexpr bool compound = false;
    static void write(std::string& out, const T& v) { C::write(out, v); }
    template <class In>
    static T read(In& in) {
        const Kind kind = in.peek();
        if (kind == Kind::Array || kind == Kind::Object) {
            Scalar s;
            s.kind = kind;
            fail(ReadErrorKind::Type, "invalid type: " + describe(s) + ", expected a scalar in a lenient field");
        }
        try {
            return C::read(in);
        } catch (const ReadError& e) {
            if (ends_the_read(e)) throw;
            return T{};
        }
    }
};

// A lenient field whose value is an array or object. It is held and read
// whole; a refusal gives the default only where the text reader would have
// stopped right behind the value (Resume says where), else the record is
// refused.
template <class C, class Resume>
struct LenientCompound {
    using T = typename C::T;
    static constexpr Missing missing = Missing::Fail;
    static constexpr bool compound = true;
    static void write(std::string& out, const T& v) { C::write(out, v); }
    template <class In>
    static T read(In& in) {
        Node held = in.take_value();
        const bool resumes = Resume::after_refusal(held);
        TreeIn tree(held);
        try {
            return C::read(tree);
        } catch (const ReadError&) {
            if (!resumes) throw;
            return T{};
        }
    }
};

inline bool is_compound(const Node& n) {
    return n.kind == Kind::Array || n.kind == Kind::Object;
}

// For a map whose values must be of kind V: the first refused value must be
// a scalar and the last entry.
template <Kind V>
struct MapResume {
    static bool after_refusal(const Node& v) {
        if (v.kind != Kind::Object) return !is_compound(v);
        for (std::size_t k = 1; k < v.items.size(); k += 2) {
            if (v.items[k].kind != V) return !is_compound(v.items[k]) && k + 1 == v.items.size();
        }
        return true;
    }
};

// For a pair of byte arrays.
struct BytesPairResume {
    // Whether a byte array refused at `e` leaves the reader behind `e`;
    // nullopt when `e` is a valid byte array.
    static std::optional<bool> bytes_refusal(const Node& e) {
        if (e.kind != Kind::Array) return !is_compound(e);
        for (std::size_t k = 0; k < e.items.size(); ++k) {
            const Node& b = e.items[k];
            if (b.kind != Kind::UInt || b.u > 255) return !is_compound(b) && k + 1 == e.items.size();
        }
        return std::nullopt;
    }
    static bool after_refusal(const Node& v) {
        if (v.kind != Kind::Array) return !is_compound(v);
        const std::size_t n = v.items.size();
        for (std::size_t k = 0; k < 2 && k < n; ++k) {
            if (auto stops = bytes_refusal(v.items[k])) return *stops && k + 1 == n;
        }
        return n < 2;  // too short closes at "]"; too long stops at ","
    }
};

// A record read from an object or from an array of its fields in order;
// absent fields keep their defaults. Fields carry their own leniency.
template <class T_, Str Name, class... Fs>
struct Record : FieldObject<T_, Fs...> {
    using typename FieldObject<T_, Fs...>::T;
    using typename FieldObject<T_, Fs...>::Set;
    template <class In>
    static T read(In& in) {
        const Scalar s = in.read_scalar();
        T out{};
        if (s.kind == Kind::Array) {
            auto seq = in.begin_array();
            std::size_t k = 0;
            while (k < Set::count && in.next_element(seq)) {
                Set::read_one(k, in, out);
                ++k;
            }
            if (k == Set::count) in.finish_array(seq, Set::count);
            return out;
        }
        if (s.kind != Kind::Object) invalid_type(s, "struct " + std::string(Name.sv()));
        Set::read_object(in, out, false);
        return out;
    }
};

} // namespace ipc::detail
