#include "service/service_main.h"

#include "common/custom_client.h"
#include "common/nat_test.h"
#include "hwcodec_check.h"
#include "ipc/connection.h"
#include "ipc/server.h"
#include "platform/linux/user.h"
#include "quit.h"
#include "vesk_common/logging.h"

#include <spdlog/spdlog.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace service {

namespace {

constexpr const char* platform_target = "libpellora::platform::macos";

} // namespace

int start_service_ipc()
{
    auto logger = vesk_common::target_logger(platform_target);
    if (logger->should_log(spdlog::level::info)) {
        logger->info("Username: {}", get_username());
    }
    const vesk_common::Error error = ipc_start("_service");
    logger->error("Failed to start ipc_service: {}", error.text);
    // Another instance serving is the expected way for a second start to end.
    return error.kind == vesk_common::ErrorKind::AddrInUse ? 0 : 1;
}

int run(int argc, char** argv)
{
    // The checker child only has to end: it must not claim the socket or
    // look for another instance.
    if (argc > 1 && std::strcmp(argv[1], check_hwcodec_arg) == 0) {
        return 0;
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    set_process_args(std::move(args));
    std::signal(SIGPIPE, SIG_IGN);

    common::load_custom_client_config();
    static auto log_handle = vesk_common::start_logging(false, "service", argc > 0 ? argv[0] : "service");

    common::NatTestEnv nat_env;
    nat_env.query_socks_ws = [] { (void)ipc_get_socks_ws(); };
    common::set_nat_test_env(std::move(nat_env));

    return start_service_ipc();
}

} // namespace service
