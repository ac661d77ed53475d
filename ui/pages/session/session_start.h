#pragma once

#include "models/session/ffi.h"

#include <QVariantMap>

namespace app {

// The kinds of session a page starts from a window's request.
enum class SessionKind { remoteDesktop, viewCamera, fileTransfer, portForward, terminal };

// A window's request ("id", "password", "forceRelay", "isSharedPassword",
// "isRDP", "switch_uuid" or "connToken", "tab_window_id", "display",
// "displays") as what a page starts its session with. Missing and null
// values leave the defaults.
SessionStart sessionStartOf(const QVariantMap& request, SessionKind kind);

} // namespace app
