#pragma once

// SOCKS5 (RFC 1928) CONNECT over an open TCP connection to the proxy, with
// optional user name and password (RFC 1929). No time-out of its own: callers
// bound the whole exchange.

#include "vesk_common/result.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace socks5_client {

enum class Socks5ErrorKind {
    Io,
    InvalidTargetAddress,
    ProxyServerUnreachable,
    InvalidResponseVersion,
    NoAcceptableAuthMethods,
    UnknownAuthMethod,
    GeneralSocksServerFailure,
    ConnectionNotAllowedByRuleset,
    NetworkUnreachable,
    HostUnreachable,
    ConnectionRefused,
    TtlExpired,
    CommandNotSupported,
    AddressTypeNotSupported,
    UnknownError,
    InvalidReservedByte,
    UnknownAddressType,
    InvalidAuthValues,
    PasswordAuthFailure,
    AuthorizationRequired,
};

struct Socks5Error {
    Socks5ErrorKind kind = Socks5ErrorKind::UnknownError;
    vesk_common::Error io;     // Io only
    std::string detail;        // InvalidTargetAddress, InvalidAuthValues
    std::uint8_t status = 0;   // PasswordAuthFailure

    std::string display() const;
    // The variant name, with its value in parentheses where it has one.
    std::string debug() const;
    // As an I/O-style error value; the text is the display text.
    vesk_common::Error to_error() const;
};

struct Socks5Target {
    // Either an IP socket address or a domain name with a port.
    std::optional<boost::asio::ip::tcp::endpoint> ip;
    std::string domain;
    std::uint16_t port = 0;

    bool is_domain() const { return !ip.has_value(); }
};

struct Credentials {
    std::string username;
    std::string password;
};

template <class T>
using Socks5Result = std::variant<T, Socks5Error>;

Socks5Result<Socks5Target> parse_target_addr(const std::string& text);

// Runs the handshake on `socket`; on success the socket carries the tunnel and
// the result is the bound address the proxy reported. On failure the caller
// drops the socket.
boost::asio::awaitable<Socks5Result<Socks5Target>> socks5_connect(
    boost::asio::ip::tcp::socket& socket, const std::string& target,
    const std::optional<Credentials>& credentials);

boost::asio::awaitable<Socks5Result<Socks5Target>> socks5_handshake(
    boost::asio::ip::tcp::socket& socket, const Socks5Target& target,
    const std::optional<Credentials>& credentials);

} // namespace socks5_client
