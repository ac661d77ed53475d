/*
 * Accepts local IPC clients and runs each as its own coroutine on one io_context. start_ipc_server
 * creates the listener and the shared set of side tasks, its accept callback spawns
 * ipc_connection_loop for each client, and the returned IpcServer owns both. ipc_start wraps
 * ipc_server_loop, which drives the context on the calling thread, so an error comes back only
 * when the listener could not be created.
 */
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

IpcServer::IpcServer(std::unique_ptr<local_ipc_endpoint::IpcListener> listener,
                     std::shared_ptr<common::SideTasks> side_tasks)
    : listener_(std::move(listener)), side_tasks_(std::move(side_tasks))
{
}

IpcServer::~IpcServer()
{
    // Stopped before the side tasks, so the listener brings in no new client while the threads are
    // being joined.
    listener_->stop();
    // Client tasks may outlive the server and still hold the set; what they
    // ask for from now on is not started.
    side_tasks_->stop_and_join();
}

vesk_common::Result<std::unique_ptr<IpcServer>> start_ipc_server(boost::asio::io_context& io, ServerOptions options)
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
    auto side_tasks = std::make_shared<common::SideTasks>();
    // Runs once for each client. fd.release() hands the descriptor to IpcConnection, and the
    // coroutine holds its own postfix and side_tasks because it outlives this call; io is held by
    // reference and must outlive the listener.
    listener.value()->start([&io, postfix = options.postfix, side_tasks](local_ipc_endpoint::UniqueFd fd,
                                                                          local_ipc_endpoint::ClientSlot slot) {
        boost::asio::co_spawn(io,
                              ipc_connection_loop(IpcConnection(io.get_executor(), fd.release()), postfix,
                                                  std::move(slot), side_tasks),
                              boost::asio::detached);
    });
    return std::make_unique<IpcServer>(std::move(listener.value()), std::move(side_tasks));
}

vesk_common::Error ipc_server_loop(const std::string& postfix)
{
    // Declared before the server so that it is destroyed after it, also when an exception leaves
    // run().
    boost::asio::io_context io(1);
    ServerOptions options;
    options.postfix = postfix;
    auto server = start_ipc_server(io, options);
    if (!server) {
        return server.error();
    }
    for (;;) {
        io.run();
        // Nothing stops the loop while the server lives; a return means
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
