#pragma once

// The machine's hardware id, the key source of the sealed configuration
// values.

#include <optional>
#include <string>

namespace hostmark {

// The machine id: the DMI product UUID when readable, else the systemd
// machine id. Empty and "uninitialized" values count as unreadable.
// Nothing when neither can be read; `error` (when given) says why.
std::optional<std::string> get_machine_uid(std::string* error = nullptr);

// The same lookup over given files (tests point it at fixtures).
std::optional<std::string> get_machine_uid_from(const std::string& product_uuid_path,
                                                const std::string& machine_id_path,
                                                std::string* error = nullptr);

} // namespace hostmark
