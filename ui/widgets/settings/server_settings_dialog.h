#pragma once

#include "models/shell/server_config.h"

namespace app {

class OverlayDialogManager;
class ShellEnv;

// The ID, relay and API servers and the key: read from the core's options,
// checked with the core before anything is stored, exchanged as one line of
// text through the clipboard.
void showServerSettings(ShellEnv& env, OverlayDialogManager& dialogManager);
void showServerSettingsWithValue(ShellEnv& env, const ServerConfig& config, OverlayDialogManager& dialogManager);

} // namespace app
