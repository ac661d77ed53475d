/*
 * Runs WsTransport against a scripted Beast server on loopback. Each server thread accepts one
 * connection, completes the handshake and hands the stream to the test's script, while the test
 * reads or writes through the transport on its own io_context. The cases cover how messages,
 * pings, closes, timeouts and broken frames reach the caller, and the last one how connect_server
 * chooses between websocket and TCP. Objects that a script captures by reference have to be
 * declared before the server, because its destructor waits for the script to end.
 */
#include "vesk_common/websocket.h"

#include "test_io.h"
#include "vesk_common/socket_client.h"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <functional>
#include <future>
#include <thread>

namespace vesk_common {
namespace {

using namespace transport_test;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A websocket server on its own thread that runs one script per connection.
// Keeps the server side open until the client has closed (or gone).
void await_client_close(websocket::stream<tcp::socket>& ws)
{
    // The read also answers control frames while it waits. A close or a lost connection arrives in
    // ec instead of being thrown, since either is the expected outcome.
    beast::flat_buffer b;
    boost::system::error_code ec;
    ws.read(b, ec);
}

class WsServer {
public:
    using Script = std::function<void(websocket::stream<tcp::socket>&)>;

    explicit WsServer(Script script) : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0))
    {
        // Started in the constructor body, after all members are built, because the thread uses
        // the acceptor, the io_context and the request. The script is copied into the thread, so
        // the constructor's argument may go away.
        thread_ = std::thread([this, script] {
            tcp::socket s(io_);
            boost::system::error_code ec;
            acceptor_.accept(s, ec);
            if (ec) {
                return;
            }
            websocket::stream<tcp::socket> ws(std::move(s));
            websocket::request_type request;
            beast::flat_buffer buffer;
            // The upgrade request is read by hand, so that a copy can be kept for the tests, and
            // then passed to accept(). The copy is stored before the reply goes out, so it is
            // filled by the time the client's connect succeeds.
            beast::http::read(ws.next_layer(), buffer, request, ec);
            if (ec) {
                return;
            }
            handshake_request = request;
            ws.accept(request, ec);
            if (ec) {
                return;
            }
            // Scripts use the throwing read and write calls, which fail when a client leaves
            // early. An exception that escaped the thread would end the whole test process.
            try {
                script(ws);
            } catch (const std::exception&) {
            }
        });
    }
    // Blocks until the script returns. The tests declare their client after the server, so it is
    // destroyed first and its connection drops; that releases a script waiting in
    // await_client_close. With the opposite order the join could hang.
    ~WsServer()
    {
        boost::system::error_code ec;
        acceptor_.close(ec);
        thread_.join();
    }
    std::string url(const std::string& path = "/ws/id") const
    {
        // The acceptor was bound to port 0, so the real port has to be asked for.
        return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
    }

    websocket::request_type handshake_request;

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

std::unique_ptr<WsTransport> connect(asio::io_context& io, const std::string& url, std::uint64_t timeout = 3000)
{
    auto r = run(io, [&] { return WsTransport::connect(url, timeout); });
    // An empty optional means run() hit its own bound, which is told apart from an error returned
    // by the transport. Callers must check for null, since the failure recorded here does not stop
    // the test.
    if (!r || !r->ok()) {
        ADD_FAILURE() << (r && !r->ok() ? r->error().text : "hung");
        return nullptr;
    }
    return std::move(*r).value();
}

Result<std::optional<Bytes>> next(asio::io_context& io, WsTransport& t)
{
    return *run(io, [&] { return t.next_payload(); });
}

TEST(WsTransport, SendsOneBinaryMessagePerPayloadWithStandardHeadersOnly)
{
    Bytes received;
    bool was_binary = false;
    WsServer server([&](auto& ws) {
        beast::flat_buffer b;
        ws.read(b);
        was_binary = ws.got_binary();
        // flat_buffer keeps its content in one contiguous block, so a single pointer and size
        // cover the whole message.
        const auto* p = static_cast<const std::uint8_t*>(b.data().data());
        received.assign(p, p + b.size());
        ws.close(websocket::close_code::normal);
    });
    asio::io_context io;
    auto t = connect(io, server.url());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->peer_addr().address(), asio::ip::make_address("127.0.0.1"));
    ASSERT_TRUE(run(io, [&] { return t->write_payload(Bytes{1, 2, 3}); })->ok());
    // The server closes after it has stored what it read, so waiting for the end of the stream
    // puts the checks on the captured variables after those writes.
    auto end = next(io, *t);
    ASSERT_TRUE(end.ok());
    EXPECT_FALSE(end.value().has_value());
    t.reset();
    EXPECT_TRUE(was_binary);
    EXPECT_EQ(received, (Bytes{1, 2, 3}));
    EXPECT_EQ(server.handshake_request.target(), "/ws/id");
    EXPECT_EQ(server.handshake_request.count(beast::http::field::user_agent), 0u);
    EXPECT_EQ(server.handshake_request[beast::http::field::sec_websocket_version], "13");
}

