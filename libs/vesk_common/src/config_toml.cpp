/*
 * Builds TOML text by appending to one string, out_, in the order the calls arrive. The value
 * methods write the key through key(), then the value and a newline; the two table methods write a
 * header and reuse string() or boolean() for their entries. Text that is not valid UTF-8 is left
 * out and turns ok_ false for good, so a caller checks ok() before using what take() moves out.
 * Top-level keys must come before the first table, because TOML gives the keys after a header to
 * that table.
 */
#include "config_toml.h"

#include "config_internal.h"

#include <cstdio>

namespace vesk_common::config {
namespace {

// TOML accepts a key without quotes only if it is non-empty and made of these ASCII characters;
// other names go through quoted().
bool is_bare_key(std::string_view name)
{
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// A TOML literal string has no escapes, so a single quote or a control character other than tab
// rules it out. Bytes from 0x80 up pass here, which is why callers test for UTF-8 as well.
bool can_be_literal(std::string_view value)
{
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\'' || (u < 0x20 && c != '\t') || u == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace

void TomlWriter::quoted(std::string_view value)
{
    if (!is_valid_utf8(value)) {
        ok_ = false;
        return;
    }
    out_ += '"';
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\t': out_ += "\\t"; break;
        case '\n': out_ += "\\n"; break;
        case '\f': out_ += "\\f"; break;
        case '\r': out_ += "\\r"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04X", u);
                out_ += buffer;
            } else {
                out_ += c;
            }
        }
    }
    out_ += '"';
}

void TomlWriter::key(std::string_view name)
{
    if (is_bare_key(name)) {
        out_ += name;
    } else {
        quoted(name);
    }
    out_ += " = ";
}

void TomlWriter::string(std::string_view name, std::string_view value)
{
    key(name);
    if (is_valid_utf8(value) && can_be_literal(value)) {
        out_ += '\'';
        out_ += value;
        out_ += '\'';
    } else {
        quoted(value);
    }
    out_ += '\n';
}

void TomlWriter::integer(std::string_view name, std::int64_t value)
{
    key(name);
    out_ += std::to_string(value);
    out_ += '\n';
}

void TomlWriter::boolean(std::string_view name, bool value)
{
    key(name);
    out_ += value ? "true\n" : "false\n";
}

void TomlWriter::int_array(std::string_view name, const std::vector<std::int64_t>& values)
{
    key(name);
    if (values.empty()) {
        out_ += "[]\n";
        return;
    }
    out_ += "[\n";
    for (auto v : values) {
        out_ += "    " + std::to_string(v) + ",\n";
    }
    out_ += "]\n";
}

// The pointers are dereferenced unchecked, so none may be null. std::to_string promotes each byte
// to int, so 200 is written as the number 200.
void TomlWriter::byte_arrays(std::string_view name, const std::vector<const std::vector<std::uint8_t>*>& arrays)
{
    key(name);
    out_ += "[\n";
    for (const auto* array : arrays) {
        if (array->empty()) {
            out_ += "    [],\n";
            continue;
        }
        out_ += "    [\n";
        for (auto b : *array) {
            out_ += "        " + std::to_string(b) + ",\n";
        }
        out_ += "    ],\n";
    }
    out_ += "]\n";
}

void TomlWriter::string_array(std::string_view name, const std::vector<std::string>& values)
{
    key(name);
    if (values.empty()) {
        out_ += "[]\n";
        return;
    }
    out_ += "[\n";
    for (const auto& v : values) {
        out_ += "    ";
        if (is_valid_utf8(v) && can_be_literal(v)) {
            out_ += '\'' + v + '\'';
        } else {
            quoted(v);
        }
        out_ += ",\n";
    }
    out_ += "]\n";
}

// Opens a new table, which stays in force for the keys that follow until the next header.
void TomlWriter::table_header(std::string_view name)
{
    out_ += "\n[";
    if (is_bare_key(name)) {
        out_ += name;
    } else {
        quoted(name);
    }
    out_ += "]\n";
}

void TomlWriter::string_table(std::string_view name, const std::unordered_map<std::string, std::string>& map)
{
    table_header(name);
    for (const auto& [k, v] : map) {
        string(k, v);
    }
}

void TomlWriter::bool_table(std::string_view name, const std::unordered_map<std::string, bool>& map)
{
    table_header(name);
    for (const auto& [k, v] : map) {
        boolean(k, v);
    }
}

} // namespace vesk_common::config
