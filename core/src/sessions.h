#pragma once

#include "dispatch.h"

#include <cstdint>
#include <string>

namespace core::sessions {

// The built-in test peer: every session connects to it. It asks for its
// password unless the right one came with the session, then sends its
// peer information and frames of a generated picture, and answers chat.
void registerHandlers(Handlers& handlers);

// session_get_rgba: the display's current frame, or null.
const uint8_t* frame(const std::string& sessionId, int32_t display);

// Sessions to `peer` of the given kind (the ConnType index).
int64_t countTo(const std::string& peer, int64_t connType);

} // namespace core::sessions
