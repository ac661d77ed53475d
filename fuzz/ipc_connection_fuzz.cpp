// The service's end of an IPC connection reading what a local client sent,
// over a real socket pair: frames up to the service's limit, each read as a
// message. The connection hands out messages until the client's bytes end
// or break the framing, and never more messages than frames.

#include "fuzz_support.h"
#include "ipc/connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ReceivedOnSocket ends;
    if (!fuzz::received_on_socket(data, size, ends)) {
        return 0;
    }
    ::close(ends.peer);

    boost::asio::io_context io;
    service::IpcConnection connection(io.get_executor(), ends.reader);
    std::size_t frames = 0;
    std::size_t messages = 0;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            for (;;) {
                auto next = co_await connection.next();
                if (!next) {
                    co_return;
                }
                ++frames;
                messages += next.value() ? 1 : 0;
            }
        },
        boost::asio::detached);
    io.run();
    fuzz::require(messages <= frames, "at most one message per frame");
    return 0;
}
