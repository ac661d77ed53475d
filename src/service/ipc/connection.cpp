/*
 * Carries IPC messages over a local stream socket inside Boost.Asio coroutines. Reading goes from
 * the socket into a buffer, through the codec to a frame, and from the frame's JSON to an
 * ipc::Data; sending takes the same path backwards. The connection's state sits in Impl, which
 * holds the socket, the codec, both buffers and the errors that outlast one call. At the end,
 * ipc_get_socks_ws uses these pieces for one blocking question and answer, falling back to the
 * local settings.
 */
#include "ipc/connection.h"

#include "ipc/json.h"
#include "local_ipc_endpoint/connector.h"
#include "vesk_common/config.h"
#include "vesk_common/stream.h"
#include "vesk_common/utf8.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>

namespace service {

using boost::asio::awaitable;
using boost::asio::use_awaitable;
using vesk_common::Bytes;
using vesk_common::Error;
using vesk_common::ErrorKind;
using vesk_common::Result;

// Kept on the heap, so the socket and buffers stay at the same address when an IpcConnection is
// moved.
struct IpcConnection::Impl {
    Impl(const boost::asio::any_io_executor& executor, int fd) : socket(executor)
    {
        boost::system::error_code ec;
        socket.assign(boost::asio::local::stream_protocol(), fd, ec);
        // The connection owns fd from the start, so it closes it here if the socket cannot take it
        // over. The constructor does not report the error; read_frame and send return it instead.
        if (ec) {
            ::close(fd);
            assign_error = vesk_common::io_error_from(ec);
        }
        codec.set_max_payload(ipc_max_frame_size);
    }

    boost::asio::local::stream_protocol::socket socket;
    std::optional<Error> assign_error;
    vesk_common::BytesCodec codec;
    vesk_common::ByteBuffer read_buffer{buffer_capacity};
    vesk_common::ByteBuffer write_buffer{buffer_capacity};
    // Set when the peer has finished sending. Frames already buffered are still handed out before
    // the end is reported.
    bool end_seen = false;
    // A decoding or read error that makes later reads fail at once with the same error, since the
    // place in the stream is lost. Cancelled reads are not recorded here.
    std::optional<Error> failed;
};

IpcConnection::IpcConnection(const boost::asio::any_io_executor& executor, int fd)
    : impl_(std::make_unique<Impl>(executor, fd))
{
}

// Defaulted here and not in the header because destroying or replacing the unique_ptr needs the
// complete Impl.
IpcConnection::~IpcConnection() = default;
IpcConnection::IpcConnection(IpcConnection&&) noexcept = default;
IpcConnection& IpcConnection::operator=(IpcConnection&&) noexcept = default;

void IpcConnection::close()
{
    boost::system::error_code ignored;
    impl_->socket.close(ignored);
}

std::size_t IpcConnection::read_buffer_capacity() const
{
    return impl_->read_buffer.capacity();
}

// Decodes before it reads, because one read may bring several frames. If two arrive together, the
// first call returns one and the second call returns the other without touching the socket.
awaitable<Result<std::optional<Bytes>>> IpcConnection::read_frame()
{
    Impl& s = *impl_;
    if (s.assign_error) {
        co_return *s.assign_error;
    }
    if (s.failed) {
        co_return *s.failed;
    }
    for (;;) {
        auto decoded = s.codec.decode(s.read_buffer);
        if (!decoded) {
            s.failed = decoded.error();
            co_return decoded.error();
        }
        if (decoded.value()) {
            co_return std::move(decoded.value());
        }
        if (s.end_seen) {
            // An empty buffer alone does not prove a clean end: the codec may still be waiting for
            // the payload of a frame whose header it has consumed.
            if (s.read_buffer.empty() && !s.codec.awaiting_payload()) {
                co_return std::optional<Bytes>{};
            }
            co_return Error{ErrorKind::Other, "bytes remaining on stream"};
        }
        // Room for what one read can bring, never for the length a header
        // announces: a client that announces 4 MiB and sends nothing costs
        // us no more than any other idle client.
        std::uint8_t* room = s.read_buffer.prepare(buffer_capacity);
        boost::system::error_code ec;
        const std::size_t got = co_await s.socket.async_read_some(
            boost::asio::buffer(room, buffer_capacity), boost::asio::redirect_error(use_awaitable, ec));
        s.read_buffer.commit(ec ? 0 : got);
        if (ec == boost::asio::error::eof || (!ec && got == 0)) {
            s.end_seen = true;
            continue;
        }
        if (ec) {
            // next_timeout cancels a read this way. The error is returned but not stored, so a
            // later call can carry on with the bytes already buffered.
            if (ec == boost::asio::error::operation_aborted) {
                co_return vesk_common::io_error_from(ec);
            }
            s.failed = vesk_common::io_error_from(ec);
            co_return *s.failed;
        }
    }
}

awaitable<Result<std::optional<ipc::Data>>> IpcConnection::next()
{
    auto frame = co_await read_frame();
    if (!frame) {
        co_return frame.error();
    }
    if (!frame.value()) {
        co_return Error{ErrorKind::ConnectionReset, "reset by the peer"};
    }
    const Bytes& payload = *frame.value();
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    // A frame that is not UTF-8 or not a known message has still been consumed whole, so the
    // caller gets none and can go on to the next frame.
    if (!vesk_common::is_valid_utf8(text)) {
        co_return std::optional<ipc::Data>{};
    }
    auto data = ipc::de_json_data(text);
    if (!data) {
        co_return std::optional<ipc::Data>{};
    }
    co_return std::optional<ipc::Data>(std::move(data.value()));
}

namespace {

// Shared by the coroutine and the timer's handler, which may run after the coroutine has returned;
// the shared_ptr keeps the flags alive for whichever finishes last.
struct TimeoutState {
    bool done = false;
    bool expired = false;
};

} // namespace

awaitable<Result<std::optional<ipc::Data>>> IpcConnection::next_timeout(std::uint64_t timeout_ms)
{
    auto state = std::make_shared<TimeoutState>();
    boost::asio::steady_timer timer(impl_->socket.get_executor());
    timer.expires_after(std::chrono::milliseconds(timeout_ms));
    auto* socket = &impl_->socket;
    timer.async_wait([state, socket](const boost::system::error_code& ec) {
        // A timer that has already fired cannot be called back by cancel(), so its handler may
        // still run after the read is over. Testing done first keeps it from touching a socket
        // that may be gone.
        if (!ec && !state->done) {
            state->expired = true;
            boost::system::error_code ignored;
            socket->cancel(ignored);
        }
    });
    auto result = co_await next();
    state->done = true;
    timer.cancel();
    // Only a failed read becomes a timeout. A message that arrives just as the timer expires is
    // still returned.
    if (!result && state->expired) {
        co_return vesk_common::deadline_elapsed();
    }
    co_return result;
}

// The frame is first encoded whole into write_buffer. The socket may accept just part of it at a
// time, so the loop removes what was sent and repeats until nothing is left.
awaitable<Result<void>> IpcConnection::send(const ipc::Data& message)
{
    Impl& s = *impl_;
    if (s.assign_error) {
        co_return *s.assign_error;
    }
    const std::string text = ipc::ser_data(message);
    auto encoded = s.codec.encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), s.write_buffer);
    if (!encoded) {
        co_return encoded.error();
    }
    while (!s.write_buffer.empty()) {
        boost::system::error_code ec;
        const std::size_t n = co_await s.socket.async_write_some(
            boost::asio::buffer(s.write_buffer.data(), s.write_buffer.size()),
            boost::asio::redirect_error(use_awaitable, ec));
        if (ec) {
            s.write_buffer.clear();
            co_return vesk_common::io_error_from(ec);
        }
        if (n == 0) {
            s.write_buffer.clear();
            co_return Error{ErrorKind::WriteZero, "failed to write frame to transport"};
        }
        s.write_buffer.consume(n);
    }
    co_return Result<void>{};
}

