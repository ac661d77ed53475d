/*
 * Parses JSON text in place with a single cursor, builds in-memory trees from it, and words the
 * errors that both inputs report. A caller peeks at the next value's kind, then either reads it as
 * a scalar or opens the container and steps through it with next_element or next_key, which also
 * consume the separators and the closing bracket. The text methods share the cursor p_, the
 * remaining nesting allowance depth_ and the buffer scratch_, so the order of calls matters. An
 * opened container has to be stepped to its end or finished, or both the cursor and the allowance
 * are left inside it. Failures throw through fail, and syntax and encoding errors carry the byte
 * offset the cursor had reached.
 */
#include "reader_core.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace ipc::detail {

// Each ReadError raised in this file leaves through this throw. It never returns, so the code
// after a failed check can rely on the checked condition.
void fail(ReadErrorKind kind, std::string text) {
    throw ReadError{kind, std::move(text)};
}

namespace {

[[noreturn]] void fail_at(ReadErrorKind kind, const char* what, std::size_t position) {
    std::string text = "syntax error: ";
    text += what;
    text += " at byte ";
    text += std::to_string(position);
    fail(kind, std::move(text));
}

} // namespace

void fail_syntax(const char* what, std::size_t position) {
    fail_at(ReadErrorKind::Syntax, what, position);
}

void fail_encoding(const char* what, std::size_t position) {
    fail_at(ReadErrorKind::Encoding, what, position);
}

// Words a value for error messages: scalars are shown with their content, containers by kind
// alone, since Scalar does not carry their items.
std::string describe(const Scalar& v) {
    switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.b ? "boolean `true`" : "boolean `false`";
    case Kind::UInt: return "integer `" + std::to_string(v.u) + "`";
    case Kind::Int: return "integer `" + std::to_string(v.i) + "`";
    case Kind::Real: {
        char buf[40];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.d);
        (void)ec;
        std::string digits(buf, end);
        // Shortest-form output drops the fraction of a whole number, so 1.0 comes out as "1" and
        // would look like an integer; ".0" is added back. A result such as "1e+30", "inf" or "nan"
        // already contains one of the searched characters and stays as it is.
        if (digits.find_first_of(".ein") == std::string::npos) digits += ".0";
        return "floating point `" + digits + "`";
    }
    case Kind::String: return "string \"" + std::string(v.s) + "\"";
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    }
    return "value";
}

void invalid_type(const Scalar& value, std::string_view expected) {
    fail(ReadErrorKind::Type, "invalid type: " + describe(value) + ", expected " + std::string(expected));
}

void invalid_value(const Scalar& value, std::string_view expected) {
    fail(ReadErrorKind::Type, "invalid value: " + describe(value) + ", expected " + std::string(expected));
}

void invalid_length(std::size_t n, std::string_view expected) {
    fail(ReadErrorKind::Type, "invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

void missing_field(std::string_view key) {
    fail(ReadErrorKind::Type, "missing field `" + std::string(key) + "`");
}

void duplicate_field(std::string_view key) {
    fail(ReadErrorKind::Type, "duplicate field `" + std::string(key) + "`");
}

void unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    std::string text = "unknown variant `";
    text.append(name);
    text.append("`, expected ");
    // The list reads naturally for its length: one name gives "expected `a`", two give "expected
    // `a` or `b`", and three give "expected one of `a`, `b`, `c`".
    if (names.size() > 2) text.append("one of ");
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k) text.append(names.size() == 2 ? " or " : ", ");
        text.push_back('`');
        text.append(names[k]);
        text.push_back('`');
    }
    fail(ReadErrorKind::Type, std::move(text));
}

std::string elements_in_sequence(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

// Linear search returning the index of the first exact, case-sensitive match. Comparing lengths
// first keeps memcmp within both names and stops a prefix from matching.
std::optional<std::size_t> find_name(std::string_view name, std::span<const std::string_view> names) {
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k].size() == name.size() && std::memcmp(names[k].data(), name.data(), name.size()) == 0) {
            return k;
        }
    }
    return std::nullopt;
}

