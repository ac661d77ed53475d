/*
 * Speaks the client side of SOCKS5 over a socket already connected to the proxy. socks5_connect
 * checks the credentials and turns the target text into an address or a domain; socks5_handshake
 * then exchanges the messages in a fixed order: method selection, the password step if the proxy
 * picks it, the CONNECT request and its reply. One buffer serves both directions, so a value
 * needed later must be copied out before the next read. A failure ends the exchange with a
 * Socks5Error, which the helpers at the top build and the member functions turn into text.
 */
#include "socks5_client/socks5_client.h"
#include "vesk_common/utf8.h"

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <charconv>
#include <cstring>

namespace socks5_client {

namespace asio = boost::asio;
using asio::ip::tcp;
using vesk_common::Error;
using vesk_common::ErrorKind;

namespace {

// debug() uses name and display() uses text. For kinds that carry a detail or a status, text ends
// in a colon and a blank, because display() appends the value directly.
struct KindInfo {
    const char* name;
    const char* text;
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new kind without a row here. The return after it serves values outside the enumeration.
KindInfo info(Socks5ErrorKind kind)
{
    switch (kind) {
    // The text is empty because display() shows the message of the I/O error instead.
    case Socks5ErrorKind::Io: return {"Io", ""};
    case Socks5ErrorKind::InvalidTargetAddress: return {"InvalidTargetAddress", "Target address is invalid: "};
    case Socks5ErrorKind::ProxyServerUnreachable: return {"ProxyServerUnreachable", "Proxy server unreachable"};
    case Socks5ErrorKind::InvalidResponseVersion: return {"InvalidResponseVersion", "Invalid response version"};
    case Socks5ErrorKind::NoAcceptableAuthMethods: return {"NoAcceptableAuthMethods", "No acceptable auth methods"};
    case Socks5ErrorKind::UnknownAuthMethod: return {"UnknownAuthMethod", "Unknown auth method"};
    case Socks5ErrorKind::GeneralSocksServerFailure: return {"GeneralSocksServerFailure", "General SOCKS server failure"};
    case Socks5ErrorKind::ConnectionNotAllowedByRuleset: return {"ConnectionNotAllowedByRuleset", "Connection not allowed by ruleset"};
    case Socks5ErrorKind::NetworkUnreachable: return {"NetworkUnreachable", "Network unreachable"};
    case Socks5ErrorKind::HostUnreachable: return {"HostUnreachable", "Host unreachable"};
    case Socks5ErrorKind::ConnectionRefused: return {"ConnectionRefused", "Connection refused"};
    case Socks5ErrorKind::TtlExpired: return {"TtlExpired", "TTL expired"};
    case Socks5ErrorKind::CommandNotSupported: return {"CommandNotSupported", "Command not supported"};
    case Socks5ErrorKind::AddressTypeNotSupported: return {"AddressTypeNotSupported", "Address type not supported"};
    case Socks5ErrorKind::UnknownError: return {"UnknownError", "Unknown error"};
    case Socks5ErrorKind::InvalidReservedByte: return {"InvalidReservedByte", "Invalid reserved byte"};
    case Socks5ErrorKind::UnknownAddressType: return {"UnknownAddressType", "Unknown address type"};
    case Socks5ErrorKind::InvalidAuthValues: return {"InvalidAuthValues", "Invalid auth values: "};
    case Socks5ErrorKind::PasswordAuthFailure: return {"PasswordAuthFailure", "Password auth failure, code: "};
    case Socks5ErrorKind::AuthorizationRequired: return {"AuthorizationRequired", "Authorization required"};
    }
    return {"UnknownError", "Unknown error"};
}

Socks5Error simple(Socks5ErrorKind kind)
{
    return Socks5Error{kind, {}, {}, 0};
}

Socks5Error with_detail(Socks5ErrorKind kind, std::string detail)
{
    return Socks5Error{kind, {}, std::move(detail), 0};
}

Socks5Error io_error(ErrorKind kind, std::string text)
{
    return Socks5Error{Socks5ErrorKind::Io, Error{kind, std::move(text)}, {}, 0};
}

// Sorts a Boost error into the project's own kinds. The ones not named here become Other and keep
// the system's message.
Socks5Error from_system(const boost::system::error_code& ec)
{
    // async_read reports eof when the proxy closes before the requested count has arrived, so this
    // means a message that was cut short. It gets a fixed text instead of the system's.
    if (ec == asio::error::eof) {
        return io_error(ErrorKind::UnexpectedEof, "early eof");
    }
    ErrorKind kind = ErrorKind::Other;
    if (ec == asio::error::connection_reset) {
        kind = ErrorKind::ConnectionReset;
    } else if (ec == asio::error::broken_pipe) {
        kind = ErrorKind::BrokenPipe;
    } else if (ec == asio::error::operation_aborted) {
        // operation_aborted is what a pending operation gets when it is cancelled or its socket is
        // closed, for example by a caller that enforces a time limit.
        kind = ErrorKind::Interrupted;
    }
    return io_error(kind, ec.message());
}

// Unsigned 16-bit decimal: digits with an optional leading "+".
std::optional<std::uint16_t> parse_port(std::string_view text, bool allow_plus)
{
    if (allow_plus && !text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Checked by hand so that signs and blanks are refused before the conversion; "+80" passes
    // only if the caller allowed the plus and it was removed above.
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // 65536 still converts and is stopped by the range check, while a number too large for
    // unsigned is reported through ec. Leading zeros do no harm: "0080" gives 80.
    if (ec != std::errc{} || ptr != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// A socket-address literal: "a.b.c.d:port" or "[v6]:port".
std::optional<tcp::endpoint> parse_socket_literal(const std::string& text)
{
    boost::system::error_code ec;
    if (!text.empty() && text.front() == '[') {
        // For "[::1]:80" the bracket is found at 4, so the address is the 3 characters from
        // position 1 and the port starts at position 6.
        const auto close = text.find("]:");
        if (close == std::string::npos) {
            return std::nullopt;
        }
        auto addr = asio::ip::make_address_v6(text.substr(1, close - 1), ec);
        auto port = parse_port(std::string_view(text).substr(close + 2), false);
        // Address and port are judged together; a failure in either means that the text is not a
        // literal, and parse_target_addr goes on to try it as a domain.
        if (ec || !port) {
            return std::nullopt;
        }
        return tcp::endpoint(addr, *port);
    }
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    // Only IPv4 is tried without brackets, so a bare IPv6 address with a port is not taken as a
    // literal.
    auto addr = asio::ip::make_address_v4(text.substr(0, colon), ec);
    auto port = parse_port(std::string_view(text).substr(colon + 1), false);
    if (ec || !port) {
        return std::nullopt;
    }
    return tcp::endpoint(addr, *port);
}

// The one message buffer of a handshake: the largest message is the
// authentication request with two 255-byte fields.
struct Buffer {
    // 513 is 1 version byte, 1 length byte, 255 bytes of user name, 1 length byte and 255 bytes of
    // password. put() does not check the space, so a longer message needs a larger array.
    std::array<std::uint8_t, 513> bytes{};
    // Number of valid bytes from the start. put() appends here and receive() sets it to the count
    // read, so a new message must begin with reset().
    std::size_t end = 0;

    void reset() { end = 0; }
    void put(std::uint8_t b) { bytes[end++] = b; }
    void put(const std::string& s)
    {
        std::memcpy(bytes.data() + end, s.data(), s.size());
        end += s.size();
    }
};

// Writes the bytes up to end and returns nothing on success. Errors come back through ec instead
// of an exception, so callers test the returned optional.
asio::awaitable<std::optional<Socks5Error>> send(tcp::socket& socket, Buffer& buffer)
{
    boost::system::error_code ec;
    const std::size_t n = co_await asio::async_write(socket, asio::buffer(buffer.bytes.data(), buffer.end),
                                                      asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return from_system(ec);
    }
    if (n != buffer.end) {
        co_return io_error(ErrorKind::WriteZero, "failed to write whole buffer");
    }
    co_return std::nullopt;
}

// Reads exactly count bytes to the start of the buffer, overwriting what was there. Asking for the
// exact size matters: bytes after the reply belong to the tunnel and must stay in the socket for
// the caller.
asio::awaitable<std::optional<Socks5Error>> receive(tcp::socket& socket, Buffer& buffer, std::size_t count)
{
    boost::system::error_code ec;
    co_await asio::async_read(socket, asio::buffer(buffer.bytes.data(), count),
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return from_system(ec);
    }
    buffer.end = count;
    co_return std::nullopt;
}

} // namespace

std::string Socks5Error::display() const
{
    switch (kind) {
    case Socks5ErrorKind::Io: return io.text;
    case Socks5ErrorKind::InvalidTargetAddress:
    // Adding the std::string detail to the C string gives a std::string; the "Invalid auth values:
    // " prefix, for instance, is followed by the reason.
    case Socks5ErrorKind::InvalidAuthValues: return info(kind).text + detail;
    case Socks5ErrorKind::PasswordAuthFailure: return info(kind).text + std::to_string(status);
    default: return info(kind).text;
    }
}

std::string Socks5Error::debug() const
{
    const std::string name = info(kind).name;
    switch (kind) {
    case Socks5ErrorKind::Io: return name + "(" + vesk_common::error_kind_name(io.kind) + ": " + io.text + ")";
    case Socks5ErrorKind::InvalidTargetAddress:
    case Socks5ErrorKind::InvalidAuthValues: return name + "(\"" + detail + "\")";
    case Socks5ErrorKind::PasswordAuthFailure: return name + "(" + std::to_string(status) + ")";
    default: return name;
    }
}

vesk_common::Error Socks5Error::to_error() const
{
    // An I/O error keeps its own kind, so callers can still tell a reset from an early end. All
    // other kinds become Other and differ only in their text.
    if (kind == Socks5ErrorKind::Io) {
        return io;
    }
    return Error{ErrorKind::Other, display()};
}

Socks5Result<Socks5Target> parse_target_addr(const std::string& text)
{
    if (auto literal = parse_socket_literal(text)) {
        Socks5Target t;
        t.ip = *literal;
        t.port = literal->port();
        return t;
    }
    // The last colon separates the port, so earlier colons stay in the domain part.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        return with_detail(Socks5ErrorKind::InvalidTargetAddress, "invalid address format");
    }
    auto port = parse_port(std::string_view(text).substr(colon + 1), true);
    if (!port) {
        return with_detail(Socks5ErrorKind::InvalidTargetAddress, "invalid address format");
    }
    // The position of the colon equals the length of the domain. The request stores that length in
    // one byte, so 255 is the largest that fits.
    if (colon >= 256) {
        return with_detail(Socks5ErrorKind::InvalidTargetAddress, "overlong domain");
    }
    Socks5Target t;
    t.domain = text.substr(0, colon);
    t.port = *port;
    return t;
}

asio::awaitable<Socks5Result<Socks5Target>> socks5_connect(tcp::socket& socket, const std::string& target,
                                                           const std::optional<Credentials>& credentials)
{
    // Checked before any byte is sent. Both lengths travel in a single byte each, and these limits
    // also keep the password message within the 513 bytes of Buffer. An empty value is refused as
    // well.
    if (credentials) {
        if (credentials->username.empty() || credentials->username.size() > 255) {
            co_return with_detail(Socks5ErrorKind::InvalidAuthValues, "username length should between 1 to 255");
        }
        if (credentials->password.empty() || credentials->password.size() > 255) {
            co_return with_detail(Socks5ErrorKind::InvalidAuthValues, "password length should between 1 to 255");
        }
    }
    auto parsed = parse_target_addr(target);
    if (auto* error = std::get_if<Socks5Error>(&parsed)) {
        co_return *error;
    }
    // The parsed target lives in this coroutine's frame, so the reference handed over stays valid
    // until the awaited handshake ends.
    co_return co_await socks5_handshake(socket, std::get<Socks5Target>(parsed), credentials);
}

asio::awaitable<Socks5Result<Socks5Target>> socks5_handshake(tcp::socket& socket, const Socks5Target& target,
                                                              const std::optional<Credentials>& credentials)
{
    Buffer buf;
    // Method selection.
    buf.put(0x05);
    // After the version come the number of methods and the methods themselves. With credentials
    // both 0x00 (no authentication) and 0x02 (user name and password) are offered and the proxy
    // chooses; without them only 0x00 is.
    if (credentials) {
        buf.put(0x02);
        buf.put(0x00);
        buf.put(0x02);
    } else {
        buf.put(0x01);
        buf.put(0x00);
    }
    if (auto e = co_await send(socket, buf)) {
        co_return *e;
    }
    if (auto e = co_await receive(socket, buf, 2)) {
        co_return *e;
    }
    if (buf.bytes[0] != 0x05) {
        co_return simple(Socks5ErrorKind::InvalidResponseVersion);
    }
    // The second byte is the method the proxy chose. 0x00 goes straight on to the request.
    switch (buf.bytes[1]) {
    case 0x00:
        break;
    case 0x02: {
        // The proxy picked a method that was not offered, and there is nothing to answer it with.
        if (!credentials) {
            co_return simple(Socks5ErrorKind::AuthorizationRequired);
        }
        // The buffer still holds the 2 bytes of the reply; without the reset the message would be
        // appended to them.
        buf.reset();
        // The password step has its own version number, 0x01, which its reply must repeat; it is
        // not the 0x05 of the other messages.
        buf.put(0x01);
        buf.put(static_cast<std::uint8_t>(credentials->username.size()));
        buf.put(credentials->username);
        buf.put(static_cast<std::uint8_t>(credentials->password.size()));
        buf.put(credentials->password);
        if (auto e = co_await send(socket, buf)) {
            co_return *e;
        }
        if (auto e = co_await receive(socket, buf, 2)) {
            co_return *e;
        }
        if (buf.bytes[0] != 0x01) {
            co_return simple(Socks5ErrorKind::InvalidResponseVersion);
        }
        // Any value other than zero is a refusal. The code is kept in the error so that its text
        // can show it.
        if (buf.bytes[1] != 0x00) {
            Socks5Error e = simple(Socks5ErrorKind::PasswordAuthFailure);
            e.status = buf.bytes[1];
            co_return e;
        }
        break;
    }
    case 0xFF:
        co_return simple(Socks5ErrorKind::NoAcceptableAuthMethods);
    default:
        co_return simple(Socks5ErrorKind::UnknownAuthMethod);
    }

    // CONNECT request.
    buf.reset();
    // The request is version, command (0x01 for CONNECT), a reserved zero, the address type, the
    // address and the port.
    buf.put(0x05);
    buf.put(0x01);
    buf.put(0x00);
    if (target.is_domain()) {
        buf.put(0x03);
        // A domain has no fixed size, so its length goes first; the two IP forms need none. The
        // name is sent unresolved and the proxy looks it up.
        buf.put(static_cast<std::uint8_t>(target.domain.size()));
        buf.put(target.domain);
    } else if (target.ip->address().is_v4()) {
        buf.put(0x01);
        for (auto b : target.ip->address().to_v4().to_bytes()) {
            buf.put(b);
        }
    } else {
        buf.put(0x04);
        for (auto b : target.ip->address().to_v6().to_bytes()) {
            buf.put(b);
        }
    }
    // The port goes high byte first: 8080 is 0x1F90 and is sent as 0x1F, 0x90.
    buf.put(static_cast<std::uint8_t>(target.port >> 8));
    buf.put(static_cast<std::uint8_t>(target.port & 0xFF));
    if (auto e = co_await send(socket, buf)) {
        co_return *e;
    }

    // Only the fixed part is read at first, as the length of the rest depends on the address type
    // in its last byte. On a refusal the rest is left unread, since the caller drops the socket.
    if (auto e = co_await receive(socket, buf, 4)) {
        co_return *e;
    }
    if (buf.bytes[0] != 0x05) {
        co_return simple(Socks5ErrorKind::InvalidResponseVersion);
    }
    if (buf.bytes[2] != 0x00) {
        co_return simple(Socks5ErrorKind::InvalidReservedByte);
    }
    // In the order of the reply codes, which start at 1, so code 5 takes index 4,
    // ConnectionRefused. Reordering the entries would change the meaning of the codes.
    static constexpr Socks5ErrorKind reply_errors[] = {
        Socks5ErrorKind::GeneralSocksServerFailure, Socks5ErrorKind::ConnectionNotAllowedByRuleset,
        Socks5ErrorKind::NetworkUnreachable,        Socks5ErrorKind::HostUnreachable,
        Socks5ErrorKind::ConnectionRefused,         Socks5ErrorKind::TtlExpired,
        Socks5ErrorKind::CommandNotSupported,       Socks5ErrorKind::AddressTypeNotSupported,
    };
    const std::uint8_t reply = buf.bytes[1];
    if (reply >= 1 && reply <= 8) {
        co_return simple(reply_errors[reply - 1]);
    }
    if (reply > 8) {
        // Kept as peers and logs know it, though the code is a reply code.
        co_return simple(Socks5ErrorKind::UnknownAuthMethod);
    }
    // Copied out because the next receive overwrites the buffer from its start.
    const std::uint8_t address_type = buf.bytes[3];
    Socks5Target bound;
    if (address_type == 0x01) {
        // 4 address bytes and 2 port bytes.
        if (auto e = co_await receive(socket, buf, 6)) {
            co_return *e;
        }
        asio::ip::address_v4::bytes_type a;
        std::memcpy(a.data(), buf.bytes.data(), 4);
        // Puts the high byte back in front: 0x1F and 0x90 give 8080. The port is stored both in
        // the endpoint and in its own field, as parse_target_addr does.
        bound.port = static_cast<std::uint16_t>((buf.bytes[4] << 8) | buf.bytes[5]);
        bound.ip = tcp::endpoint(asio::ip::address_v4(a), bound.port);
    } else if (address_type == 0x04) {
        // 16 address bytes and 2 port bytes, so the port is found at 16 and 17.
        if (auto e = co_await receive(socket, buf, 18)) {
            co_return *e;
        }
        asio::ip::address_v6::bytes_type a;
        std::memcpy(a.data(), buf.bytes.data(), 16);
        bound.port = static_cast<std::uint16_t>((buf.bytes[16] << 8) | buf.bytes[17]);
        bound.ip = tcp::endpoint(asio::ip::address_v6(a), bound.port);
    } else if (address_type == 0x03) {
        if (auto e = co_await receive(socket, buf, 1)) {
            co_return *e;
        }
        // Saved before the next read replaces this byte. At most 255 + 2 = 257 bytes follow, which
        // fits the buffer.
        const std::size_t len = buf.bytes[0];
        if (auto e = co_await receive(socket, buf, len + 2)) {
            co_return *e;
        }
        // Checked before the bytes become the domain text, so that a successful result never holds
        // invalid UTF-8.
        if (!vesk_common::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(buf.bytes.data()), len))) {
            co_return with_detail(Socks5ErrorKind::InvalidTargetAddress, "not a valid UTF-8 string");
        }
        bound.domain.assign(reinterpret_cast<const char*>(buf.bytes.data()), len);
        // The port follows the name directly: with a name of 9 bytes it is at 9 and 10.
        bound.port = static_cast<std::uint16_t>((buf.bytes[len] << 8) | buf.bytes[len + 1]);
    } else {
        co_return simple(Socks5ErrorKind::UnknownAddressType);
    }
    // The whole reply has been consumed at this point, so the next byte read from the socket is
    // the first one of the tunnel.
    co_return bound;
}

} // namespace socks5_client
