/*
 * Supplies byte-stream wrappers, a message transport that runs over either TCP or WebSocket, and a
 * host lookup that does not block its caller's thread. Outgoing envelopes are serialized and
 * handed to whichever transport the variant holds; incoming payloads are awaited under a deadline
 * and then parsed. Failures travel as Result values, while a reader that runs out of time gets an
 * empty value instead. Deadlines work through cancel hooks that abort the pending wait, after
 * which the operation still runs to its own end.
 */
#include "vesk_common/stream.h"

#include "asio_byte_stream.h"
#include "stream_timeout.h"
#include "vesk_common/rendezvous_messages.h"
#include "vesk_common/tcp.h"
#include "vesk_common/websocket.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

namespace vesk_common {

namespace asio = boost::asio;
using asio::ip::tcp;

// Codes not listed become Other, and the system's text is kept in either case. Interrupted matters
// to control flow: TcpTransport::next_payload stays readable after it, whereas a read error of
// another kind ends its reading for good.
Error io_error_from(const boost::system::error_code& ec)
{
    namespace e = asio::error;
    ErrorKind kind = ErrorKind::Other;
    if (ec == e::connection_refused) {
        kind = ErrorKind::ConnectionRefused;
    } else if (ec == e::connection_reset) {
        kind = ErrorKind::ConnectionReset;
    } else if (ec == e::connection_aborted) {
        kind = ErrorKind::ConnectionAborted;
    } else if (ec == e::not_connected) {
        kind = ErrorKind::NotConnected;
    } else if (ec == e::address_in_use) {
        kind = ErrorKind::AddrInUse;
    } else if (ec == boost::system::errc::address_not_available) {
        kind = ErrorKind::AddrNotAvailable;
    } else if (ec == e::broken_pipe) {
        kind = ErrorKind::BrokenPipe;
    } else if (ec == e::operation_aborted) {
        kind = ErrorKind::Interrupted;
    } else if (ec == e::timed_out) {
        kind = ErrorKind::TimedOut;
    } else if (ec == e::eof) {
        kind = ErrorKind::UnexpectedEof;
    } else if (ec == e::access_denied) {
        kind = ErrorKind::PermissionDenied;
    }
    return Error{kind, ec.message()};
}

Error deadline_elapsed()
{
    return Error{ErrorKind::TimedOut, "deadline has elapsed"};
}

namespace {

using SocketStream = detail::AsioByteStream<tcp::socket>;

// Gathers small reads and writes in two buffers over an inner stream it owns. Written bytes may
// stay here until flush, so a caller waiting for a reply must flush first.
class BufferedStream final : public ByteStream {
public:
    static constexpr std::size_t capacity = 8192;

    BufferedStream(std::unique_ptr<ByteStream> inner, Bytes preread)
        : inner_(std::move(inner)), read_buffer_(capacity), write_buffer_(capacity)
    {
        // Preread bytes are queued first, so readers get them before the inner stream is asked for
        // more.
        read_buffer_.append(preread);
    }

    asio::awaitable<Result<std::size_t>> read_some(std::uint8_t* data, std::size_t size) override
    {
        if (read_buffer_.empty()) {
            // A large request skips the extra copy. This is right only while the buffer is empty,
            // since otherwise newer bytes would overtake older ones.
            if (size >= capacity) {
                co_return co_await inner_->read_some(data, size);
            }
            std::uint8_t* room = read_buffer_.prepare(capacity);
            auto n = co_await inner_->read_some(room, capacity);
            // A failed read commits zero bytes, so the prepared room is not taken for data.
            read_buffer_.commit(n ? n.value() : 0);
            if (!n) {
                co_return n.error();
            }
        }
        // If 500 bytes arrive for a request of 100, 100 are copied out and 400 wait for the next
        // call. A read of 0 leaves the buffer empty and yields 0.
        const std::size_t count = std::min(size, read_buffer_.size());
        std::memcpy(data, read_buffer_.data(), count);
        read_buffer_.consume(count);
        co_return count;
    }

    asio::awaitable<Result<std::size_t>> write_some(const std::uint8_t* data, std::size_t size) override
    {
        // With 8000 bytes held, a write of 300 would make 8300, so the 8000 go out first and the
        // 300 are then buffered.
        if (write_buffer_.size() + size > capacity) {
            if (auto flushed = co_await drain(); !flushed) {
                co_return flushed.error();
            }
        }
        // Nothing is buffered at this point, because a size this large on top of held bytes would
        // have forced the drain above, so order is kept.
        if (size >= capacity) {
            co_return co_await inner_->write_some(data, size);
        }
        write_buffer_.append(data, size);
        co_return size;
    }

