/*
 * Runs the service's own executable as a child with the checker argument and logs how it ended.
 * start_hwcodec_check decides whether a check is due and hands run_hwcodec_check to a side task,
 * so the caller does not wait. That task polls the child without blocking, kills it if the polls
 * run out or a stop is requested, and then collects its exit status.
 */
#include "hwcodec_check.h"

#include "pixmill/common/hwcodec.h"
#include "vesk_common/config.h"
#include "vesk_common/logging.h"

#include <spdlog/spdlog.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace service {

namespace {

constexpr const char* log_target = "pixmill::common::hwcodec";

std::atomic<bool>& started_marker()
{
    static std::atomic<bool> marker{false};
    return marker;
}

// A wait status packs several cases into one int, and the exit code or signal number is valid only
// after its matching test. A child that exits with 1 gives "exit status: 1"; one killed by SIGKILL
// gives "signal: 9".
std::string status_text(int status)
{
    if (WIFEXITED(status)) {
        return "exit status: " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal: " + std::to_string(WTERMSIG(status));
    }
    return "status: " + std::to_string(status);
}

} // namespace

bool hwcodec_check_started()
{
    return started_marker().load();
}

void start_hwcodec_check(common::SideTasks& tasks)
{
    if (vesk_common::config::read_option("enable-hwcodec") == "N") {
        return;
    }
    if (pixmill::common::hwcodec::hwcodec_state().config_set()) {
        return;
    }
    // Testing and setting in one atomic step lets just one of several simultaneous callers go on.
    if (started_marker().exchange(true)) {
        return;
    }
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !self.has_filename()) {
        return;
    }
    tasks.start([exe = self.string()](std::stop_token stop) { run_hwcodec_check(std::move(stop), exe); });
}

void run_hwcodec_check(std::stop_token stop, const std::string& executable, int polls,
                       std::chrono::milliseconds poll_interval)
{
    auto logger = vesk_common::target_logger(log_target);
    char* argv[] = {const_cast<char*>(executable.c_str()), const_cast<char*>(check_hwcodec_arg), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, executable.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return;
    }
    std::optional<int> exit_status;
    // With the default arguments this allows about 30 seconds, 30 polls one second apart.
    for (int i = 0; i < polls; ++i) {
        if (!common::wait_unless_stopped(stop, poll_interval)) {
            break;
        }
        int status = 0;
        // WNOHANG returns 0 while the child still runs. Once it returns the pid, the child is
        // reaped and that number may be reused, so the code below must not signal or wait for it
        // again.
        if (::waitpid(child, &status, WNOHANG) == child) {
            exit_status = status;
            break;
        }
    }
    if (!exit_status && ::kill(child, SIGKILL) != 0) {
        const int err = errno;
        logger->debug("Os {{ code: {}, message: \"{}\" }}, pixmill::common::hwcodec:src/service/hwcodec_check.cpp:{}:1",
                      err, std::strerror(err), __LINE__);
    }
    // Gives a child that was just killed a moment to die, so that the non-blocking wait below can
    // usually collect it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (exit_status) {
        logger->info("Check hwcodec config, exit with: {}", status_text(*exit_status));
        return;
    }
    int status = 0;
    const pid_t waited = ::waitpid(child, &status, WNOHANG);
    if (waited == child) {
        logger->info("Check hwcodec config, exit with: {}", status_text(status));
    } else if (waited < 0) {
        logger->error("Check hwcodec config, error attempting to wait: {}", std::strerror(errno));
    } else {
        logger->info("Check hwcodec config, status not ready yet, let's really wait");
        if (::waitpid(child, &status, 0) == child) {
            logger->info("Check hwcodec config, wait result: Ok({})", status_text(status));
        } else {
            logger->info("Check hwcodec config, wait result: Err({})", std::strerror(errno));
        }
    }
}

} // namespace service
