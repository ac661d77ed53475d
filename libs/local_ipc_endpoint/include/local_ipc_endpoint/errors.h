#pragma once

#include "vesk_common/result.h"

#include <string>

namespace local_ipc_endpoint {

// An error of the given kind for an errno value: what + ": " + the system's
// message and number, so a log line shows both.
vesk_common::Error os_error(int errnum, const std::string& what);
vesk_common::ErrorKind error_kind_for_errno(int errnum);

} // namespace local_ipc_endpoint
