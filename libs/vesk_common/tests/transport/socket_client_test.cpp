#include "vesk_common/socket_client.h"

#include "servers.h"
#include "test_io.h"
#include "vesk_common/tcp.h"
#include "vesk_common/websocket.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include <cstdlib>
#include <map>
#include <thread>

namespace vesk_common::socket_client {
namespace {

using namespace transport_test;

Settings make_settings(std::map<std::string, std::string> options, std::optional<config::Socks5Server> socks = {},
                       std::string rendezvous = {})
{
    Settings s;
    s.read_option = [options](const std::string& key) {
        auto it = options.find(key);
        return it == options.end() ? std::string() : it->second;
    };
    s.rendezvous_server = [rendezvous] { return rendezvous; };
    s.socks = [socks] { return socks; };
    return s;
}

TEST(AddressHostPort, SplitsNamesAndBracketedLiterals)
{
    struct Case {
        std::string address;
        std::optional<std::pair<std::string, std::int32_t>> expected;
    };
    const Case cases[] = {
        {"myhost:21116", std::pair{std::string("myhost"), 21116}},
        {"myhost:+21116", std::pair{std::string("myhost"), 21116}},
        {"[2001:db8::5]:21116", std::pair{std::string("[2001:db8::5]"), 21116}},
        {"myhost", std::nullopt},
        {"a:b:c", std::nullopt},
        {"myhost:0", std::nullopt},
        {"myhost:-5", std::nullopt},
        {"myhost:x", std::nullopt},
        {"2001:db8::5", std::nullopt},
        {"cafe:8080", std::nullopt},
        {"cafe:21116", std::pair{std::string("cafe"), 21116}},
        {"[::1]:21116", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(address_host_port(c.address), c.expected);
    }
    EXPECT_EQ(offset_port("myhost:21116", -1), "myhost:21115");
    EXPECT_EQ(offset_port("[2001:db8::5]:21116", -1), "[2001:db8::5]:21115");
    EXPECT_EQ(offset_port("myhost", -1), "myhost");
}

TEST(BuildWsUrl, MapsPortsAndSchemes)
{
    const auto allowed = make_settings({{"allow-websocket", "Y"}});
    const auto allowed_https = make_settings({{"allow-websocket", "Y"}, {"api-server", "https://api.example"}});
    const auto custom_port = make_settings({{"allow-websocket", "Y"}}, std::nullopt, "myhost:30000");
    struct Case {
        const Settings* settings;
        std::string address;
        std::string url;
    };
    const auto off = make_settings({});
    const auto no = make_settings({{"allow-websocket", "N"}});
    const Case cases[] = {
        {&off, "10.0.0.5:21116", "10.0.0.5:21116"},
        {&no, "10.0.0.5:21116", "10.0.0.5:21116"},
        {&allowed, "10.0.0.5:21116", "ws://10.0.0.5:21118"},
        {&allowed, "10.0.0.5:21115", "ws://10.0.0.5:21118"},
        {&allowed, "10.0.0.5:21117", "ws://10.0.0.5:21119"},
        {&allowed, "[2001:db8::5]:21117", "ws://[2001:db8::5]:21119"},
        {&allowed_https, "myhost:21116", "wss://myhost/ws/id"},
        {&allowed_https, "myhost:21117", "wss://myhost/ws/relay"},
        {&allowed, "myhost:21116", "ws://myhost/ws/id"},
        {&custom_port, "myhost:30000", "ws://myhost/ws/id"},
        {&custom_port, "myhost:29999", "ws://myhost/ws/id"},
        {&custom_port, "myhost:21116", "ws://myhost/ws/relay"},
        {&allowed, "300.1.1.1:21116", "ws://300.1.1.1/ws/id"},
        {&allowed, "", ""},
        {&allowed, "ws://x:1", "ws://x:1"},
        {&allowed, "wss://x", "wss://x"},
        {&allowed, "myhost", "myhost"},
        {&allowed, "2001:db8::5", "2001:db8::5"},
        {&allowed, "a:b:c", "a:b:c"},
        {&allowed, "myhost:0", "myhost:0"},
        {&allowed, "myhost:-5", "myhost:-5"},
        {&allowed, "myhost:x", "myhost:x"},
        {&allowed, "cafe:8080", "cafe:8080"},
        {&allowed, "[::1]:21116", "[::1]:21116"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(build_ws_url(c.address, *c.settings), c.url);
    }
    // The address's port is checked against the server's; "+" is read.
    EXPECT_EQ(build_ws_url("myhost:+21116", allowed), "ws://myhost/ws/id");
}

// Accepts connections on the test's io_context and echoes every byte.
struct EchoServer {
    explicit EchoServer(asio::io_context& io) : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0))
    {
        asio::co_spawn(io, accept_loop(), asio::detached);
    }
    asio::awaitable<void> accept_loop()
    {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            ++accepted;
            asio::co_spawn(acceptor.get_executor(), echo(std::move(s)), asio::detached);
        }
    }
    static asio::awaitable<void> echo(tcp::socket s)
    {
        std::array<std::uint8_t, 4096> buf;
        for (;;) {
            boost::system::error_code ec;
            auto n = co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            co_await asio::async_write(s, asio::buffer(buf.data(), n), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
        }
    }
    std::string target() const { return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()); }
    ~EchoServer()
    {
        boost::system::error_code ec;
        acceptor.close(ec);
    }
    tcp::acceptor acceptor;
    int accepted = 0;
};

// Dials, sends one payload and reads it back through the echo.
asio::awaitable<Result<Bytes>> dial_and_echo(std::string target, Settings settings, std::uint64_t timeout_ms)
{
    auto t = co_await dial_tcp(target, std::nullopt, timeout_ms, settings);
    if (!t) {
        co_return t.error();
    }
    Bytes hello(3);
    hello[0] = 'h';
    hello[1] = 'e';
    hello[2] = 'y';
    if (auto sent = co_await t.value().send_bytes(std::move(hello)); !sent) {
        co_return sent.error();
    }
    auto back = co_await t.value().next_timeout(5000);
    if (!back) {
        co_return back.error();
    }
    Bytes payload = back.value().value_or(Bytes{});
    co_return payload;
}

Result<Bytes> round_trip(asio::io_context& io, const std::string& target, const Settings& settings,
                         std::uint64_t timeout_ms = 5000)
{
    auto outcome = run(io, [&] { return dial_and_echo(target, settings, timeout_ms); });
    if (!outcome) {
        return Error{ErrorKind::Other, "hung"};
    }
    return std::move(*outcome);
}

TEST(DialTcp, DirectConnectAndFailures)
{
    asio::io_context io;
    EchoServer echo(io);
    const auto direct = make_settings({});
    auto ok = round_trip(io, echo.target(), direct);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok.value(), (Bytes{'h', 'e', 'y'}));

