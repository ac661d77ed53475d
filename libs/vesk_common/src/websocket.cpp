/*
 * Opens client WebSocket connections over plain TCP or TLS and carries binary payloads over them,
 * optionally sealed by a cipher. connect() parses the URL, then resolves, connects and shakes
 * hands under one deadline, and hands the transport a Connection that hides which stream type is
 * underneath. Writes go out directly, under a send timeout if one is set. Reads run in a detached
 * coroutine that leaves its message in a shared Reader, so a caller can abandon a wait without
 * losing the message. Once a read reports the end or a failure, finished_ makes later reads report
 * the end.
 */
#include "vesk_common/websocket.h"

#include "stream_timeout.h"
#include "stream_tls.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <charconv>

namespace vesk_common {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

constexpr const char* log_target = "vesk_common::websocket";

Error url_error(const std::string& what)
{
    return Error{ErrorKind::Other, what};
}

} // namespace

Result<WsUrl> parse_ws_url(const std::string& url)
{
    WsUrl out;
    std::string rest;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (url.rfind("ws://", 0) == 0) {
        rest = url.substr(5);
    } else if (url.rfind("wss://", 0) == 0) {
        out.secure = true;
        rest = url.substr(6);
    } else {
        return url_error("URL scheme not supported");
    }
    const auto slash = rest.find_first_of("/?#");
    out.authority = rest.substr(0, slash);
    out.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (const auto hash = out.target.find('#'); hash != std::string::npos) {
        out.target.erase(hash);
    }
    if (out.target.empty() || out.target.front() != '/') {
        out.target.insert(out.target.begin(), '/');
    }
    if (out.authority.find('@') != std::string::npos) {
        return url_error("URL with credentials not supported");
    }
    std::string port_text;
    if (!out.authority.empty() && out.authority.front() == '[') {
        const auto close = out.authority.find(']');
        if (close == std::string::npos) {
            return url_error("invalid IPv6 address");
        }
        // host loses the brackets because it is parsed and resolved as an address; authority keeps
        // them for the handshake.
        out.host = out.authority.substr(1, close - 1);
        const std::string after = out.authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return url_error("invalid port number");
            }
            port_text = after.substr(1);
        }
        boost::system::error_code ec;
        asio::ip::make_address_v6(out.host, ec);
        if (ec) {
            return url_error("invalid IPv6 address");
        }
    } else {
        // Without a colon the position is npos, and substr then takes the whole authority as the
        // host.
        const auto colon = out.authority.rfind(':');
        out.host = out.authority.substr(0, colon);
        if (colon != std::string::npos) {
            port_text = out.authority.substr(colon + 1);
        }
    }
    if (out.host.empty()) {
        return url_error("empty host");
    }
    out.port = out.secure ? 443 : 80;
    if (!port_text.empty()) {
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // from_chars stops at the first non-digit, so the end pointer check refuses "80x". Values
        // above 65535 are refused before the narrowing cast could change them.
        if (ec != std::errc{} || ptr != port_text.data() + port_text.size() || value > 65535) {
            return url_error("invalid port number");
        }
        out.port = static_cast<std::uint16_t>(value);
    }
    return out;
}

// Type-erased stream, so that WsTransport need not know whether TLS is in use. Reads and writes
// deliver their outcome as an error code.
class WsTransport::Connection {
public:
    virtual ~Connection() = default;
    // The message is not copied, so it must stay alive until the awaitable has finished.
    virtual asio::awaitable<boost::system::error_code> write(const Bytes& message) = 0;
    // Reads one data message; sets `text` for text messages.
    virtual asio::awaitable<boost::system::error_code> read(beast::flat_buffer& buffer, bool& text) = 0;
    virtual void cancel() = 0;
};

namespace {

// Serves both stream types: constructor arguments are forwarded to the WebSocket stream, which
// passes them on to the stream below it.
template <class Stream>
class ConnectionOf final : public WsTransport::Connection {
public:
    template <class... Args>
    explicit ConnectionOf(Args&&... args) : ws(std::forward<Args>(args)...)
    {
    }

