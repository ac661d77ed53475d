#pragma once

#include "common/side_tasks.h"
#include "local_ipc_endpoint/listener.h"
#include "vesk_common/result.h"

#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace service {

struct ServerOptions {
    std::string postfix = "_service";
    local_ipc_endpoint::PeerPolicy policy;
    std::size_t max_clients = 1024;
};

// The IPC server of one postfix: its listener, which hands each client to a
// task on the io_context, and the side threads those clients' requests
// start. Going away is its shutdown: it stops accepting, asks every side
// thread to stop and joins them. Clients already served keep their tasks.
class IpcServer {
public:
    IpcServer(std::unique_ptr<local_ipc_endpoint::IpcListener> listener,
              std::shared_ptr<common::SideTasks> side_tasks);
    // To be run on the io_context's thread or once it no longer runs.
    ~IpcServer();
    IpcServer(const IpcServer&) = delete;
    IpcServer& operator=(const IpcServer&) = delete;

private:
    std::unique_ptr<local_ipc_endpoint::IpcListener> listener_;
    std::shared_ptr<common::SideTasks> side_tasks_;
};

// Claims the socket of the postfix and starts serving clients on `io`; the
// server serves while it is kept.
vesk_common::Result<std::unique_ptr<IpcServer>> start_ipc_server(boost::asio::io_context& io, ServerOptions options);

// Creates the listener and serves on the calling thread; returns only the
// error that kept the listener from starting.
vesk_common::Error ipc_server_loop(const std::string& postfix);
vesk_common::Error ipc_start(const std::string& postfix);

} // namespace service