    asio::awaitable<Result<void>> flush() override
    {
        // This layer empties first, since the inner flush cannot push out bytes it has not been
        // given.
        if (auto drained = co_await drain(); !drained) {
            co_return drained.error();
        }
        co_return co_await inner_->flush();
    }

    void cancel() override { inner_->cancel(); }

private:
    asio::awaitable<Result<void>> drain()
    {
        // Each pass removes just what the inner stream took, so after an error the unsent
        // remainder is still buffered.
        while (!write_buffer_.empty()) {
            auto n = co_await inner_->write_some(write_buffer_.data(), write_buffer_.size());
            if (!n) {
                co_return n.error();
            }
            // Without this check a stream that accepts nothing would keep the loop spinning.
            if (n.value() == 0) {
                co_return Error{ErrorKind::WriteZero, "failed to write the buffered data"};
            }
            write_buffer_.consume(n.value());
        }
        co_return Result<void>{};
    }

    std::unique_ptr<ByteStream> inner_;
    ByteBuffer read_buffer_;
    ByteBuffer write_buffer_;
};

} // namespace

std::unique_ptr<ByteStream> make_socket_stream(tcp::socket socket)
{
    return std::make_unique<SocketStream>(std::move(socket));
}

std::unique_ptr<ByteStream> make_buffered_stream(std::unique_ptr<ByteStream> inner, Bytes preread)
{
    return std::make_unique<BufferedStream>(std::move(inner), std::move(preread));
}

Transport::Transport(std::unique_ptr<TcpTransport> tcp) : inner_(std::move(tcp)) {}
Transport::Transport(std::unique_ptr<WsTransport> ws) : inner_(std::move(ws)) {}
// The moves and the destructor are defined where both transport types are complete, as unique_ptr
// needs in order to delete them.
Transport::Transport(Transport&&) noexcept = default;
Transport& Transport::operator=(Transport&&) noexcept = default;
Transport::~Transport() = default;

TcpTransport* Transport::tcp()
{
    // Index 0 is the TCP transport and index 1 the WebSocket one; null tells the caller to try the
    // other.
    auto* p = std::get_if<0>(&inner_);
    return p ? p->get() : nullptr;
}

WsTransport* Transport::ws()
{
    auto* p = std::get_if<1>(&inner_);
    return p ? p->get() : nullptr;
}

asio::awaitable<Result<void>> Transport::send(const rendezvous::RendezvousEnvelope& envelope)
{
    auto bytes = rendezvous::serialize(envelope);
    if (!bytes) {
        co_return bytes.error();
    }
    co_return co_await send_bytes(std::move(bytes).value());
}

asio::awaitable<Result<void>> Transport::send_bytes(Bytes payload)
{
    if (auto* t = tcp()) {
        co_return co_await t->write_payload(std::move(payload));
    }
    co_return co_await ws()->write_payload(std::move(payload));
}

asio::awaitable<Result<std::optional<Bytes>>> Transport::next_timeout(std::uint64_t timeout_ms)
{
    // The outer optional is empty when the deadline fired, the Result carries a read failure, and
    // the inner optional is empty when there is no payload to give.
    std::optional<Result<std::optional<Bytes>>> result;
    if (auto* t = tcp()) {
        auto hook = detail::make_hook([t] { t->cancel(); });
        result = co_await detail::with_deadline(timeout_ms, t->next_payload(), hook);
    } else {
        WsTransport* w = ws();
        auto hook = detail::make_hook([w] { w->cancel(); });
        result = co_await detail::with_deadline(timeout_ms, w->next_payload(), hook);
    }
    // A time-out is reported as success without a payload, which is also what TcpTransport gives
    // at a clean end of stream, so callers cannot tell the two apart.
    if (!result) {
        co_return std::optional<Bytes>{};
    }
    co_return std::move(*result);
}

tcp::endpoint Transport::local_addr() const
{
    if (const auto* t = std::get_if<0>(&inner_)) {
        return (*t)->local_addr();
    }
    return std::get<1>(inner_)->peer_addr();
}

// Reads at most two payloads and returns the first that is not message_25. Time-outs, read errors,
// a closed stream and unparsable bytes all become nullopt, as do two message_25 in a row. The
// limit applies to each read, so 3000 ms can turn into nearly 6000 ms.
asio::awaitable<std::optional<rendezvous::RendezvousEnvelope>> next_rendezvous_message(
    Transport& transport, std::optional<std::uint64_t> timeout_ms)
{
    const std::uint64_t timeout = timeout_ms.value_or(default_rendezvous_timeout_ms);
    for (int read = 0; read < 2; ++read) {
        auto payload = co_await transport.next_timeout(timeout);
        if (!payload || !payload.value()) {
            co_return std::nullopt;
        }
        auto envelope = rendezvous::parse(*payload.value());
        if (!envelope) {
            co_return std::nullopt;
        }
        if (envelope.value().member_case() == rendezvous::member::message_25) {
            continue;
        }
        co_return std::move(envelope).value();
    }
    co_return std::nullopt;
}

} // namespace vesk_common

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <mutex>
#include <netdb.h>
#include <thread>

