#pragma once

#include "bridge/wire_value.h"

#include <QString>

#include <stdexcept>
#include <string>

namespace bridge {

// The error of a core call: "EXECUTE_SYNC" with the core's text when a sync
// function reports failure, "EXECUTE_SYNC_ABORT" when the call itself or the
// reading of its result failed, or the code, message and details that an
// async or stream reply carried.
class BridgeError : public std::runtime_error {
public:
    BridgeError(QString code, QString message, WireValue details = {});

    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    const WireValue& details() const { return details_; }

private:
    QString code_;
    QString message_;
    WireValue details_;
};

// A symbol the process image does not hold.
class SymbolLookupError : public std::runtime_error {
public:
    explicit SymbolLookupError(const char* symbol);
};

// A reply whose value is not of the kind the result type needs, or a reply
// form the bridge does not know ("Unsupported message, ...", "unreachable").
class DecodeError : public std::runtime_error {
public:
    explicit DecodeError(const QString& text);
};

// An async reply that said the stream ended instead of answering.
class EndOfStream : public std::runtime_error {
public:
    EndOfStream();
};

// The current stack as text, for the details of an aborted sync call.
QString currentStackTrace();

} // namespace bridge
