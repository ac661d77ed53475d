#pragma once

// Proxy routes (SOCKS5, HTTP CONNECT, HTTP CONNECT inside TLS) read from the
// proxy URL of the settings, and the HTTP CONNECT exchange.

#include "vesk_common/result.h"
#include "vesk_common/stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vesk_common {

enum class ProxyErrorKind {
    IoError,
    TargetParseError,
    HttpParseError,
    MaximumResponseHeaderLengthExceeded,
    EndOfFile,
    UrlBadScheme,
    UrlParseScheme,
    NoHttpCode,
    HttpCode200,
    AddressResolutionFailed,
    NativeTlsError,
};

struct ProxyConnectError {
    ProxyErrorKind kind = ProxyErrorKind::IoError;
    Error io;               // IoError
    std::string text;       // parser descriptions, target, URL, scheme, TLS text
    std::uint64_t number = 0;  // header length, HTTP code

    std::string display() const;
    std::string debug() const;
    Error to_error() const { return kind == ProxyErrorKind::IoError ? Error{io.kind, display()} : Error{ErrorKind::Other, display()}; }
};

template <class T>
using ProxyResult = std::variant<T, ProxyConnectError>;

enum class ProxyKind { Http, Https, Socks5 };

struct ProxyCredentials {
    std::string username;
    std::string password;
};

// The parts of a URL this code needs, normalised the way a WHATWG parser
// writes them (lower-case special hosts, default ports dropped).
struct ProxyUrl {
    std::string scheme;
    std::string username;  // as written, percent escapes intact
    std::string password;
    bool has_password = false;
    bool has_host = false;
    std::string host;  // IPv6 in brackets
    std::optional<std::uint16_t> port;
    std::string serialized;
};

ProxyResult<ProxyUrl> parse_proxy_url(const std::string& text);

std::string percent_decode(const std::string& text);

struct ProxyRoute {
    ProxyKind kind = ProxyKind::Http;
    // Http/Https: host text (host and ":" port when the URL keeps one).
    // Socks5: the host (brackets kept for IPv6) and the port, 1080 by default.
    std::string host_text;
    std::uint16_t socks_port = 1080;
    std::optional<ProxyCredentials> credentials;
    std::uint64_t timeout_ms = 0;

    // Credentials from the URL are percent-decoded.
    static ProxyResult<ProxyRoute> from_url(const std::string& url, std::uint64_t timeout_ms);
    void set_credentials(const std::string& username, const std::string& password)
    {
        credentials = ProxyCredentials{username, password};
    }
    // Host (without brackets) and port to connect to.
    std::pair<std::string, std::uint16_t> host_and_port() const;
    // Resolves the proxy's address without blocking the thread; the caller
    // bounds it with its time-out.
    // `cancel`, when given, is pointed at a hook that abandons the lookup.
    boost::asio::awaitable<ProxyResult<boost::asio::ip::tcp::endpoint>> proxy_addr(
        std::shared_ptr<std::function<void()>> cancel = nullptr) const;
    std::string tls_server_name() const;
};

ProxyResult<std::pair<std::string, std::uint16_t>> connect_target_host_port(const std::string& target);
std::string connect_request(const ProxyRoute& route, const std::string& host, std::uint16_t port);
std::string basic_auth_value(const ProxyCredentials& credentials);

// Reads the proxy's reply up to its blank line; each line is bounded while
// it is read, so a proxy cannot make us buffer more than the limit.
inline constexpr std::size_t max_connect_reply = 4096;
boost::asio::awaitable<ProxyResult<std::monostate>> read_connect_reply(ByteStream& stream);

// The HTTP response head parser: status code, or a parser description.
std::variant<std::uint16_t, std::string> parse_response_head(const std::string& head, std::size_t max_headers = 16);

} // namespace vesk_common