    asio::awaitable<boost::system::error_code> write(const Bytes& message) override
    {
        boost::system::error_code ec;
        // Payloads are arbitrary bytes, whereas a text message would have to be valid UTF-8.
        ws.binary(true);
        co_await ws.async_write(asio::buffer(message), asio::redirect_error(asio::use_awaitable, ec));
        co_return ec;
    }

    asio::awaitable<boost::system::error_code> read(beast::flat_buffer& buffer, bool& text) override
    {
        boost::system::error_code ec;
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        text = ws.got_text();
        co_return ec;
    }

    // Cancels at the TCP socket, beneath TLS and WebSocket, so it aborts reads and writes alike.
    // The outcome of the cancel itself is ignored.
    void cancel() override
    {
        boost::system::error_code ec;
        beast::get_lowest_layer(ws).socket().cancel(ec);
    }

    websocket::stream<Stream> ws;
};

using PlainConnection = ConnectionOf<beast::tcp_stream>;
using TlsConnection = ConnectionOf<beast::ssl_stream<beast::tcp_stream>>;

// Must run before the WebSocket handshake, because the decorator acts on the upgrade request while
// it is being built.
template <class Conn>
void prepare_websocket(Conn& c)
{
    // The handshake carries only the standard headers.
    c.ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    // A server may not make us buffer more than the rendezvous limit.
    c.ws.read_message_max(rendezvous_max_payload);
}

struct Opened {
    std::unique_ptr<WsTransport::Connection> connection;
    tcp::endpoint peer;
};

// Resolve, connect, TLS and websocket handshakes; `cancel_target` is pointed
// at whatever is waiting so a deadline can abort it.
asio::awaitable<Result<Opened>> open_connection(WsUrl url, std::shared_ptr<std::function<void()>> cancel_target)
{
    auto ex = co_await asio::this_coro::executor;
    boost::system::error_code ec;
    const std::string port = std::to_string(url.port);
    auto found = co_await detail::resolve_host(url.host, port, cancel_target);
    if (!found) {
        *cancel_target = [] {};
        co_return found.error();
    }
    const auto results = std::move(found).value();

    std::unique_ptr<WsTransport::Connection> connection;
    tcp::endpoint peer;
    if (url.secure) {
        auto context = std::make_shared<asio::ssl::context>(detail::make_tls_client_context());
        auto c = std::make_unique<TlsConnection>(ex, *context);
        // The pointer stays valid while the hook is installed: the object changes owner but not
        // address, and the hook is replaced by a no-op before this function returns.
        auto* raw = c.get();
        *cancel_target = [raw] { raw->cancel(); };
        prepare_websocket(*c);
        auto& tcp_layer = beast::get_lowest_layer(c->ws);
        // The later steps run only while ec is clear, so the first failure falls through to the
        // shared exit with its code intact.
        co_await tcp_layer.async_connect(results, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) {
            // Needs the native TLS handle and the URL's host, and comes before the handshake; a
            // failure returns its own error without starting TLS.
            if (auto prepared = detail::prepare_tls_peer(c->ws.next_layer().native_handle(), url.host); !prepared) {
                *cancel_target = [] {};
                co_return prepared.error();
            }
            co_await c->ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                        asio::redirect_error(asio::use_awaitable, ec));
        }
        if (!ec) {
            // Passes authority, not host, so an explicit port and IPv6 brackets are kept in the
            // Host header.
            co_await c->ws.async_handshake(url.authority, url.target, asio::redirect_error(asio::use_awaitable, ec));
        }
        if (!ec) {
            peer = tcp_layer.socket().remote_endpoint(ec);
        }
        // The context must outlive the stream; keep it with the connection.
        struct Holder final : WsTransport::Connection {
            // Declared before inner so that it is destroyed after it, since members are torn down
            // in reverse order.
            std::shared_ptr<asio::ssl::context> context;
            std::unique_ptr<TlsConnection> inner;
            asio::awaitable<boost::system::error_code> write(const Bytes& m) override { return inner->write(m); }
            asio::awaitable<boost::system::error_code> read(beast::flat_buffer& b, bool& t) override
            {
                return inner->read(b, t);
            }
            void cancel() override { inner->cancel(); }
        };
        auto holder = std::make_unique<Holder>();
        holder->context = context;
        holder->inner = std::move(c);
        connection = std::move(holder);
    } else {
        auto c = std::make_unique<PlainConnection>(ex);
        auto* raw = c.get();
        *cancel_target = [raw] { raw->cancel(); };
        prepare_websocket(*c);
        auto& tcp_layer = beast::get_lowest_layer(c->ws);
        co_await tcp_layer.async_connect(results, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) {
            co_await c->ws.async_handshake(url.authority, url.target, asio::redirect_error(asio::use_awaitable, ec));
        }
        if (!ec) {
            peer = tcp_layer.socket().remote_endpoint(ec);
        }
        connection = std::move(c);
    }
    *cancel_target = [] {};
    if (ec) {
        co_return Error{ErrorKind::Other, ec.message()};
    }
    co_return Opened{std::move(connection), peer};
}

} // namespace

