#pragma once

// The uniform byte stream under a transport, and `Transport`, the one type the
// rest of the service holds for a connection to a rendezvous server: a TCP
// transport (frames) or a websocket transport (messages).

#include "vesk_common/bytes_codec.h"
#include "vesk_common/result.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace boost::system {
class error_code;
}

namespace vesk_common {

namespace rendezvous {
class RendezvousEnvelope;
}

class TcpTransport;
class WsTransport;

// Read, write and flush over a socket or over what a proxy handshake leaves
// on it (a buffered stream, a TLS connection).
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Zero bytes read means the peer closed its side.
    virtual boost::asio::awaitable<Result<std::size_t>> read_some(std::uint8_t* data, std::size_t size) = 0;
    virtual boost::asio::awaitable<Result<std::size_t>> write_some(const std::uint8_t* data, std::size_t size) = 0;
    virtual boost::asio::awaitable<Result<void>> flush() = 0;
    // Abandons every wait in progress; used when a time-out passes.
    virtual void cancel() = 0;
};

std::unique_ptr<ByteStream> make_socket_stream(boost::asio::ip::tcp::socket socket);
// 8 KiB read and write buffers over `inner`; bytes already received (for
// example behind a proxy's reply) can be handed in as `preread`.
std::unique_ptr<ByteStream> make_buffered_stream(std::unique_ptr<ByteStream> inner, Bytes preread = {});

Error io_error_from(const boost::system::error_code& ec);
Error deadline_elapsed();

// Largest payload the transports accept from a rendezvous server.
inline constexpr std::size_t rendezvous_max_payload = 64 * 1024;

class Transport {
public:
    explicit Transport(std::unique_ptr<TcpTransport> tcp);
    explicit Transport(std::unique_ptr<WsTransport> ws);
    Transport(Transport&&) noexcept;
    Transport& operator=(Transport&&) noexcept;
    ~Transport();

    bool is_tcp() const { return inner_.index() == 0; }
    TcpTransport* tcp();
    WsTransport* ws();

    boost::asio::awaitable<Result<void>> send(const rendezvous::RendezvousEnvelope& envelope);
    boost::asio::awaitable<Result<void>> send_bytes(Bytes payload);
    // None at the end of the stream and when the time-out passes first.
    boost::asio::awaitable<Result<std::optional<Bytes>>> next_timeout(std::uint64_t timeout_ms);
    boost::asio::ip::tcp::endpoint local_addr() const;

private:
    std::variant<std::unique_ptr<TcpTransport>, std::unique_ptr<WsTransport>> inner_;
};

inline constexpr std::uint64_t default_rendezvous_timeout_ms = 18000;

// The next envelope, passing over one `message_25` member; none on a time-out,
// an error, the end of the stream or a payload that does not parse.
boost::asio::awaitable<std::optional<rendezvous::RendezvousEnvelope>> next_rendezvous_message(
    Transport& transport, std::optional<std::uint64_t> timeout_ms = std::nullopt);

} // namespace vesk_common