// Copies out the union member that kind says is active; reading another one would be undefined.
// For a string the result is a view into the node's own text, so it must not outlive that text or
// be used after the text is moved away. Arrays and objects yield just their kind.
Scalar Node::scalar() const {
    Scalar out;
    out.kind = kind;
    switch (kind) {
    case Kind::Bool: out.b = b; break;
    case Kind::UInt: out.u = u; break;
    case Kind::Int: out.i = i; break;
    case Kind::Real: out.d = d; break;
    case Kind::String: out.s = *s; break;
    default: break;
    }
    return out;
}

// Called after a fixed number of elements was taken. Leftovers are an error that reports the full
// length: 5 taken from an array of 7 gives "invalid length 7, expected 5 elements in sequence".
void TreeIn::finish_array(Seq& seq, std::size_t taken) {
    if (seq.index < seq.node->items.size()) {
        invalid_length(seq.node->items.size(), elements_in_sequence(taken));
    }
}

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}


} // namespace

// Picks the shortest encoding by range and spreads the bits over the lead byte and six-bit
// continuation bytes. U+20AC takes three bytes: 0xE0|0x2, 0x80|0x02, 0x80|0x2C, which is E2 82 AC.
// Surrogates are not rejected here, so callers must have dealt with them.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void TextIn::skip_blanks() {
    while (p_ != end_ && is_blank(*p_)) ++p_;
}

bool TextIn::at_end() {
    skip_blanks();
    return p_ == end_;
}

// Charges one nesting level before a container is entered. Starting from 128 and refusing at 1, it
// lets 127 containers be open at once and fails on the 128th. The level is given back where the
// closing bracket is consumed: in next_element, finish_array or next_key.
void TextIn::take_depth() {
    if (depth_ <= 1) fail(ReadErrorKind::Depth, "recursion limit exceeded");
    --depth_;
}

// Classifies the next value by its first character without consuming it, so it can be called
// repeatedly. For numbers the answer is provisional: "-" gives Int and a digit gives UInt, but
// read_number may settle on Real.
Kind TextIn::peek() {
    skip_blanks();
    if (p_ == end_) syntax("EOF while parsing a value");
    switch (*p_) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    case '-': return Kind::Int;
    default:
        if (is_digit(*p_)) return Kind::UInt;
        syntax("expected value");
    }
}

// Compares the remaining length first, so memcmp stays inside the text. Just the word itself is
// matched; in "nullx" the "x" is left for whatever reads next.
void TextIn::expect_literal(const char* word, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) syntax("expected ident");
    p_ += n;
}

// Reads one scalar and consumes it. For "[" and "{" nothing but blanks is consumed and the kind
// alone is returned, so the caller can still open the container with begin_array or begin_object.
Scalar TextIn::read_scalar() {
    Scalar out;
    out.kind = peek();
    switch (out.kind) {
    case Kind::Null: expect_literal("null", 4); break;
    case Kind::Bool:
        if (*p_ == 't') {
            expect_literal("true", 4);
            out.b = true;
        } else {
            expect_literal("false", 5);
        }
        break;
    case Kind::String: out.s = read_string(); break;
    case Kind::UInt:
    case Kind::Int: read_number(out); break;
    default: break;
    }
    return out;
}

