#pragma once

#include <map>
#include <optional>
#include <string>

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
bool storeSocks(const Socks& socks);

} // namespace core::service
