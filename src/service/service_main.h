#pragma once

namespace service {

// Runs the service program with the process arguments; returns the exit
// status: 0 when another instance already serves, non-zero when the IPC
// server could not start for any other reason.
int run(int argc, char** argv);

// Logs the user name and serves "_service" until the process ends; returns
// the exit status when the server could not start.
int start_service_ipc();

} // namespace service
