#pragma once

#include "host_channel.h"

namespace engine {
class Engine;
class WindowFleet;
class WindowManagerPlugin;
} // namespace engine

namespace runner {

// The key of the host shell's own registrar in every engine.
inline constexpr const char* kHostPluginKey = "PelloraPlugin";

struct FirstWindowPlugins {
    engine::WindowFleet* fleet = nullptr;
    engine::WindowManagerPlugin* windowManager = nullptr;
};

// The sixteen plugins of the first window, in their order.
FirstWindowPlugins registerFirstWindowPlugins(engine::Engine& engine);
// The twelve of every further window: no multi-window, screen list, video
// player or window manager; the texture renderer comes last. The file selector
// is there because a session window saves its screenshots through it.
void registerFurtherWindowPlugins(engine::Engine& engine);

// What every further window gets from the host shell: the host channel, then its plugins.
void setUpFurtherWindow(engine::Engine& engine, const HostServices& services);

} // namespace runner
