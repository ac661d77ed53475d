/*
 * Checks that a byte string is strictly well-formed UTF-8 in one pass. ASCII bytes are stepped
 * over singly; another lead byte fixes the sequence length, the smallest code point that length
 * may encode and the first payload bits, and the decoded value is judged against them.
 */
#include "vesk_common/utf8.h"

#include <cstddef>
#include <cstdint>

namespace vesk_common {

bool is_valid_utf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p != end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t min = 0;
        std::uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        // Checked before p[k] is read, so a sequence cut short at the end is refused instead of
        // read past.
        if (static_cast<std::size_t>(end - p) < len) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[k] & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // C0 AF decodes to 0x2F, below the two-byte minimum 0x80, so the overlong form fails here.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        p += len;
    }
    return true;
}

} // namespace vesk_common
