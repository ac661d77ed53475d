#include "vesk_common/proxy.h"

#include "test_io.h"

#include <boost/asio/write.hpp>

#include <thread>

namespace vesk_common {
namespace {

using namespace transport_test;

std::string describe(const ProxyResult<ProxyRoute>& r)
{
    if (const auto* e = std::get_if<ProxyConnectError>(&r)) {
        return "error: " + e->display();
    }
    const auto& route = std::get<ProxyRoute>(r);
    const char* kind = route.kind == ProxyKind::Http ? "http" : route.kind == ProxyKind::Https ? "https" : "socks5";
    const auto [host, port] = route.host_and_port();
    std::string out = std::string(kind) + " " + host + " " + std::to_string(port);
    if (route.credentials) {
        out += " " + route.credentials->username + "/" + route.credentials->password;
    }
    return out;
}

TEST(ProxyRoute, FromUrl)
{
    struct Case {
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        {"10.0.0.1:1080", "socks5 10.0.0.1 1080"},
        {"socks5://proxy.example", "socks5 proxy.example 1080"},
        {"socks5://[2001:db8::1]:1081", "socks5 2001:db8::1 1081"},
        {"http://Proxy.Example", "http proxy.example 80"},
        {"http://proxy.example:80", "http proxy.example 80"},
        {"https://proxy.example:8443", "https proxy.example 8443"},
        {"http://[2001:db8::1]:3128", "http 2001:db8::1 3128"},
        {"https://[2001:db8::1]", "https 2001:db8::1 443"},
        {"http://user:pa%3Ass@proxy:3128", "http proxy 3128 user/pa:ss"},
        {"http://user@proxy:3128", "http proxy 3128"},
        {"http://:pw@proxy:3128", "http proxy 3128 /pw"},
        {"ftp://proxy:21", "error: The url is error: ftp"},
        {"localhost:1080", "error: The url is error: localhost:1080"},
        {"10.0.0.1:99999", "error: The url parse error: invalid port number"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(ProxyRoute::from_url(c.url, 1000)), c.expected) << c.url;
    }
    auto v6 = std::get<ProxyRoute>(ProxyRoute::from_url("https://[2001:db8::1]:8443", 1000));
    EXPECT_EQ(v6.host_text, "[2001:db8::1]:8443");
    EXPECT_EQ(v6.tls_server_name(), "2001:db8::1");
    auto named = std::get<ProxyRoute>(ProxyRoute::from_url("https://proxy.example:8443", 1000));
    EXPECT_EQ(named.tls_server_name(), "proxy.example");
    named.set_credentials("a", "b");
    EXPECT_EQ(describe(named), "https proxy.example 8443 a/b");
}

TEST(ProxyConnect, RequestTextAndTargets)
{
    ProxyRoute plain = std::get<ProxyRoute>(ProxyRoute::from_url("http://proxy", 1000));
    auto target = std::get<0>(connect_target_host_port("10.0.0.5:21116"));
    const std::string request = connect_request(plain, target.first, target.second);
    EXPECT_EQ(request, "CONNECT 10.0.0.5:21116 HTTP/1.1\r\nHost: 10.0.0.5:21116\r\n\r\n");
    EXPECT_EQ(request.size(), 57u);

    auto v6 = std::get<0>(connect_target_host_port("[2001:db8:0:0::5]:443"));
    EXPECT_EQ(connect_request(plain, v6.first, v6.second),
              "CONNECT [2001:db8::5]:443 HTTP/1.1\r\nHost: [2001:db8::5]:443\r\n\r\n");

    plain.set_credentials("Aladdin", "open sesame");
    EXPECT_EQ(connect_request(plain, "host", 1),
              "CONNECT host:1 HTTP/1.1\r\nHost: host:1\r\nProxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
    EXPECT_EQ(basic_auth_value(ProxyCredentials{"", ""}), "Og==");

    auto bad = connect_target_host_port("no-port");
    ASSERT_TRUE(std::holds_alternative<ProxyConnectError>(bad));
    EXPECT_EQ(std::get<ProxyConnectError>(bad).display(),
              "Target parse error: Target address is invalid: invalid address format");
}

// The proxy side writes `reply` (and closes when asked); the client reads
// the reply through the buffered stream, as the connect does.
struct ReplyOutcome {
    std::string result;
    Bytes after;  // bytes left in the stream behind the reply
};

ReplyOutcome read_reply(const std::string& reply, bool close_after, bool read_after = false)
{
    asio::io_context io;
    auto [client, server] = socket_pair(io);
    std::thread writer([&, s = std::move(server)]() mutable {
        boost::system::error_code ec;
        asio::write(s, asio::buffer(reply), ec);
        if (close_after) {
            s.close();
        } else {
            std::array<char, 1> b;
            s.read_some(asio::buffer(b), ec);  // until the client goes
        }
    });
    auto stream = make_buffered_stream(make_socket_stream(std::move(client)));
    ReplyOutcome out;
    auto r = run(io, [&] { return read_connect_reply(*stream); });
    if (!r) {
        out.result = "hung";
    } else if (const auto* e = std::get_if<ProxyConnectError>(&*r)) {
        out.result = e->display();
    } else {
        out.result = "ok";
    }
    if (out.result == "ok" && read_after) {
        std::uint8_t buf[64];
        auto n = run(io, [&] { return stream->read_some(buf, sizeof buf); });
        if (n && n->ok()) {
            out.after.assign(buf, buf + n->value());
        }
    }
    stream.reset();
    writer.join();
    return out;
}

TEST(ProxyConnect, ReadsAndChecksTheReply)
{
    struct Case {
        const char* name;
        std::string reply;
        bool close_after;
        std::string result;
    };
    std::string many_headers = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 17; ++i) {
        many_headers += "X-" + std::to_string(i) + ": v\r\n";
    }
    many_headers += "\r\n";
    const Case cases[] = {
        {"200 any reason", "HTTP/1.1 200 Whatever You Like\r\n\r\n", false, "ok"},
        {"1.0 with a header", "HTTP/1.0 200 OK\r\nVia: x\r\n\r\n", false, "ok"},
        {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", false,
         "The HTTP code is not equal 200: 407"},
        {"closed before a byte", "", true, "The end of file is reached"},
        {"LF-only then closed", "HTTP/1.1 200 OK\n\n", true, "The end of file is reached"},
        {"17 headers", many_headers, false, "HTTP parse error: too many headers"},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, "HTTP parse error: invalid HTTP version"},
        {"not UTF-8", "HTTP/1.1 200 \xff\r\n\r\n", false, "IO Error: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_reply(c.reply, c.close_after).result, c.result);
    }
}

TEST(ProxyConnect, BytesBehindTheReplyStayInTheStream)
{
    auto out = read_reply("HTTP/1.1 200 OK\r\n\r\nfirst", false, true);
    EXPECT_EQ(out.result, "ok");
    EXPECT_EQ(out.after, (Bytes{'f', 'i', 'r', 's', 't'}));
}

TEST(ProxyConnect, OverlongReplyIsRefusedWhileItIsRead)
{
    // One endless line: refused once 4096 bytes are passed, without waiting
    // for a line end that never comes.
    const std::string endless(100000, 'a');
    EXPECT_EQ(read_reply(endless, false).result, "The maximum response header length is exceeded: 4097");
    // Exactly 4096 bytes of head are still allowed.
    std::string head = "HTTP/1.1 200 OK\r\nX: ";
    head += std::string(4096 - head.size() - 4, 'v') + "\r\n\r\n";
    ASSERT_EQ(head.size(), 4096u);
    EXPECT_EQ(read_reply(head, false).result, "ok");
}

} // namespace
} // namespace vesk_common
