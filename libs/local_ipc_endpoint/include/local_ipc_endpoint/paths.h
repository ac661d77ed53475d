#pragma once

#include "vesk_common/result.h"

#include <string>
#include <string_view>

namespace local_ipc_endpoint {

// "/tmp/" + application name: the folder every IPC socket of the product
// lives in. Clients find it by this path; only PELLORA_TMP_DIR moves it
// (vesk_common::config::app_folder), for the process and what it starts.
std::string ipc_dir(std::string_view app_name);

// The socket path for a postfix: ipc_dir + "/ipc" + postfix.
std::string ipc_socket_path(std::string_view app_name, std::string_view postfix);

// The pid file beside a socket: socket path + ".pid".
std::string pid_file_path(std::string_view socket_path);

// Makes sure the IPC folder exists and is safe to use, and returns the
// socket path. A folder we create gets mode 0777 so the console user's
// processes can reach the socket; an existing folder keeps its mode. A
// symlink in place of the folder, something that is not a folder, or a
// folder owned by a user other than us or root is refused. The application
// name and postfix must be plain file-name parts, and the path must fit a
// socket address.
vesk_common::Result<std::string> prepare_ipc_path(std::string_view app_name,
                                                  std::string_view postfix);

} // namespace local_ipc_endpoint
