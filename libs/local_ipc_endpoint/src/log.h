#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace local_ipc_endpoint::detail {

inline constexpr const char* ipc_log_target = "libpellora::ipc";

// The logger registered under target when there is one (the logging set-up or
// a test installs it), otherwise one that writes where the default logger does.
inline std::shared_ptr<spdlog::logger> logger_for(const std::string& target)
{
    if (auto logger = spdlog::get(target)) {
        return logger;
    }
    auto fallback = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>(target, fallback->sinks().begin(),
                                                   fallback->sinks().end());
    logger->set_level(fallback->level());
    return logger;
}

} // namespace local_ipc_endpoint::detail