TEST(WsTransport, PingsAreSkippedCloseEndsTheStream)
{
    WsServer server([](auto& ws) {
        // The ping has no payload of its own to deliver, so the first next() must return "abc" and
        // not an empty value.
        ws.ping({});
        ws.binary(true);
        ws.write(asio::buffer(std::string("abc")));
        ws.text(true);
        ws.write(asio::buffer(std::string("xyz")));
        ws.close(websocket::close_code::normal);
        await_client_close(ws);
    });
    asio::io_context io;
    auto t = connect(io, server.url());
    ASSERT_TRUE(t);
    EXPECT_EQ(next(io, *t).value(), (Bytes{'a', 'b', 'c'}));
    // Without a cipher, a text message is delivered as plain bytes just like a binary one.
    EXPECT_EQ(next(io, *t).value(), (Bytes{'x', 'y', 'z'}));
    auto closed = next(io, *t);
    ASSERT_TRUE(closed.ok());
    EXPECT_FALSE(closed.value().has_value());
    // Reading past the end stays harmless: the end is reported again, not an error.
    EXPECT_FALSE(next(io, *t).value().has_value());
}

TEST(WsTransport, SealedConnectionRefusesTextAndOpensBinary)
{
    SessionCipher::Key key{};
    key.fill(3);
    SessionCipher peer(key);
    // Sealed ahead of time under counter 1. The refused text message comes first on the wire and
    // must not use that value, or the binary one would be tried under 2 and fail.
    const Bytes sealed = peer.seal(Bytes{'o', 'k'});
    WsServer server([&](auto& ws) {
        ws.text(true);
        ws.write(asio::buffer(std::string("abc")));
        ws.binary(true);
        ws.write(asio::buffer(sealed));
        ws.close(websocket::close_code::normal);
        await_client_close(ws);
    });
    asio::io_context io;
    auto t = connect(io, server.url());
    ASSERT_TRUE(t);
    // Set after the handshake and before the first read, so both messages meet the cipher.
    t->set_cipher(std::make_unique<SessionCipher>(key));
    auto text = next(io, *t);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), (Error{ErrorKind::Other, "decryption error"}));
    EXPECT_EQ(next(io, *t).value(), (Bytes{'o', 'k'}));
}

TEST(WsTransport, ProtocolErrorIsReportedOnceThenNone)
{
    // Raw bytes that are not a valid frame (reserved bits set).
    WsServer server([](auto& ws) {
        // 0xF2 is the final-frame bit, all three reserved bits and opcode 2 (binary); 0x01 is a
        // length of one. No extension was agreed that would give the reserved bits a meaning. The
        // bytes go to the TCP layer directly, because the websocket stream would not produce such
        // a frame.
        const std::uint8_t bad[] = {0xF2, 0x01, 0x00};
        asio::write(ws.next_layer(), asio::buffer(bad));
        // Take the client's close frame, then end our side cleanly.
        std::array<std::uint8_t, 64> sink;
        boost::system::error_code ec;
        ws.next_layer().read_some(asio::buffer(sink), ec);
        ws.next_layer().shutdown(tcp::socket::shutdown_send, ec);
        // Waits for the client to close its side before the socket is destroyed, so that the
        // connection does not end in a reset, which the client could see as a further error.
        ws.next_layer().read_some(asio::buffer(sink), ec);
    });
    asio::io_context io;
    auto t = connect(io, server.url());
    ASSERT_TRUE(t);
    auto r = next(io, *t);
    ASSERT_FALSE(r.ok()) << (r.value() ? "payload" : "none");
    // rfind with position 0 tests for a prefix. The rest of the text is left open, as it depends
    // on the cause.
    EXPECT_EQ(r.error().text.rfind("WebSocket protocol error: ", 0), 0u) << r.error();
    auto after = next(io, *t);
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after.value().has_value());
}

