#include "ipc/json.h"
#include "vesk_common/utf8.h"

#include "schema.h"

namespace ipc {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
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
    if (!vesk_common::is_valid_utf8(text)) return Error{ErrorKind::InvalidData, "frame is not valid UTF-8"};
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
