/*
 * Opens client connections to a "host:port" target, directly, through a proxy or over a websocket.
 * connect_server asks build_ws_url whether the target becomes a websocket URL; if not, dial_tcp
 * picks dial_via_proxy or dial_direct according to the settings. Lookup, connect and proxy
 * handshake each run under with_deadline with the full time-out, so a whole call can last longer
 * than timeout_ms. An empty result from with_deadline means the time ran out, and a shared cancel
 * slot tells it how to stop the operation in progress.
 */
#include "vesk_common/socket_client.h"

#include "socks5_client/socks5_client.h"
#include "stream_timeout.h"
#include "stream_tls.h"
#include "vesk_common/proxy.h"
#include "vesk_common/tcp.h"
#include "vesk_common/websocket.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <charconv>
#include <regex>

namespace vesk_common::socket_client {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr const char* proxy_target = "vesk_common::proxy";
constexpr int info_level = 2;

const std::regex& ipv4_pattern()
{
    static const std::regex re(
        R"(^(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(:\d+)?$)");
    return re;
}

// Matches a bare address or a bracketed one, and the bracketed form must carry a port:
// "2001:db8::1" and "[2001:db8::1]:80" both pass.
const std::regex& ipv6_pattern()
{
    static const std::regex re(
        R"(^((([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4})|(\[([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4}\]:\d+))$)");
    return re;
}

// A signed 32-bit number with an optional sign; counts only above 0.
std::optional<std::int32_t> read_port(std::string_view text)
{
    // std::from_chars takes a minus but no plus, so the plus is removed by hand. The second check
    // keeps "+-5" and "++5" from slipping through after that.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            return std::nullopt;
        }
    }
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The pointer comparison refuses trailing text such as "80x"; a number too big for 32 bits is
    // reported through `ec`.
    if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size() || value <= 0) {
        return std::nullopt;
    }
    return value;
}

