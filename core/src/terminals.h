#pragma once

#include "dispatch.h"

#include <string>

namespace core::terminals {

// The terminal functions of a terminal session: each terminal id is the
// user's shell on a pseudo-terminal of its own, answered on the session's
// stream as "terminal_response" events ("opened", "data" in Base64,
// "closed" with the exit code, "error").
void registerHandlers(Handlers& handlers);

// A new session takes the `terminal` answers as they read now, to its end.
void sessionAdded(const std::string& sessionId, const std::string& peer);
// A closing session ends its shells, or with `keep` leaves them to its peer:
// the next terminal session to that peer lists them in its first "opened"
// reply, and opening one of their ids attaches to it again.
void sessionClosing(const std::string& sessionId, bool keep);

} // namespace core::terminals