TEST(WsTransport, MessagesOverTheRendezvousLimitAreRefused)
{
    WsServer server([](auto& ws) {
        ws.binary(true);
        // One byte over the limit. The client may drop the connection while this is being written;
        // the exception is then caught in the server thread.
        ws.write(asio::buffer(std::string(rendezvous_max_payload + 1, 'x')));
        await_client_close(ws);
    });
    asio::io_context io;
    auto t = connect(io, server.url());
    ASSERT_TRUE(t);
    auto r = next(io, *t);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text.rfind("WebSocket protocol error: ", 0), 0u) << r.error();
}

TEST(WsTransport, ConnectFailuresAndTimeouts)
{
    asio::io_context io;
    // Unreadable URLs fail before any connection is tried.
    for (const char* url : {"ws://", "ws://host:99999/x", "wss://[::1/x"}) {
        // In order: no host, a port above 65535, and an IPv6 bracket that is never closed.
        auto r = run(io, [&] { return WsTransport::connect(url, 1000); });
        EXPECT_FALSE(r->ok()) << url;
    }
    // A server that accepts TCP and never answers the handshake.
    tcp::acceptor silent(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // accept() is never called, but the system completes TCP connections that are waiting in the
    // listen queue. The client therefore gets as far as the handshake and waits there until the
    // 200 limit expires.
    const std::string url = "ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/ws/id";
    auto r = run(io, [&] { return WsTransport::connect(url, 200); });
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().text, "deadline has elapsed");
}

TEST(WsTransport, ReadTimeoutLeavesTheTransportReadable)
{
    std::promise<void> go;
    auto go_future = go.get_future();
    WsServer server([&](auto& ws) {
        // Holds the message back until the first read has timed out. The five-second limit lets
        // the script finish even if an assertion ends the test before the promise is set, as the
        // server's destructor would otherwise wait for it.
        go_future.wait_for(std::chrono::seconds(5));
        ws.binary(true);
        ws.write(asio::buffer(std::string("late")));
        ws.close(websocket::close_code::normal);
        await_client_close(ws);
    });
    asio::io_context io;
    auto t = connect(io, server.url());
    ASSERT_TRUE(t);
    Transport transport(std::move(t));
    auto first = run(io, [&] { return transport.next_timeout(100); });
    ASSERT_TRUE(first->ok());
    // The cancelled read must leave the websocket stream usable, as the second call reads from the
    // same connection.
    EXPECT_FALSE(first->value().has_value());
    go.set_value();
    auto second = run(io, [&] { return transport.next_timeout(3000); });
    ASSERT_TRUE(second->ok());
    EXPECT_EQ(second->value(), (Bytes{'l', 'a', 't', 'e'}));
}

TEST(ConnectServer, PicksWebsocketOrTcp)
{
    WsServer ws_server([](auto& ws) {
        await_client_close(ws);
    });
    asio::io_context io;
    tcp::acceptor plain(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::string plain_target = "127.0.0.1:" + std::to_string(plain.local_endpoint().port());
    int socks_reads = 0;
    // Builds settings by hand, without the config store, and counts the proxy lookups. The count
    // shows which route connect_server took even when the connection itself fails.
    auto settings = [&](std::string allow) {
        socket_client::Settings s;
        s.read_option = [allow](const std::string& key) { return key == "allow-websocket" ? allow : std::string(); };
        s.rendezvous_server = [] { return std::string(); };
        s.socks = [&socks_reads] {
            ++socks_reads;
            return std::optional<config::Socks5Server>();
        };
        return s;
    };
    const auto off = settings("");
    // A ws:// target is a websocket whatever the option says, and reads no
    // proxy settings.
    auto ws = run(io, [&] { return socket_client::connect_server(ws_server.url(), 3000, off); });
    ASSERT_TRUE(ws->ok()) << ws->error();
    EXPECT_NE(ws->value().ws(), nullptr);
    EXPECT_EQ(socks_reads, 0);
    // Otherwise TCP, reading the proxy settings once.
    auto tcp_t = run(io, [&] { return socket_client::connect_server(plain_target, 3000, off); });
    ASSERT_TRUE(tcp_t->ok()) << tcp_t->error();
    EXPECT_NE(tcp_t->value().tcp(), nullptr);
    EXPECT_EQ(socks_reads, 1);
    // With websocket allowed an IP target goes to port + 2 over websocket.
    const auto on = settings("Y");
    // Port 1 becomes port 3, where nothing is expected to listen, so the attempt fails. The
    // unchanged proxy count shows that it went by websocket and did not fall back to TCP.
    auto moved = run(io, [&] { return socket_client::connect_server("127.0.0.1:1", 1000, on); });
    ASSERT_FALSE(moved->ok());
    EXPECT_EQ(socks_reads, 1);
}

} // namespace
} // namespace vesk_common
