#pragma once

// Outgoing connections to rendezvous servers: address texts, websocket URLs,
// and the connect that picks the route (proxy or direct) and the transport.

#include "vesk_common/config_records.h"
#include "vesk_common/stream.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace vesk_common::socket_client {

inline constexpr std::int32_t default_rendezvous_port = 21116;

// Host and port of "host:port" or "[v6]:port" (the host keeps its
// brackets); none for anything else, and for ports not above 0.
std::optional<std::pair<std::string, std::int32_t>> address_host_port(const std::string& address);
// The address with its port moved by `delta`, or unchanged.
std::string offset_port(const std::string& address, std::int32_t delta);

// What the connect reads from the configuration store; tests hand in their
// own.
struct Settings {
    std::function<std::string(const std::string& key)> read_option;
    std::function<std::string()> rendezvous_server;
    std::function<std::optional<config::Socks5Server>()> socks;
};

// The settings of the configuration store (read_option, the rendezvous
// server in use, the proxy settings).
Settings store_settings();

// A websocket URL for `address` while "allow-websocket" is "Y", else the
// address unchanged.
std::string build_ws_url(const std::string& address, const Settings& settings);

// TCP through the configured proxy, or directly trying each address in turn.
boost::asio::awaitable<Result<Transport>> dial_tcp(std::string target,
                                                   std::optional<boost::asio::ip::tcp::endpoint> local,
                                                   std::uint64_t timeout_ms, const Settings& settings);

// A websocket when the target is or becomes a websocket URL, else dial_tcp.
boost::asio::awaitable<Result<Transport>> connect_server(std::string target, std::uint64_t timeout_ms,
                                                         const Settings& settings);

} // namespace vesk_common::socket_client
