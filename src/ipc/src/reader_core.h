#pragma once

// The two inputs every content reader runs on: the frame's text read in
// place (TextIn) and a value held in memory because its tag came after it
// (TreeIn over a Node). Readers are templates over the input, so each is
// written once; what differs between the inputs stays in these classes.
// Failures are thrown as ReadError inside the reader and turned into an
// error value at the public entry; nothing escapes it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/read_error.h"

namespace ipc::detail {

[[noreturn]] void fail(ReadErrorKind kind, std::string text);
// "syntax error: <what> at byte <position>", for text that is no JSON or
// (the same words) no valid string.
[[noreturn]] void fail_syntax(const char* what, std::size_t position);
[[noreturn]] void fail_encoding(const char* what, std::size_t position);

enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Real, String, Array, Object };

// One value as the reader sees it; for arrays and objects only the kind.
struct Scalar {
    Kind kind = Kind::Null;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
    std::string_view s;
};

// "integer `5`", "string \"x\"", "map" ...
std::string describe(const Scalar& value);
[[noreturn]] void invalid_type(const Scalar& value, std::string_view expected);
[[noreturn]] void invalid_value(const Scalar& value, std::string_view expected);
[[noreturn]] void invalid_length(std::size_t n, std::string_view expected);
[[noreturn]] void missing_field(std::string_view key);
[[noreturn]] void duplicate_field(std::string_view key);
[[noreturn]] void unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string elements_in_sequence(std::size_t n);

// A value held in memory: object entries are stored as key, value, key,
// value ... in `items`, in arrival order, repeated keys kept.
struct Node {
    Kind kind = Kind::Null;
    union {
        bool b;
        std::uint64_t u;
        std::int64_t i;
        double d;
    };
    std::unique_ptr<std::string> s;
    std::vector<Node> items;

    Node() : u(0) {}
    Scalar scalar() const;
};

class TextIn {
public:
    static constexpr bool accepts_index = false;     // [3, content] is refused
    static constexpr bool tag_accepts_empty = false;  // {"t":{"Close":{}}} is refused

    explicit TextIn(std::string_view text) : p_(text.data()), begin_(text.data()), end_(text.data() + text.size()) {}

    struct Seq {
        bool first = true;
    };
    using Obj = Seq;

    Kind peek();
    Scalar read_scalar();
    std::string own_text(const Scalar& s) { return std::string(s.s); }

    Seq begin_array();
    bool next_element(Seq& seq);
    void finish_array(Seq& seq, std::size_t taken);
    std::size_t size_hint(const Seq&) const { return 0; }

    Obj begin_object();
    // The next key with its ":" consumed, or nothing once "}" is consumed.
    std::optional<std::string_view> next_key(Obj& obj);
    void skip_value();
    Node take_value();

    bool at_end();
    std::size_t position() const { return static_cast<std::size_t>(p_ - begin_); }

private:
    void skip_blanks();
    void take_depth();
    void give_depth() { ++depth_; }
    void expect_literal(const char* word, std::size_t n);
    std::string_view read_string();
    void read_number(Scalar& out);
    void skip_string();
    // After "\\u": the escaped code point, a surrogate pair joined into one.
    std::uint32_t read_unicode_escape();
    void skip_number();
    Node build(Kind kind);
    [[noreturn]] void syntax(const char* what) const { fail_syntax(what, position()); }
    [[noreturn]] void encoding(const char* what) const { fail_encoding(what, position()); }

    const char* p_;
    const char* begin_;
    const char* end_;
    std::string scratch_;
    int depth_ = 128;
};

class TreeIn {
public:
    static constexpr bool accepts_index = true;
    static constexpr bool tag_accepts_empty = true;

    explicit TreeIn(Node& root) : cur_(&root) {}

    struct Seq {
        Node* node;
        std::size_t index;
    };
    using Obj = Seq;

    Kind peek() const { return cur_->kind; }
    Scalar read_scalar() const { return cur_->scalar(); }
    std::string own_text(const Scalar&) { return std::move(*cur_->s); }

    Seq begin_array() { return Seq{cur_, 0}; }
    bool next_element(Seq& seq) {
        if (seq.index >= seq.node->items.size()) return false;
        cur_ = &seq.node->items[seq.index++];
        return true;
    }
    void finish_array(Seq& seq, std::size_t taken);
    std::size_t size_hint(const Seq& seq) const { return seq.node->items.size() - seq.index; }

    Obj begin_object() { return Seq{cur_, 0}; }
    std::optional<std::string_view> next_key(Obj& obj) {
        if (obj.index >= obj.node->items.size()) return std::nullopt;
        std::string_view key = *obj.node->items[obj.index].s;
        cur_ = &obj.node->items[obj.index + 1];
        obj.index += 2;
        return key;
    }
    void skip_value() {}
    Node take_value() { return std::move(*cur_); }

private:
    Node* cur_;
};

// Appends a code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

// Shortest-form name lookup: lengths first, then bytes.
std::optional<std::size_t> find_name(std::string_view name, std::span<const std::string_view> names);

} // namespace ipc::detail
