#pragma once

// The direct client of the account server on Qt Network, with the same
// limits as the core's own client: a reply body past a cap and a request
// past its deadline fail, whatever the server does.

#include "models/account/direct_http_client.h"

#include <chrono>
#include <cstddef>
#include <memory>

namespace app {

struct DirectHttpLimits {
    // A reply body larger than this (once inflated) fails the request.
    std::size_t maxBodyBytes = 64 * 1024 * 1024;
    // No request outlives this, however slowly the server answers.
    std::chrono::milliseconds deadline{30000};
};

// A client for the calling thread.
std::unique_ptr<DirectHttpClient> makeQtDirectHttpClient(DirectHttpLimits limits = {});

} // namespace app
