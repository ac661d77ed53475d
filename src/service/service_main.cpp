#include "service/service_main.h"

#include <csignal>
#include <signal.h>

namespace service {

int run(int /*argc*/, char** /*argv*/)
{
    // Until the IPC server exists the process only stays up until asked to stop.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
}

} // namespace service
