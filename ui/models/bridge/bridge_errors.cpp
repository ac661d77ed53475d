/*
 * Builds the what() text of each bridge exception and renders the current stack as text for error
 * details.
 */
#include "bridge/bridge_errors.h"

#include <execinfo.h>

#include <cstdlib>

namespace bridge {

// The base class is built first, so it reads code and message before the members move them away.
// Code "E1" with message "busy" gives what() as "E1: busy".
BridgeError::BridgeError(QString code, QString message, WireValue details)
    : std::runtime_error((code + QStringLiteral(": ") + message).toStdString()),
      code_(std::move(code)), message_(std::move(message)), details_(std::move(details))
{
}

SymbolLookupError::SymbolLookupError(const char* symbol)
    : std::runtime_error(std::string("Failed to lookup symbol '") + symbol + "': undefined symbol")
{
}

DecodeError::DecodeError(const QString& text) : std::runtime_error(text.toStdString()) {}

EndOfStream::EndOfStream() : std::runtime_error("Bad state: the stream ended before a reply arrived") {}

QString currentStackTrace()
{
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, n);
    QString out;
    if (symbols) {
        for (int i = 0; i < n; ++i) {
            out += QStringLiteral("#%1 %2\n").arg(i).arg(QString::fromLocal8Bit(symbols[i]));
        }
        // backtrace_symbols puts the pointer array and its strings in one malloc block, so this
        // single free releases them all.
        std::free(symbols);
    }
    return out;
}

} // namespace bridge
