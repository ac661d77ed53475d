#pragma once

// Why the reader refused a frame's text.

#include <iosfwd>
#include <string>

namespace ipc {

// Callers branch on the kind; the text says where and is logged as it is.
enum class ReadErrorKind {
    // Not JSON: a stray or missing character, a cut-off text, a malformed
    // number or escape, a number beyond any 64-bit real.
    Syntax,
    // JSON of the wrong shape or value for its place: a wrong type, an
    // integer out of the field's range, a wrong length, a missing or
    // repeated field, an unknown variant name.
    Type,
    // Arrays and objects nested deeper than the reader takes.
    Depth,
    // Not valid UTF-8, an escaped surrogate without its pair, or a raw
    // control character inside a string.
    Encoding,
};

struct ReadError {
    ReadErrorKind kind = ReadErrorKind::Syntax;
    std::string text;

    friend bool operator==(const ReadError&, const ReadError&) = default;
};

std::ostream& operator<<(std::ostream& out, ReadErrorKind kind);
std::ostream& operator<<(std::ostream& out, const ReadError& error);

} // namespace ipc
