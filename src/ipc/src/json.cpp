/*
 * Turns a message into JSON text and back by handing both directions to the schema's DataC codec.
 * Reading first checks the encoding, then parses one message, then insists that nothing follows
 * it. The codec reports a refusal by throwing, and this is where the throw becomes a returned
 * error.
 */
#include "ipc/json.h"
#include "vesk_common/utf8.h"

#include "schema.h"

#include <ostream>

namespace ipc {

std::ostream& operator<<(std::ostream& out, ReadErrorKind kind) {
    switch (kind) {
    case ReadErrorKind::Syntax: return out << "Syntax";
    case ReadErrorKind::Type: return out << "Type";
    case ReadErrorKind::Depth: return out << "Depth";
    case ReadErrorKind::Encoding: return out << "Encoding";
    }
    // Reached only by a value outside the named kinds, which is then printed as its number.
    return out << "ReadErrorKind(" << static_cast<int>(kind) << ")";
}

std::ostream& operator<<(std::ostream& out, const ReadError& error) {
    return out << error.kind << ": " << error.text;
}

std::string_view data_variant_name(const Data& message) {
    // The names stand in the order of the variant's alternatives, so the index picks the same name
    // that is written as "t".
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

vesk_common::Result<Data, ReadError> de_json_data(std::string_view text) {
    // Strict UTF-8 (no overlong forms, no surrogates, nothing above
    // U+10FFFF) is checked once here, so the reader can take bytes as they are.
    if (!vesk_common::is_valid_utf8(text)) return ReadError{ReadErrorKind::Encoding, "frame is not valid UTF-8"};
    try {
        detail::TextIn in(text);
        Data message = detail::DataC::read(in);
        // A whole message with more behind it, such as a second object, is refused too.
        if (!in.at_end()) detail::fail_syntax("trailing characters", in.position());
        return message;
    } catch (ReadError& e) {
        return std::move(e);
    }
}

} // namespace ipc