// Empty pieces are kept, so "a:" split at ":" gives "a" and "", and there is at least one piece
// even for empty text. The separator must not be empty, or the search would find it at the same
// place forever.
std::vector<std::string> split_all(const std::string& text, const std::string& separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

// Host (first piece, without the "]" re-added) and port, and whether the
// address was a bracketed IPv6 literal.
std::optional<std::tuple<std::string, std::int32_t, bool>> split_address(const std::string& address)
{
    if (std::regex_match(address, ipv6_pattern())) {
        // An unbracketed IPv6 address has no port that could be told apart from its last group, so
        // it counts as having none.
        if (address.empty() || address.front() != '[') {
            return std::nullopt;
        }
        auto pieces = split_all(address, "]:");
        if (pieces.size() != 2) {
            return std::nullopt;
        }
        auto port = read_port(pieces[1]);
        if (!port) {
            return std::nullopt;
        }
        // Cutting at "]:" leaves the opening bracket on the host: "[2001:db8::1]:80" yields
        // "[2001:db8::1", 80 and true. Callers use the flag to put the "]" back.
        return std::tuple{pieces[0], *port, true};
    }
    if (address.find(':') == std::string::npos) {
        return std::nullopt;
    }
    auto pieces = split_all(address, ":");
    // More than one colon outside brackets is ambiguous and gives no result.
    if (pieces.size() != 2) {
        return std::nullopt;
    }
    auto port = read_port(pieces[1]);
    if (!port) {
        return std::nullopt;
    }
    return std::tuple{pieces[0], *port, false};
}

// Built outside the coroutines: an aggregate temporary inside one trips
// GCC's uninitialised-use analysis at -O3.
Error proxy_error(ProxyErrorKind kind, const Error& io, const std::string& text)
{
    ProxyConnectError e;
    e.kind = kind;
    e.io = io;
    e.text = text;
    return e.to_error();
}

Error failed_to_connect(const std::string& target)
{
    return Error{ErrorKind::Other, "Failed to connect to " + target};
}

// IPv6 addresses get brackets, so the port's colon stands apart from those in the address.
std::string endpoint_text(const tcp::endpoint& endpoint)
{
    const auto address = endpoint.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

// The local address must be of the same family as the remote one for the bind and connect to work.
// Port 0 lets the system choose a free port.
tcp::endpoint unspecified_for(const tcp::endpoint& remote)
{
    if (remote.address().is_v6()) {
        return tcp::endpoint(asio::ip::address_v6::any(), 0);
    }
    return tcp::endpoint(asio::ip::address_v4::any(), 0);
}

// Host and port of a target text for the resolver: "[v6]:port" loses its
// brackets, anything else splits at its last ":".
std::optional<std::pair<std::string, std::string>> resolver_query(const std::string& target)
{
    if (!target.empty() && target.front() == '[') {
        const auto close = target.find("]:");
        if (close == std::string::npos) {
            return std::nullopt;
        }
        // For "[::1]:80" the "]:" is at 4, so the host is the three characters from 1, "::1", and
        // the port starts at 6. The port text is not checked here.
        return std::pair{target.substr(1, close - 1), target.substr(close + 2)};
    }
    const auto colon = target.rfind(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    return std::pair{target.substr(0, colon), target.substr(colon + 1)};
}

asio::awaitable<boost::system::error_code> async_connect(tcp::socket& socket, tcp::endpoint remote)
{
    boost::system::error_code ec;
    // redirect_error stores the failure in `ec`, where use_awaitable alone would throw it.
    co_await socket.async_connect(remote, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

asio::awaitable<Result<tcp::socket>> connect_socket(const tcp::endpoint& remote, const tcp::endpoint& local,
                                                    std::uint64_t timeout_ms)
{
    auto ex = co_await asio::this_coro::executor;
    auto bound = bind_tcp_socket(ex, local);
    if (!bound) {
        co_return bound.error();
    }
    tcp::socket socket = std::move(bound).value();
    // Gives the deadline a way to abort the pending connect. It captures `socket` by reference,
    // which holds because the socket lives in this coroutine's frame until the await is over.
    auto hook = detail::make_hook([&socket] {
        boost::system::error_code ignored;
        socket.cancel(ignored);
    });
    auto result = co_await detail::with_deadline(timeout_ms, async_connect(socket, remote), hook);
    // There are two layers: an empty result is an expired deadline, a set error code inside it is
    // a failed connect.
    if (!result) {
        co_return deadline_elapsed();
    }
    if (*result) {
        co_return io_error_from(*result);
    }
    boost::system::error_code ignored;
    // A refusal is ignored, since the connection works without this option and only small writes
    // may be delayed.
    socket.set_option(tcp::no_delay(true), ignored);
    co_return std::move(socket);
}

asio::awaitable<Result<std::unique_ptr<ByteStream>>> http_connect(std::unique_ptr<ByteStream> inner,
                                                                  const ProxyRoute& route, const std::string& target)
{
    // The buffered stream made here is also the one returned, so bytes it may have read beyond the
    // proxy's reply stay with the connection.
    auto stream = make_buffered_stream(std::move(inner));
    auto host_port = connect_target_host_port(target);
    if (auto* err = std::get_if<ProxyConnectError>(&host_port)) {
        co_return err->to_error();
    }
    const auto& [host, port] = std::get<0>(host_port);
    const std::string request = connect_request(route, host, port);
    std::size_t done = 0;
    // One write may take only part of the request, so `done` tracks how far it got. A write of 0
    // bytes is turned into an error because the loop would otherwise never end.
    while (done < request.size()) {
        auto n = co_await stream->write_some(reinterpret_cast<const std::uint8_t*>(request.data()) + done,
                                             request.size() - done);
        if (!n) {
            co_return proxy_error(ProxyErrorKind::IoError, n.error(), {});
        }
        if (n.value() == 0) {
            co_return Error{ErrorKind::WriteZero, "failed to write the CONNECT request"};
        }
        done += n.value();
    }
    // The request must leave the buffer before the reply is awaited; the proxy answers nothing
    // until it has seen it.
    if (auto flushed = co_await stream->flush(); !flushed) {
        co_return proxy_error(ProxyErrorKind::IoError, flushed.error(), {});
    }
    auto reply = co_await read_connect_reply(*stream);
    if (auto* err = std::get_if<ProxyConnectError>(&reply)) {
        co_return err->to_error();
    }
    co_return std::move(stream);
}

asio::awaitable<Result<std::unique_ptr<ByteStream>>> http_handshake(tcp::socket socket, ProxyRoute route,
                                                                    std::string target,
                                                                    std::shared_ptr<std::function<void()>> cancel)
{
    auto stream = make_socket_stream(std::move(socket));
    // Moving the unique_ptr does not move the stream itself, so this pointer stays usable during
    // http_connect. The slot is reset afterwards because the stream then belongs to the result, or
    // is gone if the connect failed.
    ByteStream* raw = stream.get();
    *cancel = [raw] { raw->cancel(); };
    auto result = co_await http_connect(std::move(stream), route, target);
    *cancel = [] {};
    co_return result;
}

asio::awaitable<Result<std::unique_ptr<ByteStream>>> https_handshake(tcp::socket socket, ProxyRoute route,
                                                                     std::string target,
                                                                     std::shared_ptr<std::function<void()>> cancel)
{
    const std::string server_name = route.tls_server_name();
    // TLS comes first, and the slot is handed over so that this phase can be cancelled as well.
    // Once it succeeds the slot is pointed at the encrypted stream, over which the CONNECT
    // exchange then runs.
    auto tls = co_await detail::tls_client_handshake(std::move(socket), server_name, cancel);
    if (!tls) {
        co_return proxy_error(ProxyErrorKind::NativeTlsError, {}, tls.error().text);
    }
    std::unique_ptr<ByteStream> stream = std::move(tls).value();
    ByteStream* raw = stream.get();
    *cancel = [raw] { raw->cancel(); };
    auto result = co_await http_connect(std::move(stream), route, target);
    *cancel = [] {};
    co_return result;
}

asio::awaitable<Result<std::unique_ptr<ByteStream>>> socks_handshake(tcp::socket socket, ProxyRoute route,
                                                                     std::string target,
                                                                     std::shared_ptr<std::function<void()>> cancel)
{
    std::optional<socks5_client::Credentials> credentials;
    if (route.credentials) {
        credentials = socks5_client::Credentials{route.credentials->username, route.credentials->password};
    }
    // The SOCKS exchange runs on the bare socket, which stays in this frame until it has
    // succeeded. The slot must be emptied before the socket is moved into the stream, or a cancel
    // would reach a moved-from object.
    tcp::socket* raw = &socket;
    *cancel = [raw] {
        boost::system::error_code ignored;
        raw->cancel(ignored);
    };
    auto r = co_await socks5_client::socks5_connect(socket, target, credentials);
    *cancel = [] {};
    if (auto* err = std::get_if<socks5_client::Socks5Error>(&r)) {
        co_return err->to_error();
    }
    co_return make_socket_stream(std::move(socket));
}

asio::awaitable<Result<Transport>> dial_via_proxy(const config::Socks5Server& settings, const std::string& target,
                                                  std::optional<tcp::endpoint> local, std::uint64_t timeout_ms)
{
    auto built = ProxyRoute::from_url(settings.proxy, timeout_ms);
    if (auto* err = std::get_if<ProxyConnectError>(&built)) {
        co_return err->to_error();
    }
    ProxyRoute route = std::get<ProxyRoute>(std::move(built));
    // Credentials from the settings are applied only if user name and password are both present;
    // with one of them missing, the route stays as from_url built it.
    if (!settings.username.empty() && !settings.password.empty()) {
        route.set_credentials(settings.username, settings.password);
    }
    detail::log_line(proxy_target, info_level, "Connect to proxy server");

    // The proxy's name is looked up without blocking the thread and within
    // the time-out, so one slow resolver cannot hold up other connects.
    auto resolver_cancel = std::make_shared<std::function<void()>>([] {});
    // The lookup, the connect and the handshake are timed separately: with 3000 ms, a slow proxy
    // may take close to 9000 ms before the call gives up.
    auto resolved = co_await detail::with_deadline(timeout_ms, route.proxy_addr(resolver_cancel), resolver_cancel);
    if (!resolved) {
        co_return deadline_elapsed();
    }
    if (auto* err = std::get_if<ProxyConnectError>(&*resolved)) {
        co_return err->to_error();
    }
    const tcp::endpoint proxy = std::get<tcp::endpoint>(*resolved);
    // A local endpoint from the caller is used as it is; without one, the wildcard address of the
    // proxy's family is taken.
    auto connected = co_await connect_socket(proxy, local.value_or(unspecified_for(proxy)), timeout_ms);
    if (!connected) {
        co_return connected.error();
    }
    tcp::socket socket = std::move(connected).value();
    boost::system::error_code ec;
    // Has to be read now, as the socket is moved into the handshake below and the transport still
    // needs the address at the end.
    const tcp::endpoint local_address = socket.local_endpoint(ec);
    if (ec) {
        co_return io_error_from(ec);
    }

    // Each handshake is its own coroutine with by-value parameters: the
    // compiler handles those frames plainly, unlike locals declared across
    // awaits inside a switch.
    auto cancel = std::make_shared<std::function<void()>>([] {});
    // The outer optional is empty when the deadline passed, while the Result inside carries the
    // handshake's own failure. Both are checked, in that order, after the branches.
    std::optional<Result<std::unique_ptr<ByteStream>>> outcome;
    if (route.kind == ProxyKind::Http) {
        detail::log_line(proxy_target, info_level, "Connect to remote http proxy server: " + endpoint_text(proxy));
        outcome = co_await detail::with_deadline(timeout_ms, http_handshake(std::move(socket), route, target, cancel), cancel);
    } else if (route.kind == ProxyKind::Https) {
        detail::log_line(proxy_target, info_level, "Connect to remote https proxy server: " + endpoint_text(proxy));
        outcome = co_await detail::with_deadline(timeout_ms, https_handshake(std::move(socket), route, target, cancel), cancel);
    } else {
        // Any kind other than Http and Https is handled as SOCKS5.
        detail::log_line(proxy_target, info_level, "Connect to remote socket5 proxy server: " + endpoint_text(proxy));
        outcome = co_await detail::with_deadline(timeout_ms, socks_handshake(std::move(socket), route, target, cancel), cancel);
    }
    if (!outcome) {
        co_return deadline_elapsed();
    }
    if (!*outcome) {
        co_return outcome->error();
    }
    co_return Transport(TcpTransport::from_stream(std::move(*outcome).value(), local_address));
}

asio::awaitable<Result<Transport>> dial_direct(const std::string& target, std::optional<tcp::endpoint> local,
                                               std::uint64_t timeout_ms)
{
    auto query = resolver_query(target);
    if (!query) {
        co_return Error{ErrorKind::InvalidInput, "invalid socket address"};
    }
    std::vector<tcp::endpoint> addresses;
    boost::system::error_code ec;
    // A numeric address is used directly and needs no lookup; only when this parse fails is the
    // host treated as a name.
    const auto literal = asio::ip::make_address(query->first, ec);
    if (!ec) {
        unsigned port = 0;
        auto [ptr, pec] = std::from_chars(query->second.data(), query->second.data() + query->second.size(), port);
        // The whole port text must be a number up to 65535. Parsing into an unsigned type refuses
        // a minus sign, and the range check has to come before the narrowing to 16 bits.
        if (pec != std::errc{} || ptr != query->second.data() + query->second.size() || port > 65535) {
            co_return Error{ErrorKind::InvalidInput, "invalid port value"};
        }
        addresses.emplace_back(literal, static_cast<std::uint16_t>(port));
    } else {
        auto cancel = std::make_shared<std::function<void()>>([] {});
        auto resolved = co_await detail::with_deadline(
            timeout_ms, detail::resolve_host(query->first, query->second, cancel), cancel);
        if (!resolved) {
            co_return deadline_elapsed();
        }
        if (!*resolved) {
            co_return resolved->error();
        }
        addresses = std::move(*resolved).value();
    }
    // Addresses are tried in order until one connects, each with the full time-out. Individual
    // failures are dropped, so the caller sees one error naming the target; an empty list ends the
    // same way.
    for (const auto& address : addresses) {
        auto connected = co_await connect_socket(address, local.value_or(unspecified_for(address)), timeout_ms);
        if (!connected) {
            continue;
        }
        tcp::socket socket = std::move(connected).value();
        const tcp::endpoint local_address = socket.local_endpoint(ec);
        if (ec) {
            co_return io_error_from(ec);
        }
        co_return Transport(TcpTransport::from_stream(make_socket_stream(std::move(socket)), local_address));
    }
    co_return failed_to_connect(target);
}

} // namespace

std::optional<std::pair<std::string, std::int32_t>> address_host_port(const std::string& address)
{
    auto split = split_address(address);
    if (!split) {
        return std::nullopt;
    }
    auto [host, port, bracketed] = *split;
    // Completes the bracket that split_address cut off, so the host reads "[2001:db8::1]" and a
    // port or path can be appended directly.
    return std::pair{bracketed ? host + "]" : host, port};
}

std::string offset_port(const std::string& address, std::int32_t delta)
{
    auto split = split_address(address);
    if (!split) {
        return address;
    }
    auto [host, port, bracketed] = *split;
    // Added in 64 bits so that the sum cannot overflow. The result is not limited to valid ports;
    // "host:100" with a delta of 1 gives "host:101", and an address without a readable port comes
    // back unchanged.
    const std::int64_t shifted = static_cast<std::int64_t>(port) + delta;
    return host + (bracketed ? "]:" : ":") + std::to_string(shifted);
}

std::string build_ws_url(const std::string& address, const Settings& settings)
{
    // Only the exact value "Y" enables the rewrite. Otherwise the address is returned as it came,
    // which connect_server takes as plain TCP unless it is already a websocket URL.
    if (settings.read_option("allow-websocket") != "Y") {
        return address;
    }
    if (address.empty()) {
        return {};
    }
    if (address.rfind("ws://", 0) == 0 || address.rfind("wss://", 0) == 0) {
        return address;
    }
    auto host_port = address_host_port(address);
    if (!host_port) {
        return address;
    }
    const auto& [host, port] = *host_port;
    // The configured server's port replaces the default only if that address has a readable one.
    std::int64_t rendezvous_port = default_rendezvous_port;
    if (auto r = address_host_port(settings.rendezvous_server())) {
        rendezvous_port = r->second;
    }
    // With a rendezvous port of 100, port 100 maps to 102 and port 99 also to 102 (99 + 3), both
    // with the id path. Any other port gets the relay path and + 2, so 101 maps to 103.
    std::int64_t target_port = static_cast<std::int64_t>(port) + 2;
    const char* path = "/ws/relay";
    if (port == rendezvous_port) {
        path = "/ws/id";
    } else if (port == rendezvous_port - 1) {
        target_port = static_cast<std::int64_t>(port) + 3;
        path = "/ws/id";
    }
    // Numeric addresses get the shifted port and no path. Host names get the path and no port, so
    // the scheme's default port applies.
    if (std::regex_match(address, ipv4_pattern()) || std::regex_match(address, ipv6_pattern())) {
        return "ws://" + host + ":" + std::to_string(target_port);
    }
    const std::string api = settings.read_option("api-server");
    // The scheme for host names follows the API server's address: one starting with "https"
    // selects wss, and everything else selects ws. The comparison is case-sensitive.
    const char* scheme = api.compare(0, 5, "https") == 0 ? "wss" : "ws";
    return std::string(scheme) + "://" + host + path;
}

asio::awaitable<Result<Transport>> dial_tcp(std::string target, std::optional<tcp::endpoint> local,
                                            std::uint64_t timeout_ms, const Settings& settings)
{
    // A configured proxy is used exclusively; if it fails, the error is returned and no direct
    // attempt follows. `settings` is held by reference and must outlive the awaitable.
    if (auto socks = settings.socks()) {
        co_return co_await dial_via_proxy(*socks, target, local, timeout_ms);
    }
    co_return co_await dial_direct(target, local, timeout_ms);
}

asio::awaitable<Result<Transport>> connect_server(std::string target, std::uint64_t timeout_ms,
                                                  const Settings& settings)
{
    const std::string url = build_ws_url(target, settings);
    if (url.rfind("ws://", 0) == 0 || url.rfind("wss://", 0) == 0) {
        auto ws = co_await WsTransport::connect(url, timeout_ms);
        if (!ws) {
            co_return ws.error();
        }
        co_return Transport(std::move(ws).value());
    }
    // The original target is dialled here, with no fixed local endpoint.
    co_return co_await dial_tcp(std::move(target), std::nullopt, timeout_ms, settings);
}

} // namespace vesk_common::socket_client
