#pragma once

// A small TOML writer that keeps the record files' field order and layout:
// literal strings where they can stand, arrays one element per line.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk_common::config {

class TomlWriter {
public:
    void string(std::string_view key, std::string_view value);
    void integer(std::string_view key, std::int64_t value);
    void boolean(std::string_view key, bool value);
    void int_array(std::string_view key, const std::vector<std::int64_t>& values);
    void byte_arrays(std::string_view key, const std::vector<const std::vector<std::uint8_t>*>& arrays);
    void string_array(std::string_view key, const std::vector<std::string>& values);
    void table_header(std::string_view name);
    void string_table(std::string_view name, const std::unordered_map<std::string, std::string>& map);
    void bool_table(std::string_view name, const std::unordered_map<std::string, bool>& map);

    // False once a value could not be written (text that is not UTF-8).
    bool ok() const { return ok_; }
    std::string take() { return std::move(out_); }

private:
    void key(std::string_view name);
    void quoted(std::string_view value);

    std::string out_;
    bool ok_ = true;
};

} // namespace vesk_common::config
