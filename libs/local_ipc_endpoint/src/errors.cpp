/*
 * Turns errno values into the library's errors, with a kind for code to branch on and a text for
 * logs.
 */
#include "local_ipc_endpoint/errors.h"

#include <cerrno>
#include <cstring>

namespace local_ipc_endpoint {

using vesk_common::ErrorKind;

// Several errno values can share a kind, so the number in os_error()'s text is what tells EACCES
// from EPERM.
ErrorKind error_kind_for_errno(int errnum)
{
    switch (errnum) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case ECONNABORTED: return ErrorKind::ConnectionAborted;
    case ENOTCONN: return ErrorKind::NotConnected;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EAGAIN: return ErrorKind::WouldBlock;
    case EINVAL:
    case ENAMETOOLONG: return ErrorKind::InvalidInput;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case EINTR: return ErrorKind::Interrupted;
    default: return ErrorKind::Other;
    }
}

vesk_common::Error os_error(int errnum, const std::string& what)
{
    std::string text = what;
    // ENOENT with "open" gives "open: No such file or directory (os error 2)" in the C locale; an
    // empty what leaves out the "open: " part.
    if (!text.empty()) {
        text += ": ";
    }
    text += std::strerror(errnum);
    text += " (os error " + std::to_string(errnum) + ")";
    return {error_kind_for_errno(errnum), std::move(text)};
}

} // namespace local_ipc_endpoint