// Expects the cursor on the opening quote. Without escapes the result is a view straight into the
// input text; with escapes it is a view of scratch_, which the next escaped string overwrites.
// Callers must use or copy the result before reading another string.
std::string_view TextIn::read_string() {
    ++p_;  // opening quote
    const char* start = p_;
    while (p_ != end_) {
        const char c = *p_;
        if (c == '"') {
            std::string_view view(start, static_cast<std::size_t>(p_ - start));
            ++p_;
            return view;
        }
        if (c == '\\') break;
        if (static_cast<unsigned char>(c) < 0x20) encoding("control character in string");
        ++p_;
    }
    if (p_ == end_) syntax("EOF while parsing a string");
    // The first escape ends the in-place scan. What was scanned so far is copied, and decoding
    // goes on from the backslash.
    scratch_.assign(start, p_);
    while (true) {
        if (p_ == end_) syntax("EOF while parsing a string");
        const char c = *p_;
        if (c == '"') {
            ++p_;
            return scratch_;
        }
        if (static_cast<unsigned char>(c) < 0x20) encoding("control character in string");
        if (c != '\\') {
            // Plain characters are appended as one run up to the next quote, backslash or control
            // character, which the next turn of the loop then handles.
            const char* run = p_;
            while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
            scratch_.append(run, p_);
            continue;
        }
        ++p_;
        if (p_ == end_) syntax("EOF while parsing a string");
        const char e = *p_++;
        switch (e) {
        case '"': scratch_.push_back('"'); break;
        case '\\': scratch_.push_back('\\'); break;
        case '/': scratch_.push_back('/'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u': {
            const std::uint32_t cp = read_unicode_escape();
            append_utf8(scratch_, cp);
            break;
        }
        default: syntax("invalid escape");
        }
    }
}

std::uint32_t TextIn::read_unicode_escape() {
    auto read_hex4 = [this]() -> std::uint32_t {
        // All four digits are checked before the cursor moves, so an error position points at the
        // first of them.
        if (end_ - p_ < 4) syntax("EOF while parsing a string");
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = hex_value(p_[k]);
            if (h < 0) syntax("invalid escape");
            v = (v << 4) | static_cast<std::uint32_t>(h);
        }
        p_ += 4;
        return v;
    };
    std::uint32_t cp = read_hex4();
    // A trailing surrogate has meaning only after a leading one, so meeting it first is an
    // encoding error.
    if (cp >= 0xDC00 && cp <= 0xDFFF) encoding("lone trailing surrogate");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') encoding("unpaired surrogate");
        p_ += 2;
        const std::uint32_t low = read_hex4();
        if (low < 0xDC00 || low > 0xDFFF) encoding("unpaired surrogate");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    return cp;
}

// Checks the JSON number grammar by hand, then converts the accepted range and settles out.kind.
// Expects the cursor on "-" or a digit. The grammar pass is needed because from_chars has its own
// idea of a number and would, for example, accept "01".
void TextIn::read_number(Scalar& out) {
    const char* start = p_;
    const bool neg = *p_ == '-';
    if (neg) ++p_;
    if (p_ == end_ || !is_digit(*p_)) syntax("invalid number");
    // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
    if (*p_ == '0') {
        ++p_;
        if (p_ != end_ && is_digit(*p_)) syntax("invalid number");
    } else {
        while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    const char* int_end = p_;
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
        ++p_;
        if (p_ == end_ || !is_digit(*p_)) syntax("invalid number");
        while (p_ != end_ && is_digit(*p_)) ++p_;
        integral = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_ || !is_digit(*p_)) syntax("invalid number");
        while (p_ != end_ && is_digit(*p_)) ++p_;
        // An exponent makes the number a real even when its value is whole, so "1e2" becomes Real
        // 100 and not UInt.
        integral = false;
    }
    // Integers are parsed as an unsigned magnitude without the sign. One that does not fit, such
    // as 18446744073709551616, falls through and is read as Real.
    if (integral) {
        std::uint64_t mag = 0;
        auto [ptr, ec] = std::from_chars(start + (neg ? 1 : 0), int_end, mag);
        (void)ptr;
        if (ec == std::errc()) {
            if (!neg) {
                out.kind = Kind::UInt;
                out.u = mag;
                return;
            }
            // The magnitude may reach 2^63, the size of the smallest int64. Zero is left out so
            // that "-0" falls through to Real and keeps its sign.
            if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
                out.kind = Kind::Int;
                // Negating in unsigned arithmetic avoids signed overflow: for 5, 0 - 5 wraps to
                // 2^64 - 5, which converts to -5, and 2^63 converts to the int64 minimum.
                out.i = static_cast<std::int64_t>(0 - mag);
                return;
            }
        }
    }
    out.kind = Kind::Real;
    auto [ptr, ec] = std::from_chars(start, p_, out.d);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        // Too small reads as zero; too large is no 64-bit real at all.
        const std::string copy(start, p_);
        // from_chars reports overflow and underflow with the same code and leaves out.d unset, so
        // strtod is asked which it was: 1e400 comes back huge and is refused, while 1e-400 comes
        // back near zero.
        const double v = std::strtod(copy.c_str(), nullptr);
        if (v > 1.0 || v < -1.0) syntax("number out of range");
        out.d = neg ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
        syntax("invalid number");
    }
}

