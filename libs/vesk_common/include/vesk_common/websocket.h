#pragma once

// The websocket transport: one payload per binary message, no length header,
// sealed when a key is held. Always a direct connection, never via a proxy.

#include "vesk_common/stream.h"
#include "vesk_common/stream_cipher.h"

#include <string>

namespace vesk_common {

class WsTransport {
public:
    class Connection;
    struct Reader;

    ~WsTransport();
    WsTransport(const WsTransport&) = delete;
    WsTransport& operator=(const WsTransport&) = delete;

    // "ws://" or "wss://" URL; resolve, TCP, TLS and handshake together are
    // bounded by the time-out.
    static boost::asio::awaitable<Result<std::unique_ptr<WsTransport>>> connect(std::string url,
                                                                                std::uint64_t timeout_ms);

    boost::asio::awaitable<Result<void>> write_payload(Bytes payload);
    // A payload, none once the connection has ended or closed, or an error.
    boost::asio::awaitable<Result<std::optional<Bytes>>> next_payload();

    const boost::asio::ip::tcp::endpoint& peer_addr() const { return peer_; }
    void set_cipher(std::unique_ptr<SessionCipher> cipher) { cipher_ = std::move(cipher); }
    // Abandons a wait for the next payload; the read itself goes on.
    void cancel();

private:
    WsTransport(std::unique_ptr<Connection> connection, boost::asio::ip::tcp::endpoint peer,
                std::uint64_t send_timeout_ms);
    boost::asio::awaitable<Result<void>> flush_message(const Bytes& message);

    std::shared_ptr<Connection> connection_;
    // A read abandoned by a time-out keeps running here, so the next call
    // picks up its message instead of breaking the websocket stream.
    std::shared_ptr<Reader> reader_;
    std::unique_ptr<SessionCipher> cipher_;
    boost::asio::ip::tcp::endpoint peer_;
    std::uint64_t send_timeout_ms_ = 0;
    bool finished_ = false;
};

// The parts of a websocket URL; an error text describes what is wrong.
struct WsUrl {
    bool secure = false;
    std::string host;       // without brackets
    std::string authority;  // as written, for the Host header
    std::uint16_t port = 0;
    std::string target;     // path and query, "/" at least
};
Result<WsUrl> parse_ws_url(const std::string& url);

} // namespace vesk_common
