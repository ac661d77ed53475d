#include "local_ipc_endpoint/instance.h"

#include "local_ipc_endpoint/connector.h"
#include "local_ipc_endpoint/paths.h"
#include "local_ipc_endpoint/pid_file.h"
#include "procscan/procscan.h"

#include <unistd.h>

namespace local_ipc_endpoint {

bool another_instance_serving(const std::string& socket_path, const PeerPolicy& policy,
                              std::chrono::milliseconds timeout)
{
    const auto pid = read_pid_file(pid_file_path(socket_path));
    if (!pid) {
        return false;
    }
    auto table = procscan::system_info_new();
    procscan::refresh_processes(table);
    const auto other = table.process(*pid);
    const auto self = table.process(static_cast<std::int32_t>(::getpid()));
    if (!other || !self || !procscan::same_program(*other, *self)) {
        return false;
    }
    // Closed again at once without a word: the serving instance sees a
    // client that comes and goes.
    return connect_local(socket_path, timeout, policy).ok();
}

} // namespace local_ipc_endpoint
