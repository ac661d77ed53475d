#pragma once

// The stand-in's HTTP(S) client for the account server: straight to the
// server, or through the proxy the user set (SOCKS5, HTTP CONNECT, or HTTP
// CONNECT inside TLS). Requests run on a network thread of their own, so a
// slow server never holds up the core thread that answers the user
// interface, and each ends within its deadline.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace core::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string url;
    // "get", "post", "put" or "delete" (any letter case).
    std::string method;
    std::optional<std::string> body;
    Headers headers;
};

struct Reply {
    int status = 0;
    Headers headers;
    // The body as it came, gzip already undone.
    std::string body;
};

struct Proxy {
    std::string url;
    std::string username;
    std::string password;
};

// A reply, or what stopped the request.
using Outcome = std::variant<Reply, std::string>;

// No request outlives this, whatever the server or proxy does.
inline constexpr int kDeadlineMs = 30000;
// A reply body larger than this (after inflating) fails the request.
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

// Starts the request; `done` runs once on the network thread, at the latest
// `deadlineMs` after the start, or at once with the reason when the core's
// network module (net_module.h) cannot be loaded.
void send(Request request, std::optional<Proxy> proxy, int deadlineMs, std::function<void(Outcome)> done);

// The proxy the user set, or none (direct).
std::optional<Proxy> configuredProxy();

} // namespace core::http
