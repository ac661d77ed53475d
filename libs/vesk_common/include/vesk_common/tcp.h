#pragma once

// The TCP transport: payloads framed by BytesCodec over a connected stream,
// sealed when a key is held.

#include "vesk_common/bytes_codec.h"
#include "vesk_common/stream.h"
#include "vesk_common/stream_cipher.h"

#include <boost/asio/any_io_executor.hpp>

namespace vesk_common {

// A TCP socket of the address's family, with port and address reuse on,
// bound to `local` and not yet connected.
Result<boost::asio::ip::tcp::socket> bind_tcp_socket(const boost::asio::any_io_executor& ex,
                                                     const boost::asio::ip::tcp::endpoint& local);

class TcpTransport {
public:
    static constexpr std::size_t buffer_capacity = 8192;

    TcpTransport(std::unique_ptr<ByteStream> stream, boost::asio::ip::tcp::endpoint local);
    ~TcpTransport();
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    static std::unique_ptr<TcpTransport> from_stream(std::unique_ptr<ByteStream> stream,
                                                     boost::asio::ip::tcp::endpoint local)
    {
        return std::make_unique<TcpTransport>(std::move(stream), local);
    }

    boost::asio::awaitable<Result<void>> write_payload(Bytes payload);
    boost::asio::awaitable<Result<void>> flush_frame(Bytes payload);
    // A payload, none at the end of the stream, or an error.
    boost::asio::awaitable<Result<std::optional<Bytes>>> next_payload();

    const boost::asio::ip::tcp::endpoint& local_addr() const { return local_; }
    void set_cipher(std::unique_ptr<SessionCipher> cipher) { cipher_ = std::move(cipher); }
    void set_send_timeout(std::uint64_t ms) { send_timeout_ms_ = ms; }
    // Frames from a rendezvous server are bounded; see rendezvous_max_payload.
    void set_max_payload(std::size_t max) { codec_.set_max_payload(max); }
    void cancel() { stream_->cancel(); }

private:
    boost::asio::awaitable<Result<void>> write_frame(Bytes payload);

    std::unique_ptr<ByteStream> stream_;
    BytesCodec codec_;
    ByteBuffer read_buffer_{buffer_capacity};
    ByteBuffer write_buffer_{buffer_capacity};
    bool end_seen_ = false;
    bool error_seen_ = false;
    std::unique_ptr<SessionCipher> cipher_;
    boost::asio::ip::tcp::endpoint local_;
    std::uint64_t send_timeout_ms_ = 0;
};

} // namespace vesk_common