// Hand-over point between the background read and whoever waits for it. Both sides hold it by
// shared_ptr, so a read that ends after the transport is gone still has somewhere to put its
// result. reading and ready together keep next_payload from starting a second read while one is
// running or a message is stored.
struct WsTransport::Reader {
    explicit Reader(const asio::any_io_executor& ex) : signal(ex, asio::steady_timer::time_point::max()) {}

    struct Message {
        boost::system::error_code ec;
        Bytes data;
        bool text = false;
    };

    // Serves as a wake-up signal, not a clock: its expiry lies at the end of time, and cancel()
    // releases the waiter.
    asio::steady_timer signal;
    std::optional<Message> ready;
    bool reading = false;
};

namespace {

// Runs detached and may outlive the transport, hence the shared ownership of both arguments. It
// reads one message, and a failure travels in message.ec instead of ending the coroutine with an
// error.
asio::awaitable<void> read_one(std::shared_ptr<WsTransport::Connection> connection,
                               std::shared_ptr<WsTransport::Reader> reader)
{
    beast::flat_buffer buffer;
    WsTransport::Reader::Message message;
    message.ec = co_await connection->read(buffer, message.text);
    // flat_buffer keeps its content in one contiguous block, so a single pointer range covers the
    // whole message.
    const auto data = buffer.data();
    const auto* p = static_cast<const std::uint8_t*>(data.data());
    message.data.assign(p, p + data.size());
    // Stored before the signal is cancelled, so that the waiter finds the message when it wakes.
    reader->ready = std::move(message);
    reader->reading = false;
    reader->signal.cancel();
}

} // namespace

// The unique_ptr turns into shared ownership here, because a background read has to hold the
// connection too.
WsTransport::WsTransport(std::unique_ptr<Connection> connection, tcp::endpoint peer, std::uint64_t send_timeout_ms)
    : connection_(std::move(connection)), peer_(peer), send_timeout_ms_(send_timeout_ms)
{
}

WsTransport::~WsTransport()
{
    // A read still in flight ends with the connection's cancellation.
    connection_->cancel();
}

// Wakes a caller waiting in next_payload, which reports Interrupted unless a message is ready. The
// connection and a running read are left alone, and before the first next_payload call this does
// nothing.
void WsTransport::cancel()
{
    if (reader_) {
        reader_->signal.cancel();
    }
}

// timeout_ms bounds the whole opening sequence and is then kept as the send timeout of the new
// transport.
asio::awaitable<Result<std::unique_ptr<WsTransport>>> WsTransport::connect(std::string url, std::uint64_t timeout_ms)
{
    auto parsed = parse_ws_url(url);
    if (!parsed) {
        co_return parsed.error();
    }
    auto cancel_target = std::make_shared<std::function<void()>>([] {});
    // The result is nested: the outer layer is empty when the deadline passed, and the inner one
    // holds either the opened connection or the error of the step that failed.
    auto opened = co_await detail::with_deadline(timeout_ms, open_connection(std::move(parsed).value(), cancel_target),
                                                 cancel_target);
    if (!opened) {
        co_return deadline_elapsed();
    }
    if (!*opened) {
        co_return opened->error();
    }
    Opened o = std::move(*opened).value();
    co_return std::unique_ptr<WsTransport>(new WsTransport(std::move(o.connection), o.peer, timeout_ms));
}

