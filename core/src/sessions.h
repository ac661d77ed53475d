#pragma once

#include "dispatch.h"

#include <cstdint>
#include <memory>
#include <string>

namespace core::sessions {

// The session functions: every session connects to the built-in test peer
// (test_peer.h), which plays the `peer` answers the session started with,
// and answers chat and folder listings.
void registerHandlers(Handlers& handlers);

class Session;
// The session of that id; throws CoreError when there is none.
std::shared_ptr<Session> require(const std::string& id);

// session_get_rgba: the display's current frame, or null.
const uint8_t* frame(const std::string& sessionId, int32_t display);

// Sessions to `peer` of the given kind (the ConnType index).
int64_t countTo(const std::string& peer, int64_t connType);

} // namespace core::sessions
