#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace service {

// The process arguments after the program path, recorded by main.
void set_process_args(std::vector<std::string> args);

// True when there is no first argument or it does not begin with "--".
bool is_main_process();
bool is_main_process_for(const std::vector<std::string>& args);

// The program the main process runs to bring the application back after
// Close: $PELLORA_RELAUNCH_COMMAND when set, else the host executable
// "Harrowin" installed beside this program.
std::string relaunch_command();
// Starts it without waiting; a failure is ignored.
void relaunch_application();

// The service runs no application event loop; asking it to end is a log line.
void quit_gui();

// Close: releases held keys; in the main process removes the user
// interface's socket, relaunches the application after 1.5 s and ends
// 0.3 s later; otherwise ends at once. Exit status -1 (255).
boost::asio::awaitable<void> handle_close();

} // namespace service