// Taken by value so that the sealed form can replace it, and so that the bytes live in this
// coroutine while flush_message refers to them.
asio::awaitable<Result<void>> WsTransport::write_payload(Bytes payload)
{
    if (cipher_) {
        payload = cipher_->seal(payload);
    }
    co_return co_await flush_message(payload);
}

// Sends the bytes as they are; a send_timeout_ms_ of 0 waits without limit. The time-out hook
// cancels the socket, which also aborts a background read on the same connection.
asio::awaitable<Result<void>> WsTransport::flush_message(const Bytes& message)
{
    boost::system::error_code ec;
    if (send_timeout_ms_ > 0) {
        auto hook = detail::make_hook([this] { connection_->cancel(); });
        auto r = co_await detail::with_deadline(send_timeout_ms_, connection_->write(message), hook);
        if (!r) {
            co_return deadline_elapsed();
        }
        ec = *r;
    } else {
        ec = co_await connection_->write(message);
    }
    if (ec) {
        co_return Error{ErrorKind::Other, ec.message()};
    }
    co_return Result<void>{};
}

// Yields the next message, an empty optional at the end of the stream, or an error. It starts a
// read only if none is running and no message is stored, waits for the result and consumes it.
// After Interrupted the read is still running, so the next call picks up its message.
asio::awaitable<Result<std::optional<Bytes>>> WsTransport::next_payload()
{
    if (finished_) {
        co_return std::optional<Bytes>{};
    }
    auto ex = co_await asio::this_coro::executor;
    if (!reader_) {
        reader_ = std::make_shared<Reader>(ex);
    }
    std::shared_ptr<Reader> reader = reader_;
    if (!reader->ready && !reader->reading) {
        reader->reading = true;
        asio::co_spawn(ex, read_one(connection_, reader), asio::detached);
    }
    // Tested again after the spawn: a message that is already there needs no wait, and its wake-up
    // would have come too early to be noticed.
    if (!reader->ready) {
        reader->signal.expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code wait_ec;
        // Both read_one and cancel() end this wait the same way, so wait_ec is ignored and ready
        // tells them apart.
        co_await reader->signal.async_wait(asio::redirect_error(asio::use_awaitable, wait_ec));
    }
    if (!reader->ready) {
        // A time-out abandoned the wait; the read goes on for the next call.
        co_return Error{ErrorKind::Interrupted, "wait abandoned"};
    }
    Reader::Message message = std::move(*reader->ready);
    reader->ready.reset();
    const auto ec = message.ec;
    const bool text = message.text;
    // Time-outs, resets and a local cancel count as the end of the stream just like a clean close,
    // so callers see an empty optional and not an error.
    if (ec == websocket::error::closed || ec == asio::error::eof || ec == beast::error::timeout
        || ec == asio::error::connection_reset || ec == asio::error::not_connected
        || ec == asio::error::operation_aborted) {
        finished_ = true;
        co_return std::optional<Bytes>{};
    }
    if (ec) {
        finished_ = true;
        detail::log_line(log_target, 4 /* error */, ec.message());
        co_return Error{ErrorKind::Other, "WebSocket protocol error: " + ec.message()};
    }
    Bytes payload = std::move(message.data);
    if (cipher_) {
        // A sealed connection carries binary messages only; a text message
        // would bypass the authenticator.
        if (text) {
            co_return Error{ErrorKind::Other, "decryption error"};
        }
        // On success the result serves only as a status: the payload returned below is the same
        // buffer that open() was given.
        if (auto opened = cipher_->open(payload); !opened) {
            co_return opened.error();
        }
    }
    co_return std::optional<Bytes>{std::move(payload)};
}

} // namespace vesk_common
