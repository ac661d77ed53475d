#include "ipc/server.h"

#include "ipc/connection.h"
#include "ipc/handler.h"
#include "vesk_common/config.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>

namespace service {

vesk_common::Result<std::unique_ptr<local_ipc_endpoint::IpcListener>> start_ipc_server(boost::asio::io_context& io,
                                                                                       ServerOptions options)
{
    local_ipc_endpoint::ListenerOptions listener_options;
    listener_options.app_name = vesk_common::config::application_name();
    listener_options.postfix = options.postfix;
    listener_options.policy = options.policy;
    listener_options.max_clients = options.max_clients;
    auto listener = local_ipc_endpoint::IpcListener::create(io, std::move(listener_options));
    if (!listener) {
        return listener.error();
    }
    listener.value()->start([&io, postfix = options.postfix](local_ipc_endpoint::UniqueFd fd,
                                                              local_ipc_endpoint::ClientSlot slot) {
        boost::asio::co_spawn(io,
                              ipc_connection_loop(IpcConnection(io.get_executor(), fd.release()), postfix,
                                                  std::move(slot)),
                              boost::asio::detached);
    });
    return listener;
}

vesk_common::Error ipc_server_loop(const std::string& postfix)
{
    boost::asio::io_context io(1);
    ServerOptions options;
    options.postfix = postfix;
    auto listener = start_ipc_server(io, options);
    if (!listener) {
        return listener.error();
    }
    for (;;) {
        io.run();
        // Nothing stops the loop while the listener lives; a return means
        // the runtime broke.
        io.restart();
    }
}

vesk_common::Error ipc_start(const std::string& postfix)
{
    try {
        return ipc_server_loop(postfix);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "service: IPC runtime failed: %s\n", e.what());
        std::abort();
    }
}

} // namespace service
