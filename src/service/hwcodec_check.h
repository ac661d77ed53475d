#pragma once

#include <chrono>
#include <string>

namespace service {

// The argument that makes the service executable the checker child.
inline constexpr const char* check_hwcodec_arg = "--check-hwcodec-config";

// Starts the checker once per process, unless "enable-hwcodec" is "N" or a
// configuration has already been set; returns at once.
void start_hwcodec_check();

// The checker thread: runs `executable` with the checker argument and
// gives it `polls` polls of `poll_interval` before killing it.
void run_hwcodec_check(const std::string& executable, int polls = 30,
                       std::chrono::milliseconds poll_interval = std::chrono::milliseconds(1000));

// True once start_hwcodec_check has started the checker.
bool hwcodec_check_started();

} // namespace service
