#pragma once

// The signed configuration of a branded build ("custom.txt" beside the
// executable, in ../Resources): application name, default and override
// settings, preset values.

#include <filesystem>
#include <string>

namespace common {

// Finds custom.txt for the running executable and applies it. Nothing
// happens without the file.
void load_custom_client_config();

// The same for a given executable path (tests place fixtures around it).
void load_custom_client_config_for(const std::filesystem::path& executable);

// Verifies, parses and applies the trimmed file text. A failure changes
// nothing and is logged (kept until logging starts).
void read_custom_client_config(const std::string& text);

// The Base64 Ed25519 public key that must have signed the file; a build
// setting, replaceable by tests.
std::string custom_client_public_key();
void set_custom_client_public_key(std::string base64_key);

// Whether a text may serve as application name: it names files, folders
// and a socket.
bool is_acceptable_app_name(const std::string& name);

} // namespace common
