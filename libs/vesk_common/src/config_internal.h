#pragma once

// Shared between the config sources only.

#include "vesk_common/config.h"
#include "vesk_common/logging.h"
#include "vesk_common/logging_macros.h"

#include <shared_mutex>
#include <string_view>

#include <spdlog/spdlog.h>

namespace vesk_common::config {

bool is_valid_utf8(std::string_view text);

inline spdlog::logger& log()
{
    static auto logger = target_logger("vesk_common::config");
    return *logger;
}

// The process-wide Config2 and its lock (loaded on first use).
struct Config2Cell {
    std::shared_mutex lock;
    Config2 record;
};
Config2Cell& config2_cell();

// Stores the trusted-device text while the caller already holds the
// Config2 write lock.
void set_trusted_devices_locked(Config2Cell& cell, std::vector<TrustedDevice> devices,
                                const std::string& sealed_json);

void reset_config_state();
void reset_config2_state();
void reset_local_state();
void reset_trusted_cache();
void reset_latencies();
void wait_for_key_pair_store();

} // namespace vesk_common::config
