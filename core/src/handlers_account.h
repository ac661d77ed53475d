#pragma once

#include "dispatch.h"

namespace core::account {

// The account side of the stand-in: HTTP requests sent for the user
// interface while a proxy is set, the identity-provider sign-in flow, and the
// recent peers the address book syncs from.
void registerHandlers(Handlers& handlers);

} // namespace core::account