Result<IpcConnection> ipc_connect(const boost::asio::any_io_executor& executor, std::uint64_t timeout_ms,
                                  const std::string& postfix, const local_ipc_endpoint::PeerPolicy& policy)
{
    auto fd = local_ipc_endpoint::ipc_connect(vesk_common::config::application_name(), postfix,
                                              std::chrono::milliseconds(timeout_ms), policy);
    if (!fd) {
        return fd.error();
    }
    // release() gives up the descriptor, so the connection becomes its one owner and it is not
    // closed twice.
    return IpcConnection(executor, fd.value().release());
}

namespace {

ipc::data::SocksWsValue local_socks_ws()
{
    return {vesk_common::config::Config::get_socks(), vesk_common::config::read_option("allow-websocket")};
}

// A SocksWs without a value is the question, and one with a value is the answer. A failed send, a
// wait of more than a second, another kind of message or an empty SocksWs all count as no answer.
awaitable<std::optional<ipc::data::SocksWsValue>> query_socks_ws(IpcConnection& conn)
{
    const ipc::Data query{ipc::data::SocksWs{}};
    if (!co_await conn.send(query)) {
        co_return std::nullopt;
    }
    auto reply = co_await conn.next_timeout(1000);
    if (!reply || !reply.value()) {
        co_return std::nullopt;
    }
    auto* socks_ws = std::get_if<ipc::data::SocksWs>(&*reply.value());
    if (!socks_ws || !socks_ws->value) {
        co_return std::nullopt;
    }
    co_return socks_ws->value;
}

} // namespace

ipc::data::SocksWsValue ipc_get_socks_ws()
{
    // Declared before conn, so the socket is destroyed before the context it runs on.
    boost::asio::io_context io;
    auto conn = ipc_connect(io.get_executor(), 1000, "");
    if (!conn) {
        return local_socks_ws();
    }
    std::optional<ipc::data::SocksWsValue> answer;
    boost::asio::co_spawn(
        io,
        [&]() -> awaitable<void> { answer = co_await query_socks_ws(conn.value()); },
        boost::asio::detached);
    // Returns once the coroutine has finished, which is what makes capturing the locals by
    // reference valid.
    io.run();
    if (!answer) {
        return local_socks_ws();
    }
    vesk_common::config::Config::set_socks(answer->first);
    vesk_common::config::Config::set_option("allow-websocket", answer->second);
    return *answer;
}

} // namespace service
