#pragma once

#include "dispatch.h"

namespace core::security {

// Identity and security: server checks, the change of ID, two-factor
// login and the bot, trusted devices, the audio inputs, and the session
// calls of the login and elevation dialogs.
void registerHandlers(Handlers& handlers);

} // namespace core::security
