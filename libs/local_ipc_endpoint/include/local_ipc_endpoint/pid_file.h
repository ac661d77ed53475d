#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace local_ipc_endpoint {

// The process id a pid file holds: an optional "+", decimal digits, and
// blanks or line ends around them; anything else, zero, or a value over 64
// bits gives none. The low 32 bits are the process id.
std::optional<pid_t> parse_pid_text(std::string_view text);

// Reads and parses a pid file without following a symlink in its place.
std::optional<pid_t> read_pid_file(const std::string& path);

} // namespace local_ipc_endpoint