// The cursor must be on "[", as peek reports by Kind::Array; the character is skipped without
// another check.
TextIn::Seq TextIn::begin_array() {
    take_depth();
    ++p_;
    return Seq{};
}

// Moves to the next element and returns true, or consumes "]", gives the level back and returns
// false. After false the array is already closed, so finish_array must not follow.
bool TextIn::next_element(Seq& seq) {
    skip_blanks();
    if (p_ == end_) syntax("EOF while parsing a list");
    if (*p_ == ']') {
        ++p_;
        give_depth();
        return false;
    }
    // No comma is due before the first element. In "[,1]" the comma is therefore left in place and
    // refused when the value is read.
    if (seq.first) {
        seq.first = false;
        return true;
    }
    if (*p_ != ',') syntax("expected `,` or `]`");
    ++p_;
    skip_blanks();
    if (p_ == end_) syntax("EOF while parsing a value");
    if (*p_ == ']') syntax("trailing comma");
    return true;
}

// Closes an array after a fixed number of elements, when next_element has not yet returned false.
// Anything other than "]" here, a further comma included, is an error.
void TextIn::finish_array(Seq&, std::size_t) {
    skip_blanks();
    if (p_ == end_) syntax("EOF while parsing a list");
    if (*p_ != ']') syntax("trailing characters");
    ++p_;
    give_depth();
}

TextIn::Obj TextIn::begin_object() {
    take_depth();
    ++p_;
    return Obj{};
}

// The returned key may lie in scratch_, so it has to be used or copied before the value is read.
// The value must then be read or skipped before the next call, which expects a comma or "}".
std::optional<std::string_view> TextIn::next_key(Obj& obj) {
    skip_blanks();
    if (p_ == end_) syntax("EOF while parsing an object");
    if (*p_ == '}') {
        ++p_;
        give_depth();
        return std::nullopt;
    }
    if (!obj.first) {
        if (*p_ != ',') syntax("expected `,` or `}`");
        ++p_;
        skip_blanks();
        if (p_ == end_) syntax("EOF while parsing a value");
        if (*p_ == '}') syntax("trailing comma");
    }
    obj.first = false;
    if (*p_ != '"') syntax("key must be a string");
    std::string_view key = read_string();
    skip_blanks();
    if (p_ == end_ || *p_ != ':') syntax("expected `:`");
    ++p_;
    return key;
}

// Walks over a string with the same checks as read_string but stores nothing, so a key still held
// in scratch_ stays intact.
void TextIn::skip_string() {
    ++p_;
    while (true) {
        if (p_ == end_) syntax("EOF while parsing a string");
        const char c = *p_;
        if (c == '"') {
            ++p_;
            return;
        }
        if (static_cast<unsigned char>(c) < 0x20) encoding("control character in string");
        if (c != '\\') {
            ++p_;
            continue;
        }
        // Escapes are checked exactly as when reading, surrogates included.
        ++p_;
        if (p_ == end_) syntax("EOF while parsing a string");
        const char e = *p_++;
        if (e == 'u') {
            read_unicode_escape();
        } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
            syntax("invalid escape");
        }
    }
}

