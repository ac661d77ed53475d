#pragma once

// Primitive writers of compact JSON text, for other JSON texts the service
// writes in the same style as its messages.

#include <cstdint>
#include <string>
#include <string_view>

namespace ipc {

// Appends `text` as a JSON string: quote, backslash and control bytes escaped,
// every other byte (UTF-8 included) copied unchanged.
void json_write_escaped_text(std::string& out, std::string_view text);

// Appends a float in the shortest form that reads back to the same float.
// Infinities are written as +-1e39, which every reader turns back into the
// same infinity; NaN, which JSON cannot express, is written as 0.0.
void json_write_f32(std::string& out, float value);

// An object or array whose opening bracket has been written; each entry or
// element writes "," first when one was written before.
class OpenObject {
public:
    explicit OpenObject(std::string& out) : out_(out) {}

    std::string& out() { return out_; }
    // Writes the separator and, when `key` is not empty, the key and ":".
    void begin_entry(std::string_view key);

    void field_text(std::string_view key, std::string_view value);
    void field_bool(std::string_view key, bool value);
    void field_i32(std::string_view key, std::int32_t value);
    void field_u32(std::string_view key, std::uint32_t value);
    void field_i64(std::string_view key, std::int64_t value);
    void field_u64(std::string_view key, std::uint64_t value);
    void field_float(std::string_view key, float value);
    void elem_i32(std::int32_t value);

private:
    std::string& out_;
    bool has_entry_ = false;
};

} // namespace ipc
