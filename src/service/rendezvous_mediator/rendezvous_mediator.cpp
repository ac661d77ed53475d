/*
 * Answers a changed rendezvous setup with one info line in the log.
 */
#include "rendezvous_mediator/rendezvous_mediator.h"

#include "vesk_common/logging.h"

#include <spdlog/spdlog.h>

namespace service {

void rendezvous_restart()
{
    vesk_common::target_logger("libpellora::rendezvous_mediator")->info("server restart");
}

} // namespace service
