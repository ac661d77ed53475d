/*
 * Names the log target whose lines the listener tests capture and compare.
 */
#pragma once

#include "vesk_common/logging.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace local_ipc_endpoint::detail {

inline constexpr const char* ipc_log_target = "libpellora::ipc";

} // namespace local_ipc_endpoint::detail
