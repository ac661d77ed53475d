#pragma once

// The core's parts that need OpenSSL: the HTTP(S) client of the account and
// update requests, and the HMAC-SHA1 of the two-factor codes. They live in a
// module beside the core library (pellora_core_net.so), loaded on their first
// use, so a start that sends no request and checks no code loads no TLS
// library. The module stays loaded for the life of the process.

#include "http_client.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace core::net {

inline constexpr const char* kModuleFile = "pellora_core_net.so";
inline constexpr const char* kModuleEntry = "pellora_core_net_module";
inline constexpr std::size_t kSha1Bytes = 20;

// What the module offers; its entry point returns one for the process.
struct Module {
    // http::send, once the module is there.
    void (*send)(http::Request request, std::optional<http::Proxy> proxy, int deadlineMs,
                 std::function<void(http::Outcome)> done);
    // The HMAC-SHA1 of `message` under `key`; false when it cannot be made.
    bool (*hmacSha1)(const std::string& key, const unsigned char* message, std::size_t length,
                     unsigned char (&digest)[kSha1Bytes]);
};

using ModuleEntry = const Module* (*)();

// The module of the process, loaded on the first call from the folder of the
// core library itself; null, with `error` set, when it cannot be loaded.
const Module* module(std::string* error = nullptr);

// Loads the module at `path` (no caching): null and why when it fails.
const Module* loadModule(const std::filesystem::path& path, std::string& error);

} // namespace core::net
