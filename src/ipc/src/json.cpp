#include "ipc/json.h"

#include "schema.h"

namespace ipc {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p != end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t len;
        std::uint32_t min;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += len;
    }
    return true;
}

} // namespace

std::string_view data_variant_name(const Data& message) {
    return detail::DataC::names[message.index()];
}

void ser_data_to(std::string& out, const Data& message) {
    detail::DataC::write(out, message);
}

std::string ser_data(const Data& message) {
    std::string out;
    ser_data_to(out, message);
    return out;
}

vesk_common::Result<Data> de_json_data(std::string_view text) {
    using vesk_common::Error;
    using vesk_common::ErrorKind;
    if (!valid_utf8(text)) return Error{ErrorKind::InvalidData, "frame is not valid UTF-8"};
    try {
        detail::TextIn in(text);
        Data message = detail::DataC::read(in);
        if (!in.at_end()) detail::fail_syntax("trailing characters", in.position());
        return message;
    } catch (detail::ReadError& e) {
        return Error{ErrorKind::InvalidData, std::move(e.text)};
    }
}

} // namespace ipc