namespace vesk_common::detail {

namespace {

// Shared by the waiting coroutine and the lookup thread, so it lives until the later of them is
// done. The mutex covers `abandoned` and the hand-over of the answer; `finished` is set on the
// executor.
struct LookupState {
    std::mutex mutex;
    bool abandoned = false;
    bool finished = false;
    int status = 0;
    std::vector<tcp::endpoint> endpoints;
};

} // namespace

asio::awaitable<Result<std::vector<tcp::endpoint>>> resolve_host(std::string host, std::string port,
                                                                  std::shared_ptr<std::function<void()>> cancel)
{
    auto ex = co_await asio::this_coro::executor;
    auto state = std::make_shared<LookupState>();
    // Serves as a signal, not a clock: it is set never to expire, so the wait ends when something
    // cancels it.
    auto timer = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
    // Whatever ends this frame (an answer, a time-out, the runtime going
    // away), the thread must not post to it afterwards.
    struct Guard {
        std::shared_ptr<LookupState> state;
        ~Guard()
        {
            std::lock_guard lock(state->mutex);
            state->abandoned = true;
        }
    } guard{state};

    // The one thread of ours that nobody joins, by design: getaddrinfo
    // cannot be interrupted, so a join would hold up the caller, or a
    // shutdown, for as long as the resolver takes. It is abandoned at the
    // deadline instead and owns all it touches (`state`, its copies of the
    // names); it posts to the executor only while the frame, and so the
    // runtime, is still there.
    // The thread holds the timer only weakly: should it outlive the frame
    // and the runtime, it must not be the one that destroys the timer after
    // the runtime's timer service is gone.
    std::thread([state, weak_timer = std::weak_ptr<asio::steady_timer>(timer), ex, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type, getaddrinfo would list the same address once for each type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
        std::vector<tcp::endpoint> endpoints;
        for (addrinfo* p = status == 0 ? list : nullptr; p != nullptr; p = p->ai_next) {
            tcp::endpoint e;
            // The size check keeps the copy inside the endpoint's storage; an address that does
            // not fit is skipped.
            if (p->ai_addrlen <= e.capacity()) {
                std::memcpy(e.data(), p->ai_addr, p->ai_addrlen);
                e.resize(p->ai_addrlen);
                endpoints.push_back(e);
            }
        }
        if (list != nullptr) {
            ::freeaddrinfo(list);
        }
        // The lock is held through the post, so the guard's destructor cannot finish between the
        // check and the post, and the executor is still there to receive it.
        std::lock_guard lock(state->mutex);
        if (state->abandoned) {
            return;
        }
        state->status = status;
        state->endpoints = std::move(endpoints);
        // The timer is cancelled from the executor because a timer object must not be used from
        // two threads at once.
        asio::post(ex, [state, weak_timer] {
            state->finished = true;
            if (auto alive = weak_timer.lock()) {
                alive->cancel();
            }
        });
    }).detach();

    *cancel = [timer] { timer->cancel(); };
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    *cancel = [] {};
    // An answer and a deadline both end the wait by cancelling the timer, so `ec` cannot separate
    // them; `finished` can.
    if (!state->finished) {
        co_return Error{ErrorKind::Interrupted, "name lookup abandoned"};
    }
    if (state->status != 0) {
        co_return Error{ErrorKind::Other, std::string("failed to lookup address information: ") + ::gai_strerror(state->status)};
    }
    co_return std::move(state->endpoints);
}

} // namespace vesk_common::detail
