#pragma once

#include "dispatch.h"

#include <optional>
#include <string>

namespace core::files {

// The file functions of a file-transfer session. Local paths are this
// machine's; the test peer serves the `files.root` folder as its whole file
// system (a Windows peer lists the root's sub-folders as its drives). Copies
// are real, in chunks, on threads of their own, with the job events the
// panes follow; a copy writes a new file beside its target and renames it
// over the target, over an existing one only after the user said so.
void registerHandlers(Handlers& handlers);

// A closing session leaves its unfinished transfer (the last one it made) to
// its peer: the job stops, and the next file-transfer session to that peer
// gets it back as "load_last_job".
void sessionClosing(const std::string& sessionId, const std::string& peer);
// That job's "load_last_job" value (JSON text), once; none when there is none.
std::optional<std::string> takeLastJob(const std::string& peer);

} // namespace core::files
