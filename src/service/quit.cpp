/*
 * Ends the process on a close request and, in the main process, starts the application again
 * first. handle_close drives the sequence with sleeps that suspend the coroutine rather than block
 * the thread. Whether this is the main process is decided from the arguments kept by
 * set_process_args, which must therefore run before the first is_main_process call.
 */
#include "quit.h"

#include "local_ipc_endpoint/connector.h"
#include "local_ipc_endpoint/paths.h"
#include "tapmoor/tapmoor.h"
#include "vesk_common/config.h"
#include "vesk_common/logging.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <spdlog/spdlog.h>

#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>

extern char** environ;

namespace service {

namespace {

std::mutex& args_lock()
{
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& args_cell()
{
    static std::vector<std::string> args;
    return args;
}

boost::asio::awaitable<void> sleep_secs(float seconds)
{
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // Converted to whole microseconds: 1.5 becomes 1500000.
    timer.expires_after(std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6f)));
    boost::system::error_code ec;
    // The error goes into ec, so a cancelled timer ends the sleep early instead of throwing.
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

[[noreturn]] void exit_process()
{
    vesk_common::target_logger("libpellora::ipc")->flush();
    // _Exit skips atexit handlers and the destructors of statics, which is why the log is flushed
    // first.
    std::_Exit(255);
}

} // namespace

void set_process_args(std::vector<std::string> args)
{
    std::lock_guard guard(args_lock());
    args_cell() = std::move(args);
}

bool is_main_process_for(const std::vector<std::string>& args)
{
    // Only the first argument counts: no arguments or "-x" give true, "--server" gives false.
    return args.empty() || args[0].size() < 2 || args[0].compare(0, 2, "--") != 0;
}

bool is_main_process()
{
    // Worked out once; later changes to the arguments do not alter the answer.
    static const bool main_process = [] {
        std::lock_guard guard(args_lock());
        return is_main_process_for(args_cell());
    }();
    return main_process;
}

std::string relaunch_command()
{
    // A variable set to an empty string counts as unset.
    if (const char* command = std::getenv("PELLORA_RELAUNCH_COMMAND"); command && *command) {
        return command;
    }
    std::error_code ec;
    // The link names the running executable, so /opt/x/service gives /opt/x/Harrowin.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return "Harrowin";
    }
    return (self.parent_path() / "Harrowin").string();
}

void relaunch_application()
{
    const std::string command = relaunch_command();
    char* argv[] = {const_cast<char*>(command.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, command.c_str(), nullptr, nullptr, argv, environ) != 0) {
        vesk_common::target_logger("libpellora::ipc")->debug("Could not relaunch the application with {}", command);
    }
}

void quit_gui()
{
    vesk_common::target_logger("libpellora::ipc")->debug("No application object to terminate in the service");
}

boost::asio::awaitable<void> handle_close()
{
    vesk_common::target_logger("libpellora::ipc")->info("Receive close message");
    tapmoor::fix_key_down_timeout_at_exit();
    if (!is_main_process()) {
        // Does not return, so the steps below belong to the main process alone.
        exit_process();
    }
    // The user interface's socket, only when it is ours or the console
    // user's: never a file another user left in the shared folder.
    local_ipc_endpoint::remove_socket_if_owned(
        local_ipc_endpoint::ipc_socket_path(vesk_common::config::application_name(), ""));
    co_await sleep_secs(1.5f);
    relaunch_application();
    co_await sleep_secs(0.3f);
    quit_gui();
    exit_process();
}

} // namespace service
