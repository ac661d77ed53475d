#pragma once

#include "models/shell/server_config.h"

namespace engine {
class Engine;
}

namespace app {

class OverlayDialogManager;

// The ID, relay and API servers and the key: read from the core's options,
// checked with the core before anything is stored, exchanged as one line of
// text through the clipboard.
void showServerSettings(engine::Engine& engine, OverlayDialogManager& dialogManager);
void showServerSettingsWithValue(engine::Engine& engine, const ServerConfig& config,
                                 OverlayDialogManager& dialogManager);

} // namespace app
