// What a websocket server sends after the client's upgrade request: the
// status line and a valid accept key come from here, the input goes on with
// more header lines, the blank line and then frames. The transport hands out
// messages until the server's bytes end or break the protocol.
// A loopback server per input.

#include "vesk_common/base64.h"
#include "vesk_common/websocket.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/sha.h>

#include <optional>
#include <string>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

std::string accept_key(const std::string& request)
{
    static const std::string field = "Sec-WebSocket-Key: ";
    const auto at = request.find(field);
    if (at == std::string::npos) {
        return {};
    }
    const auto end = request.find("\r\n", at);
    const std::string key = request.substr(at + field.size(), end - at - field.size()) +
                            "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    return vesk_common::to_base64(digest);
}

// The server's end stays here once it has answered, so the client can abort
// it (RST) before it closes its own: then neither end waits out TIME_WAIT.
asio::awaitable<void> serve(tcp::acceptor& acceptor, const std::uint8_t* data, std::size_t size,
                            std::optional<tcp::socket>& served)
{
    boost::system::error_code ec;
    served.emplace(co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec)));
    if (ec) {
        co_return;
    }
    std::string request;
    co_await asio::async_read_until(*served, asio::dynamic_buffer(request), "\r\n\r\n",
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return;
    }
    std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " +
                        accept_key(request) + "\r\n";
    reply.append(reinterpret_cast<const char*>(data), size);
    co_await asio::async_write(*served, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
    served->shutdown(tcp::socket::shutdown_send, ec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::string url = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/ws";
    std::optional<tcp::socket> served;
    asio::co_spawn(io, serve(acceptor, data, size, served), asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto transport = co_await vesk_common::WsTransport::connect(url, 5000);
            if (transport) {
                for (;;) {
                    auto next = co_await transport.value()->next_payload();
                    if (!next || !next.value()) {
                        break;
                    }
                }
            }
            boost::system::error_code ignored;
            if (served) {
                served->set_option(asio::socket_base::linger(true, 0), ignored);
                served->close(ignored);
            }
            acceptor.close(ignored);
        },
        asio::detached);
    io.run();
    return 0;
}
