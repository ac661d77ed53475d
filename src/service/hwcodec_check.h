#pragma once

#include "common/side_tasks.h"

#include <chrono>
#include <stop_token>
#include <string>

namespace service {

// The argument that makes the service executable the checker child.
inline constexpr const char* check_hwcodec_arg = "--check-hwcodec-config";

// Starts the checker on `tasks` once per process, unless "enable-hwcodec"
// is "N" or a configuration has already been set; returns at once.
void start_hwcodec_check(common::SideTasks& tasks);

// The checker thread: runs `executable` with the checker argument and
// gives it `polls` polls of `poll_interval` before killing it. A stop kills
// it at once; either way the child is reaped before this returns.
void run_hwcodec_check(std::stop_token stop, const std::string& executable, int polls = 30,
                       std::chrono::milliseconds poll_interval = std::chrono::milliseconds(1000));

// True once start_hwcodec_check has started the checker.
bool hwcodec_check_started();

} // namespace service
