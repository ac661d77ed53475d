/*
 * Appends pieces of compact JSON to a string the caller owns: escaped text, numbers, and the
 * commas and keys between them. Nothing already written is changed, so the order of calls is the
 * order of the text. OpenObject writes no brackets; the caller does, and uses one OpenObject per
 * object or array because its flag decides when a comma is due.
 */
#include "ipc/json_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace ipc {

namespace {

template <class N>
void append_integer(std::string& out, N value) {
    // A 64-bit integer takes at most 20 characters with its sign, so the conversion cannot run out
    // of room.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out.append(buf, end);
}

} // namespace

void json_write_escaped_text(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Start of the bytes not yet copied. Plain stretches are appended whole: for a"b the loop
    // copies a, writes the escaped quote and moves run to b, which the append after the loop
    // copies.
    const char* run = text.data();
    const char* end = text.data() + text.size();
    for (const char* p = run; p != end; ++p) {
        // As a signed char, a UTF-8 byte above 0x7F would be negative and be taken for a control
        // byte.
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(run, p);
        run = p + 1;
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case 0x08: out.append("\\b"); break;
        case 0x09: out.append("\\t"); break;
        case 0x0A: out.append("\\n"); break;
        case 0x0C: out.append("\\f"); break;
        case 0x0D: out.append("\\r"); break;
        default: {
            const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(esc, sizeof esc);
        }
        }
    }
    out.append(run, end);
    out.push_back('"');
}

void json_write_f32(std::string& out, float value) {
    if (std::isnan(value)) {
        out.append("0.0");
        return;
    }
    if (std::isinf(value)) {
        out.append(value < 0 ? "-1e39" : "1e39");
        return;
    }
    if (value == 0) {
        out.append(std::signbit(value) ? "-0.0" : "0.0");
        return;
    }
    // Shortest round-trip digits, then our own layout of them.
    char buf[48];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;
    const char* p = buf;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    // The shortest form of a float has at most 9 significant digits.
    char digits[16];
    int n = 0;
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.') digits[n++] = *p;
    }
    int exp10 = 0;
    if (p != end) {
        ++p;
        // from_chars does not accept a leading plus, so it is stepped over.
        std::from_chars(*p == '+' ? p + 1 : p, end, exp10);
    }
    // For 150 the text is 1.5e+02, giving digits 15, n 2 and point 3; one zero is padded and 150.0
    // comes out.
    const int point = exp10 + 1;  // value is 0.digits x 10^point
    if (point >= n && point <= 13) {
        out.append(digits, static_cast<std::size_t>(n));
        out.append(static_cast<std::size_t>(point - n), '0');
        out.append(".0");
    } else if (point > 0 && point <= 13) {
        out.append(digits, static_cast<std::size_t>(point));
        out.push_back('.');
        // The point falls inside the digits: 12.5 has digits 125 and point 2.
        out.append(digits + point, static_cast<std::size_t>(n - point));
    } else if (point <= 0 && point >= -5) {
        out.append("0.");
        // 0.00015 has point -3, so three zeros go before 15.
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, static_cast<std::size_t>(n));
    } else {
        // Very large or small values keep an exponent, without plus or padding: 1e-7 has point -6
        // and is written as 1e-7.
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits + 1, static_cast<std::size_t>(n - 1));
        }
        out.push_back('e');
        append_integer(out, point - 1);
    }
}

void OpenObject::begin_entry(std::string_view key) {
    if (has_entry_) out_.push_back(',');
    // Set before the value is written, so each call must be followed by exactly one value.
    has_entry_ = true;
    if (!key.empty()) {
        json_write_escaped_text(out_, key);
        out_.push_back(':');
    }
}

void OpenObject::field_text(std::string_view key, std::string_view value) {
    begin_entry(key);
    json_write_escaped_text(out_, value);
}

void OpenObject::field_bool(std::string_view key, bool value) {
    begin_entry(key);
    out_.append(value ? "true" : "false");
}

void OpenObject::field_i32(std::string_view key, std::int32_t value) {
    begin_entry(key);
    append_integer(out_, value);
}

void OpenObject::field_u32(std::string_view key, std::uint32_t value) {
    begin_entry(key);
    append_integer(out_, value);
}

void OpenObject::field_i64(std::string_view key, std::int64_t value) {
    begin_entry(key);
    append_integer(out_, value);
}

void OpenObject::field_u64(std::string_view key, std::uint64_t value) {
    begin_entry(key);
    append_integer(out_, value);
}

void OpenObject::field_float(std::string_view key, float value) {
    begin_entry(key);
    json_write_f32(out_, value);
}

void OpenObject::elem_i32(std::int32_t value) {
    // The empty key leaves just the separator, as an array element needs.
    begin_entry({});
    append_integer(out_, value);
}

} // namespace ipc
