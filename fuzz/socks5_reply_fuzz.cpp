// What a SOCKS5 proxy answers to the client's greeting, login and CONNECT,
// over a socket whose proxy end has sent the input.
// The first byte picks whether the client offers a login and which kind of
// target it asks for.

#include "fuzz_support.h"
#include "socks5_client/socks5_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>

namespace asio = boost::asio;
using asio::ip::tcp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const bool login = (data[0] & 1) != 0;
    const bool domain = (data[0] & 2) != 0;
    ++data;
    --size;

    fuzz::ReceivedOnSocket ends;
    if (!fuzz::received_on_socket(data, size, ends)) {
        return 0;
    }
    // The proxy's end stays open for reading: the client's requests go
    // there unread.
    asio::io_context io;
    tcp::socket client(io);
    client.assign(tcp::v4(), ends.reader);

    socks5_client::Socks5Target target;
    if (domain) {
        target.domain = "peer.example.test";
    } else {
        target.ip = tcp::endpoint(asio::ip::make_address("192.0.2.7"), 21116);
    }
    target.port = 21116;
    std::optional<socks5_client::Credentials> credentials;
    if (login) {
        credentials = socks5_client::Credentials{"user", "secret"};
    }
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            static_cast<void>(co_await socks5_client::socks5_handshake(client, target, credentials));
        },
        asio::detached);
    io.run();
    ::close(ends.peer);
    return 0;
}