    const std::uint16_t closed = free_port();
    const std::string dead = "127.0.0.1:" + std::to_string(closed);
    auto refused = run(io, [&] { return dial_tcp(dead, std::nullopt, 2000, direct); });
    ASSERT_FALSE(refused->ok());
    EXPECT_EQ(refused->error().text, "Failed to connect to " + dead);

    // A local IPv4 address while the target is IPv6 only: every attempt fails.
    const std::string v6 = "[::1]:" + std::to_string(closed);
    auto mismatched = run(io, [&] {
        return dial_tcp(v6, tcp::endpoint(asio::ip::address_v4::loopback(), 0), 2000, direct);
    });
    ASSERT_FALSE(mismatched->ok());
    EXPECT_EQ(mismatched->error().text, "Failed to connect to " + v6);
}

TEST(DialTcp, UnreadableProxyUrlFailsBeforeAnySocket)
{
    asio::io_context io;
    struct Case {
        std::string url;
        std::string text;
    };
    const Case cases[] = {
        {"localhost:1080", "The url is error: localhost:1080"},
        {"ftp://proxy:21", "The url is error: ftp"},
        {"1.2.3.4:99999", "The url parse error: invalid port number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto s = make_settings({}, config::Socks5Server{c.url, "", ""});
        auto r = run(io, [&] { return dial_tcp("127.0.0.1:9", std::nullopt, 1000, s); });
        ASSERT_FALSE(r->ok());
        EXPECT_EQ(r->error().text, c.text);
    }
}

TEST(DialTcp, SilentProxyTimesOutOnceAfterConnect)
{
    asio::io_context io;
    // Accepts (the kernel completes the handshake) but never answers.
    tcp::acceptor silent(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
    const auto s = make_settings({}, config::Socks5Server{url, "", ""});
    const auto start = std::chrono::steady_clock::now();
    auto r = run(io, [&] { return dial_tcp("10.0.0.5:21116", std::nullopt, 1000, s); });
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().text, "deadline has elapsed");
    // One time-out, not two: a second would end it after 2 s at the
    // earliest, which leaves a loaded machine most of a second to spare.
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::milliseconds(1900));
}

