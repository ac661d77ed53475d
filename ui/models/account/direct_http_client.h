#pragma once

// The account server's direct client lives in a module of its own
// (app_http_client, beside the executables): the network layer loads only
// when the first account request is sent, never with the window. This is
// the one interface both sides compile against.

#include "models/account/http_service.h"

#include <QFuture>

namespace app {

class DirectHttpClient {
public:
    virtual ~DirectHttpClient() = default;
    // The reply, whatever its status; fails with the network's error text
    // when no reply came.
    virtual QFuture<HttpReply> send(const HttpRequest& request) = 0;
};

// The module's one export: a new client for the calling thread, owned by the
// caller.
using CreateDirectHttpClient = DirectHttpClient* (*)();
inline constexpr const char* kDirectHttpModule = "app_http_client";
inline constexpr const char* kDirectHttpFactory = "pellora_create_direct_http_client";

} // namespace app
