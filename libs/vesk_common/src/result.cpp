/*
 * Gives each ErrorKind a fixed name and prints kinds and whole errors to a stream. Printing an
 * Error goes through the kind's operator, giving for instance "TimedOut: text".
 */
#include "vesk_common/result.h"

#include <ostream>

namespace vesk_common {

const char* error_kind_name(ErrorKind kind)
{
    // With no default label, compilers can warn when a new enumerator lacks a case. The return
    // behind the switch covers values outside the enumeration, which would otherwise run off the
    // end of the function.
    switch (kind) {
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::PermissionDenied: return "PermissionDenied";
    case ErrorKind::ConnectionRefused: return "ConnectionRefused";
    case ErrorKind::ConnectionReset: return "ConnectionReset";
    case ErrorKind::ConnectionAborted: return "ConnectionAborted";
    case ErrorKind::NotConnected: return "NotConnected";
    case ErrorKind::AddrInUse: return "AddrInUse";
    case ErrorKind::AddrNotAvailable: return "AddrNotAvailable";
    case ErrorKind::BrokenPipe: return "BrokenPipe";
    case ErrorKind::AlreadyExists: return "AlreadyExists";
    case ErrorKind::WouldBlock: return "WouldBlock";
    case ErrorKind::InvalidInput: return "InvalidInput";
    case ErrorKind::InvalidData: return "InvalidData";
    case ErrorKind::TimedOut: return "TimedOut";
    case ErrorKind::WriteZero: return "WriteZero";
    case ErrorKind::Interrupted: return "Interrupted";
    case ErrorKind::UnexpectedEof: return "UnexpectedEof";
    case ErrorKind::Other: return "Other";
    }
    return "Other";
}

std::ostream& operator<<(std::ostream& out, ErrorKind kind)
{
    return out << error_kind_name(kind);
}

std::ostream& operator<<(std::ostream& out, const Error& error)
{
    return out << error.kind << ": " << error.text;
}

} // namespace vesk_common
