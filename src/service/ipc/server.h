#pragma once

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

// Claims the socket of the postfix and starts serving clients on `io`; the
// listener serves while it is kept.
vesk_common::Result<std::unique_ptr<local_ipc_endpoint::IpcListener>> start_ipc_server(boost::asio::io_context& io,
                                                                                       ServerOptions options);

// Creates the listener and serves on the calling thread; returns only the
// error that kept the listener from starting.
vesk_common::Error ipc_server_loop(const std::string& postfix);
vesk_common::Error ipc_start(const std::string& postfix);

} // namespace service