void TextIn::skip_number() {
    Scalar ignored;
    read_number(ignored);
}

// Checks and steps over one value of any shape. The stack holds the opening bracket of each
// unfinished container; depth_ is not charged, so the nesting limit does not apply to skipped
// values.
void TextIn::skip_value() {
    // Nesting is kept on a stack of our own, so no depth of a skipped value
    // can exhaust the call stack; its size stays below the text's length.
    std::string open;
    while (true) {
        // A value is expected here.
        skip_blanks();
        if (p_ == end_) syntax("EOF while parsing a value");
        const char c = *p_;
        bool closed_value = true;
        if (c == '[' || c == '{') {
            ++p_;
            skip_blanks();
            if (p_ == end_) syntax("EOF while parsing a value");
            // An empty container is complete at once and never goes on the stack.
            if ((c == '[' && *p_ == ']') || (c == '{' && *p_ == '}')) {
                ++p_;
            } else {
                open.push_back(c);
                closed_value = false;
                // In an object the first key and its colon are consumed here, so that the next
                // turn of the outer loop starts at a value, just as it does for an array.
                if (c == '{') {
                    if (*p_ != '"') syntax("key must be a string");
                    skip_string();
                    skip_blanks();
                    if (p_ == end_ || *p_ != ':') syntax("expected `:`");
                    ++p_;
                }
            }
        } else if (c == '"') {
            skip_string();
        } else if (c == 'n') {
            expect_literal("null", 4);
        } else if (c == 't') {
            expect_literal("true", 4);
        } else if (c == 'f') {
            expect_literal("false", 5);
        } else if (c == '-' || is_digit(c)) {
            skip_number();
        } else {
            syntax("expected value");
        }
        // A container was just opened, so its first value comes next and there is nothing to close
        // yet.
        if (!closed_value) continue;
        // After a value: close containers or move to the next element.
        while (true) {
            if (open.empty()) return;
            skip_blanks();
            if (p_ == end_) syntax("EOF while parsing a value");
            const char top = open.back();
            if ((top == '[' && *p_ == ']') || (top == '{' && *p_ == '}')) {
                ++p_;
                open.pop_back();
                continue;
            }
            if (*p_ != ',') syntax(top == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            ++p_;
            if (top == '{') {
                skip_blanks();
                if (p_ == end_ || *p_ != '"') syntax("key must be a string");
                skip_string();
                skip_blanks();
                if (p_ == end_ || *p_ != ':') syntax("expected `:`");
                ++p_;
            }
            break;
        }
    }
}

// Builds an owned tree by recursion. begin_array and begin_object charge depth_, which bounds the
// recursion. Expects kind to be what peek has just returned.
Node TextIn::build(Kind kind) {
    Node node;
    if (kind == Kind::Array) {
        node.kind = Kind::Array;
        Seq seq = begin_array();
        while (next_element(seq)) node.items.push_back(build(peek()));
        return node;
    }
    if (kind == Kind::Object) {
        node.kind = Kind::Object;
        Obj obj = begin_object();
        while (auto key = next_key(obj)) {
            Node k;
            k.kind = Kind::String;
            // The key is copied before its value is built, since a string inside that value may
            // overwrite scratch_.
            k.s = std::make_unique<std::string>(*key);
            node.items.push_back(std::move(k));
            node.items.push_back(build(peek()));
        }
        return node;
    }
    const Scalar s = read_scalar();
    // The kind comes from the scalar and not from the argument, because peek's guess for a number
    // may have changed to Real.
    node.kind = s.kind;
    switch (s.kind) {
    case Kind::Bool: node.b = s.b; break;
    case Kind::UInt: node.u = s.u; break;
    case Kind::Int: node.i = s.i; break;
    case Kind::Real: node.d = s.d; break;
    case Kind::String: node.s = std::make_unique<std::string>(s.s); break;
    default: break;
    }
    return node;
}

Node TextIn::take_value() {
    return build(peek());
}

} // namespace ipc::detail
