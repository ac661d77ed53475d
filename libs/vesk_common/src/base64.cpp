/*
 * Converts bytes to padded base64 text and back through libsodium.
 */
#include "vesk_common/base64.h"

#include <sodium.h>

namespace vesk_common {

std::string to_base64(std::span<const std::uint8_t> bytes)
{
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text)
{
    // Three bytes per started group of four characters, plus one: 5 characters get 7 bytes.
    std::vector<std::uint8_t> out((text.size() + 3) / 4 * 3 + 1);
    std::size_t length = 0;
    const char* end = nullptr;
    // With an end pointer given, libsodium may stop early and still report success, so the
    // position is checked.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

} // namespace vesk_common
