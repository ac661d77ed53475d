/*
 * Checks address parsing on its own, then drives the client through handshakes with a
 * one-connection server on loopback. A Script gives the server's side as steps: a byte count to
 * read, then the bytes to answer. run_against plays it on a second thread while the client
 * coroutine runs on the calling thread, and returns the client's result with the bytes the server
 * recorded. The handshake tests compare the result as text through error_text, and some also
 * compare the recorded bytes.
 */
#include "socks5_client/socks5_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace socks5_client {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

TEST(ParseTargetAddr, ReadsLiteralsAndNames)
{
    struct Case {
        std::string text;
        bool ok;
        std::string detail_or_host;
        std::uint16_t port;
    };
    // The port follows the last colon, so "a:b:80" has host "a:b". 65536 is the first value past a
    // 16-bit port, and 255 bytes is the longest name accepted. An empty host is accepted too.
    const Case cases[] = {
        {"10.0.0.5:21116", true, "10.0.0.5", 21116},
        {"[2001:db8::1]:443", true, "2001:db8::1", 443},
        {"example.com:80", true, "example.com", 80},
        {"example.com:+80", true, "example.com", 80},
        {":80", true, "", 80},
        {"a:b:80", true, "a:b", 80},
        {"example.com", false, "invalid address format", 0},
        {"example.com:65536", false, "invalid address format", 0},
        {"example.com:x", false, "invalid address format", 0},
        {std::string(256, 'a') + ":1", false, "overlong domain", 0},
        {std::string(255, 'a') + ":1", true, std::string(255, 'a'), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_target_addr(c.text);
        if (!c.ok) {
            ASSERT_TRUE(std::holds_alternative<Socks5Error>(r));
            EXPECT_EQ(std::get<Socks5Error>(r).display(), "Target address is invalid: " + c.detail_or_host);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Socks5Target>(r));
        const auto& t = std::get<Socks5Target>(r);
        // ip is dereferenced only for literals. The ":80" case therefore also requires an empty
        // host to count as a domain.
        EXPECT_EQ(t.is_domain() ? t.domain : t.ip->address().to_string(), c.detail_or_host);
        EXPECT_EQ(t.port, c.port);
    }
}

// A scripted proxy: records what the client sends and answers with canned
// bytes, then closes.
struct Script {
    // The count must match what the client sends at that point. If it is larger, the server keeps
    // waiting while the client waits for its reply.
    std::vector<std::pair<std::size_t, Bytes>> steps;  // read n bytes, then write
};

struct Outcome {
    Socks5Result<Socks5Target> result;
    Bytes received;
};

Outcome run_against(const Script& script, const std::string& target, const std::optional<Credentials>& creds)
{
    asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor already listens once constructed, so
    // the client can connect before the server thread reaches accept.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    Bytes received;
    // Only this thread writes received, and the caller reads it after join, so it needs no lock.
    std::thread server([&] {
        asio::io_context sio;
        tcp::socket s(sio);
        tcp::acceptor& a = acceptor;
        a.accept(s);
        for (const auto& [n, reply] : script.steps) {
            Bytes chunk(n);
            boost::system::error_code ec;
            // The read returns without error only when the whole chunk has arrived. A connection
            // closed midway ends the script, and the partial chunk is not recorded.
            asio::read(s, asio::buffer(chunk), ec);
            if (ec) {
                return;
            }
            received.insert(received.end(), chunk.begin(), chunk.end());
            asio::write(s, asio::buffer(reply), ec);
        }
        s.shutdown(tcp::socket::shutdown_both);
    });
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    // Stays empty if the handshake never finishes, which the check after join reports as a
    // failure.
    std::optional<Socks5Result<Socks5Target>> result;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result = co_await socks5_connect(client, target, creds); },
        [](std::exception_ptr e) {
            if (e) {
                std::rethrow_exception(e);
            }
        });
    // Returns as soon as the coroutine is done. The ten seconds only bound a stalled handshake.
    io.run_for(std::chrono::seconds(10));
    // Closing comes before join because the server may still be blocked in a read; the close ends
    // that read, and without it join could wait forever.
    client.close();
    server.join();
    EXPECT_TRUE(result.has_value());
    return {result.value_or(Socks5Error{}), received};
}

std::string error_text(const Outcome& o)
{
    // Success becomes "ok", so a failed comparison prints the actual error text.
    return std::holds_alternative<Socks5Error>(o.result) ? std::get<Socks5Error>(o.result).display() : "ok";
}

const Bytes ok_v4_reply{0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x1F, 0x90};

