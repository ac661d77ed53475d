#pragma once

// Logging with the call's source location, for source files only (pulls in
// spdlog). Usage: PELLORA_LOG(logger, warn, "text {}", value); levels are spdlog's (err, warn, info, debug, trace).

#include <spdlog/spdlog.h>

#define PELLORA_LOG(logger, lvl, ...) \
    (logger).log(spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, spdlog::level::lvl, __VA_ARGS__)
