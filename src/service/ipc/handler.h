#pragma once

#include "common/side_tasks.h"
#include "ipc/connection.h"
#include "ipc/data.h"
#include "local_ipc_endpoint/listener.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace service {

// Reads and serves one client's requests, one at a time, until its
// connection fails; `slot` keeps its place among the served clients (the
// listener may take it back while the client has sent no complete message),
// and `side_tasks` runs what must not block the serving thread.
boost::asio::awaitable<void> ipc_connection_loop(IpcConnection conn, std::string postfix,
                                                 local_ipc_endpoint::ClientSlot slot,
                                                 std::shared_ptr<common::SideTasks> side_tasks);

// Serves one request (its content may be moved out); at most one reply, on
// `conn`. Close does not return.
boost::asio::awaitable<void> ipc_handle(ipc::Data& request, IpcConnection& conn, common::SideTasks& side_tasks);

// Helpers of the replies.
std::string key_fingerprint_text(const std::vector<std::uint8_t>& key);
std::string uuid_to_string(const std::uint8_t (&bytes)[16]);
std::string new_uuid_v4();
bool is_custom_client();
std::string get_local_option_punch_default(const std::string& key);
std::string system_info_text();
std::int64_t latest_online_time();

// The one local option a screencast-token request may read or clear.
inline constexpr const char* screencast_token_key = "wayland-restore-token";

} // namespace service
