#pragma once

#include <map>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

namespace core::service {

// The core options kept by a running `service`, reached over its IPC socket
// ("ipc_service" in "/tmp/" + application name) with Data "Options"
// messages, as the real core stores them. Each answers nothing when no
// service answers within the IPC time-out, so callers fall back to the
// stand-in's own store.
using Options = std::map<std::string, std::string>;

std::optional<Options> loadOptions();
bool storeOptions(const Options& options);

// The proxy settings travel apart ("Socks"), so the service can keep the
// password sealed. An empty proxy address clears them.
struct Socks {
    std::string proxy;
    std::string username;
    std::string password;
};
std::optional<std::optional<Socks>> loadSocks(); // outer: a service answered

// One named setting the service serves on its own ("Config"), such as the
// unlock PIN, which it keeps sealed. Get: the value, or nothing when no
// service answers; set: true once sent.
std::optional<std::string> loadConfig(const std::string& name);
bool storeConfig(const std::string& name, const std::string& value);
bool storeSocks(const Socks& socks);

// Trusted devices by their hardware ids; true once sent.
bool removeTrustedDevices(const std::vector<std::vector<std::uint8_t>>& hwids);
bool clearTrustedDevices();

} // namespace core::service
