#pragma once

// Sealing of the secrets kept in the record files, and the in-memory
// temporary password.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk_common::password_security {

// The text to store in place of a secret; empty when it exceeds
// `max_chars` characters.
std::string seal_config_string(const std::string& text, std::size_t max_chars);

struct Opened {
    std::string text;
    bool was_sealed = false;
    bool needs_store = false;
};
// Opens a stored value. A value that looks sealed but does not open is
// treated as absent, never as the plain secret.
Opened open_config_string(const std::string& stored);

// Seals (forward) or opens raw bytes under the machine key. `legacy`
// selects the fixed-nonce form for opening old values.
std::optional<std::vector<std::uint8_t>> machine_key_seal(const std::vector<std::uint8_t>& bytes,
                                                          bool seal);
std::optional<std::string> seal_bytes_base64(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> open_bytes_base64(const std::string& text);

// Where the machine id comes from; tests replace it. The provider returns
// nothing when the id cannot be read.
using MachineUidProvider = std::function<std::optional<std::string>()>;
void set_machine_uid_provider(MachineUidProvider provider);

std::string new_temporary_password();
void update_temporary_password();
std::string temporary_password();
bool hide_cm();

} // namespace vesk_common::password_security
