#pragma once

#include "models/shell/window_kind.h"
#include "models/session/ffi.h"

#include <QVariantMap>

namespace app {

// A window's request ("id", "password", "forceRelay", "isSharedPassword",
// "isRDP", "switch_uuid" or "connToken", "tab_window_id", "display",
// "displays") as what a page of the session window `kind` starts its
// session with. Missing and null values leave the defaults.
SessionStart sessionStartOf(const QVariantMap& request, const WindowKind& kind);

} // namespace app
