#include "vesk_common/tcp.h"

#include "stream_timeout.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>

#include <sys/socket.h>

namespace vesk_common {

namespace asio = boost::asio;
using asio::ip::tcp;

Result<tcp::socket> bind_tcp_socket(const asio::any_io_executor& ex, const tcp::endpoint& local)
{
    tcp::socket socket(ex);
    boost::system::error_code ec;
    socket.open(local.protocol(), ec);  // asio opens with SOCK_CLOEXEC
    if (ec) {
        return io_error_from(ec);
    }
    socket.non_blocking(true, ec);
    ec.clear();
    // Both reuse options let the NAT-type test bind its second connection
    // to the local address of its first; failures to set them are harmless.
    using reuse_port = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
    socket.set_option(reuse_port(true), ec);
    ec.clear();
    socket.set_option(asio::socket_base::reuse_address(true), ec);
    ec.clear();
    socket.bind(local, ec);
    if (ec) {
        return io_error_from(ec);
    }
    return socket;
}

TcpTransport::TcpTransport(std::unique_ptr<ByteStream> stream, tcp::endpoint local)
    : stream_(std::move(stream)), local_(local)
{
    codec_.set_max_payload(rendezvous_max_payload);
}

TcpTransport::~TcpTransport() = default;

asio::awaitable<Result<void>> TcpTransport::write_payload(Bytes payload)
{
    if (cipher_) {
        payload = cipher_->seal(payload);
    }
    co_return co_await flush_frame(std::move(payload));
}

asio::awaitable<Result<void>> TcpTransport::flush_frame(Bytes payload)
{
    if (send_timeout_ms_ == 0) {
        co_return co_await write_frame(std::move(payload));
    }
    auto hook = detail::make_hook([this] { stream_->cancel(); });
    auto result = co_await detail::with_deadline(send_timeout_ms_, write_frame(std::move(payload)), hook);
    if (!result) {
        co_return deadline_elapsed();
    }
    co_return *result;
}

asio::awaitable<Result<void>> TcpTransport::write_frame(Bytes payload)
{
    if (auto encoded = codec_.encode(payload, write_buffer_); !encoded) {
        co_return encoded.error();
    }
    payload = Bytes{};
    while (!write_buffer_.empty()) {
        auto written = co_await stream_->write_some(write_buffer_.data(), write_buffer_.size());
        if (!written) {
            co_return written.error();
        }
        if (written.value() == 0) {
            co_return Error{ErrorKind::WriteZero, "failed to write frame to transport"};
        }
        write_buffer_.consume(written.value());
    }
    co_return co_await stream_->flush();
}

asio::awaitable<Result<std::optional<Bytes>>> TcpTransport::next_payload()
{
    if (error_seen_ || end_seen_) {
        co_return std::optional<Bytes>{};
    }
    for (;;) {
        auto frame = codec_.decode(read_buffer_);
        if (!frame) {
            error_seen_ = true;
            co_return frame.error();
        }
        if (frame.value()) {
            Bytes payload = std::move(*frame.value());
            if (cipher_) {
                if (auto opened = cipher_->open(payload); !opened) {
                    co_return opened.error();
                }
            }
            co_return std::optional<Bytes>{std::move(payload)};
        }
        // Grow with what arrives: at most one buffer's worth ahead.
        std::uint8_t* room = read_buffer_.prepare(buffer_capacity);
        auto read = co_await stream_->read_some(room, buffer_capacity);
        if (!read) {
            read_buffer_.commit(0);
            // An abandoned wait (time-out) leaves the transport readable.
            if (read.error().kind != ErrorKind::Interrupted) {
                error_seen_ = true;
            }
            co_return read.error();
        }
        read_buffer_.commit(read.value());
        if (read.value() == 0) {
            end_seen_ = true;
            // A header already consumed with part of its payload buffered, or
            // a header cut short, leaves bytes behind; a header with none of
            // its payload is reported the same way, since the peer left in
            // the middle of a frame.
            if (!read_buffer_.empty() || codec_.awaiting_payload()) {
                co_return Error{ErrorKind::Other, "bytes remaining on stream"};
            }
            co_return std::optional<Bytes>{};
        }
    }
}

} // namespace vesk_common
