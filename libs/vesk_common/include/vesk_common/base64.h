#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_common {

// Standard Base64 with padding.
std::string to_base64(std::span<const std::uint8_t> bytes);
// The bytes of standard Base64 text; nothing when any part of the text is
// not Base64.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text);

} // namespace vesk_common