TEST(Socks5Handshake, SendsTheRequestForEachTargetKind)
{
    struct Case {
        const char* target;
        Bytes request;
    };
    // The fourth byte is the address type: 1 for IPv4, 4 for IPv6, 3 for a name, which carries a
    // length byte (4 for "ab.c"). Ports go high byte first: 21116 is 0x52 * 256 + 0x7C.
    const Case cases[] = {
        {"10.0.0.5:21116", {0x05, 0x01, 0x00, 0x01, 10, 0, 0, 5, 0x52, 0x7C}},
        {"[::1]:80", {0x05, 0x01, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0x50}},
        {"ab.c:1", {0x05, 0x01, 0x00, 0x03, 4, 'a', 'b', '.', 'c', 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Without credentials the greeting is three bytes: version, one method, method 0. The
        // reply 05 00 selects it, and the request follows directly.
        Script script{{{3, {0x05, 0x00}}, {c.request.size(), ok_v4_reply}}};
        auto o = run_against(script, c.target, std::nullopt);
        ASSERT_EQ(error_text(o), "ok");
        Bytes expected{0x05, 0x01, 0x00};
        expected.insert(expected.end(), c.request.begin(), c.request.end());
        EXPECT_EQ(o.received, expected);
        const auto& bound = std::get<Socks5Target>(o.result);
        EXPECT_EQ(bound.port, 8080);
    }
}

TEST(Socks5Handshake, PasswordSubNegotiation)
{
    // Credentials add method 2 to the greeting, making it four bytes. The next step is version,
    // name length, "me", password length and "pwd", 8 bytes in all, and then the 10-byte IPv4
    // request.
    Script script{{{4, {0x05, 0x02}}, {1 + 1 + 2 + 1 + 3, {0x01, 0x00}}, {10, ok_v4_reply}}};
    auto o = run_against(script, "1.2.3.4:5", Credentials{"me", "pwd"});
    ASSERT_EQ(error_text(o), "ok");
    const Bytes expected_prefix{0x05, 0x02, 0x00, 0x02, 0x01, 2, 'm', 'e', 3, 'p', 'w', 'd'};
    // The "ok" above means all three steps were recorded, so 12 bytes (4 + 8) are present.
    EXPECT_EQ(Bytes(o.received.begin(), o.received.begin() + 12), expected_prefix);
}

TEST(Socks5Handshake, ErrorsCarryTheirTexts)
{
    struct Case {
        const char* name;
        Script script;
        std::optional<Credentials> creds;
        std::string text;
    };
    // Four-byte replies stop before the address, so the error has to come from those bytes alone;
    // reading further would give "early eof". In "reserved byte first" both the reply code and the
    // reserved byte are bad, and the reserved byte wins.
    const Case cases[] = {
        {"proxy wants a password we lack", {{{3, {0x05, 0x02}}}}, std::nullopt, "Authorization required"},
        {"no acceptable method", {{{3, {0x05, 0xFF}}}}, std::nullopt, "No acceptable auth methods"},
        {"odd method", {{{3, {0x05, 0x01}}}}, std::nullopt, "Unknown auth method"},
        {"bad version", {{{3, {0x04, 0x00}}}}, std::nullopt, "Invalid response version"},
        {"password refused", {{{4, {0x05, 0x02}}, {6, {0x01, 0x01}}}}, Credentials{"u", "pw"},
         "Password auth failure, code: 1"},
        {"connection refused", {{{3, {0x05, 0x00}}, {10, {0x05, 0x05, 0x00, 0x01}}}}, std::nullopt,
         "Connection refused"},
        {"reply code 09", {{{3, {0x05, 0x00}}, {10, {0x05, 0x09, 0x00, 0x01}}}}, std::nullopt,
         "Unknown auth method"},
        {"reserved byte first", {{{3, {0x05, 0x00}}, {10, {0x05, 0x01, 0x01, 0x01}}}}, std::nullopt,
         "Invalid reserved byte"},
        {"address type", {{{3, {0x05, 0x00}}, {10, {0x05, 0x00, 0x00, 0x07}}}}, std::nullopt,
         "Unknown address type"},
        {"closed after method selection", {{{3, {0x05, 0x00}}}}, std::nullopt, "early eof"},
        {"bound name not UTF-8", {{{3, {0x05, 0x00}}, {10, {0x05, 0x00, 0x00, 0x03, 1, 0xFF, 0, 1}}}}, std::nullopt,
         "Target address is invalid: not a valid UTF-8 string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = run_against(c.script, "9.9.9.9:1", c.creds);
        EXPECT_EQ(error_text(o), c.text);
    }
}

TEST(Socks5Connect, CredentialsAreCheckedBeforeAnyByteIsSent)
{
    struct Case {
        Credentials creds;
        std::string text;
    };
    // Lengths 0 and 256 lie just outside the range. The last case breaks both rules and expects
    // the username to be reported.
    const Case cases[] = {
        {{"", "pw"}, "Invalid auth values: username length should between 1 to 255"},
        {{"u", std::string(256, 'p')}, "Invalid auth values: password length should between 1 to 255"},
        {{std::string(256, 'u'), ""}, "Invalid auth values: username length should between 1 to 255"},
    };
    for (const auto& c : cases) {
        // The server waits for a single byte, so anything sent would show up in received. The
        // target has no port, so the credentials must also be checked before the target is parsed.
        auto o = run_against(Script{{{1, {}}}}, "bad target", c.creds);
        EXPECT_EQ(error_text(o), c.text);
        EXPECT_TRUE(o.received.empty());
    }
}

TEST(Socks5Error, DebugFormNamesTheVariant)
{
    // One object is reused, so status stays 3 when the kind changes. The later texts show that
    // only the field belonging to the current kind is printed.
    Socks5Error e;
    e.kind = Socks5ErrorKind::PasswordAuthFailure;
    e.status = 3;
    EXPECT_EQ(e.debug(), "PasswordAuthFailure(3)");
    e.kind = Socks5ErrorKind::InvalidAuthValues;
    e.detail = "x";
    EXPECT_EQ(e.debug(), "InvalidAuthValues(\"x\")");
    e.kind = Socks5ErrorKind::TtlExpired;
    EXPECT_EQ(e.display(), "TTL expired");
}

} // namespace
} // namespace socks5_client
