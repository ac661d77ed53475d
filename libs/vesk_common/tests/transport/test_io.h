#pragma once

// Small harness for transport tests: run a coroutine on a fresh io_context
// with a hard bound, and loopback sockets on free ports.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace transport_test {

namespace asio = boost::asio;
using asio::ip::tcp;

// Runs `make(io)`'s awaitable to completion; fails the test instead of
// hanging when it takes longer than `bound`.
template <class F>
auto run(asio::io_context& io, F&& make, std::chrono::seconds bound = std::chrono::seconds(20))
{
    using T = typename decltype(make())::value_type;
    std::optional<T> result;
    std::exception_ptr error;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> { result.emplace(co_await make()); },
        [&](std::exception_ptr e) {
            error = e;
            // Servers of the test may keep the context busy; the operation
            // is what this call waits for.
            io.stop();
        });
    io.run_for(bound);
    io.restart();
    // Let the operation's own clean-up (cancelled timers, closed sockets)
    // run, so nothing of it is left for the context's destructor.
    for (int round = 0; round < 16 && io.poll() > 0; ++round) {
    }
    io.restart();
    if (error) {
        std::rethrow_exception(error);
    }
    EXPECT_TRUE(result.has_value()) << "operation did not finish in time";
    return result;
}

// A connected pair of loopback sockets on one io_context.
inline std::pair<tcp::socket, tcp::socket> socket_pair(asio::io_context& io)
{
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    return {std::move(client), std::move(server)};
}

} // namespace transport_test