TEST(DialTcp, HttpProxySendingServerBytesWithItsReply)
{
    asio::io_context io;
    tcp::acceptor fake(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::thread proxy([&] {
        asio::io_context pio;
        tcp::socket s(pio);
        fake.accept(s);
        std::string request;
        char c = 0;
        while (request.find("\r\n\r\n") == std::string::npos && asio::read(s, asio::buffer(&c, 1)) == 1) {
            request.push_back(c);
        }
        // Reply and the first frame of the server in one write.
        const std::string reply = "HTTP/1.1 200 Connection established\r\n\r\n\x08hi";
        asio::write(s, asio::buffer(reply));
        std::array<char, 16> sink;
        boost::system::error_code ec;
        s.read_some(asio::buffer(sink), ec);
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(fake.local_endpoint().port());
    const auto s = make_settings({}, config::Socks5Server{url, "", ""});
    auto got = run(io, [&]() -> asio::awaitable<Result<std::optional<Bytes>>> {
        auto t = co_await dial_tcp("10.0.0.5:21116", std::nullopt, 3000, s);
        if (!t) {
            co_return t.error();
        }
        // The transport reports the local end of the connection to the proxy.
        EXPECT_EQ(t.value().local_addr().address(), asio::ip::make_address("127.0.0.1"));
        co_return co_await t.value().next_timeout(3000);
    });
    proxy.join();
    ASSERT_TRUE(got->ok()) << got->error();
    EXPECT_EQ(got->value(), (Bytes{'h', 'i'}));
}

class RealProxies : public ::testing::Test {
protected:
    test_support::TempDir dir;
};

TEST_F(RealProxies, Socks5WithAndWithoutPassword)
{
    asio::io_context io;
    EchoServer echo(io);
    const std::uint16_t open_port = free_port();
    ChildServer open({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(open_port)}, open_port);
    const std::uint16_t auth_port = free_port();
    ChildServer authed({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(auth_port), "-u", "alice", "-P",
                        "s3cret"},
                       auth_port);
    ASSERT_TRUE(open.ready() && authed.ready());

    struct Case {
        const char* name;
        config::Socks5Server settings;
        std::string result;
    };
    const std::string open_url = "socks5://127.0.0.1:" + std::to_string(open_port);
    const std::string auth_addr = "127.0.0.1:" + std::to_string(auth_port);
    const Case cases[] = {
        {"no scheme is SOCKS5", {"127.0.0.1:" + std::to_string(open_port), "", ""}, "ok"},
        {"open proxy", {open_url, "", ""}, "ok"},
        {"settings credentials", {"socks5://" + auth_addr, "alice", "s3cret"}, "ok"},
        {"URL credentials, percent-encoded", {"socks5://alice:s3cr%65t@" + auth_addr, "", ""}, "ok"},
        {"URL credentials left encoded would fail", {"socks5://alice:s3cr%2565t@" + auth_addr, "", ""}, "Password auth failure"},
        {"settings replace URL credentials", {"socks5://alice:wrong@" + auth_addr, "alice", "s3cret"}, "ok"},
        {"empty settings password keeps URL's", {"socks5://alice:s3cret@" + auth_addr, "alice", ""}, "ok"},
        {"wrong password", {"socks5://" + auth_addr, "alice", "nope"}, "Password auth failure"},
        {"missing password", {"socks5://" + auth_addr, "", ""}, "No acceptable auth methods"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = round_trip(io, echo.target(), make_settings({}, c.settings));
        // The status code of a refused password is the proxy's own choice.
        EXPECT_EQ((r.ok() ? std::string("ok") : r.error().text).substr(0, c.result.size()), c.result);
    }
}

TEST_F(RealProxies, HttpConnectWithAndWithoutBasicAuth)
{
    asio::io_context io;
    EchoServer echo(io);
    Tinyproxy open(dir.path());
    Tinyproxy authed(dir.path(), "bob", "p.ss-word");
    ASSERT_TRUE(open.server->ready() && authed.server->ready());
    const std::string auth_addr = "127.0.0.1:" + std::to_string(authed.port);
    struct Case {
        const char* name;
        config::Socks5Server settings;
        std::string result;
    };
    const Case cases[] = {
        {"open", {"http://127.0.0.1:" + std::to_string(open.port), "", ""}, "ok"},
        {"basic auth from settings", {"http://" + auth_addr, "bob", "p.ss-word"}, "ok"},
        {"basic auth from URL, decoded", {"http://bob:p%2Ess-word@" + auth_addr, "", ""}, "ok"},
        {"no credentials", {"http://" + auth_addr, "", ""}, "The HTTP code is not equal 200: 407"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = round_trip(io, echo.target(), make_settings({}, c.settings));
        EXPECT_EQ(r.ok() ? std::string("ok") : r.error().text, c.result);
    }
}

TEST_F(RealProxies, HttpsProxyVerifiedAgainstTestCa)
{
    TestCa ca;
    ASSERT_TRUE(ca.ok());
    asio::io_context io;
    EchoServer echo(io);
    Tinyproxy backend(dir.path());
    Stunnel tls(ca, backend.port);
    ASSERT_TRUE(backend.server->ready() && tls.server->ready());

    const char* previous = std::getenv("SSL_CERT_FILE");
    const std::string saved = previous ? previous : "";
    setenv("SSL_CERT_FILE", ca.ca_cert().c_str(), 1);
    const std::string port = std::to_string(tls.port);
    auto by_name = round_trip(io, echo.target(), make_settings({}, config::Socks5Server{"https://localhost:" + port, "", ""}));
    auto by_ip = round_trip(io, echo.target(), make_settings({}, config::Socks5Server{"https://127.0.0.1:" + port, "", ""}));
    unsetenv("SSL_CERT_FILE");
    // Without the test CA the proxy's certificate is refused.
    auto untrusted = round_trip(io, echo.target(), make_settings({}, config::Socks5Server{"https://localhost:" + port, "", ""}));
    if (previous) {
        setenv("SSL_CERT_FILE", saved.c_str(), 1);
    }
    EXPECT_TRUE(by_name.ok()) << by_name.error();
    EXPECT_TRUE(by_ip.ok()) << by_ip.error();
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error().text.rfind("The native tls error: ", 0), 0u) << untrusted.error();
}

} // namespace
} // namespace vesk_common::socket_client
