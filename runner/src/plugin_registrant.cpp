/*
 * Registers the plugins of an engine, with one list for the first window and a shorter one for
 * further windows. Each plugin gets a registrar of its own, asked from the engine by key. The
 * first list also hands back the two plugins that the main window talks to later; a further window
 * is set up from the callback the main window gives to the fleet.
 */
#include "plugin_registrant.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/cursorcraft.h"
#include "engine/plugins/deep_links.h"
#include "engine/plugins/drop_target.h"
#include "engine/plugins/pixelpost.h"
#include "engine/plugins/screens.h"
#include "engine/plugins/system_plugins.h"
#include "engine/plugins/window_manager.h"
#include "engine/plugins/windowfleet.h"

namespace runner {
namespace {

// The plugin type cannot be deduced and must be named in the call. The pointer from registerWith
// is passed on as it is; nothing here deletes it.
template <typename Plugin> Plugin* add(engine::Engine& e, const char* key)
{
    return Plugin::registerWith(e.registrarForPlugin(QLatin1String(key)));
}

// Idle plugins share one class, so the channel has to be given beside the key.
void addIdle(engine::Engine& e, const char* key, const QString& channel)
{
    engine::IdlePlugin::registerWith(e.registrarForPlugin(QLatin1String(key)), channel);
}

} // namespace

FirstWindowPlugins registerFirstWindowPlugins(engine::Engine& e)
{
    using namespace engine;
    // Both pointers start as null, which MainGuiWindow::setVisible checks for the window manager.
    FirstWindowPlugins out;
    add<DropTargetPlugin>(e, DropTargetPlugin::kPluginKey);
    out.fleet = add<WindowFleet>(e, WindowFleet::kPluginKey);
    add<DeviceInfoPlugin>(e, DeviceInfoPlugin::kPluginKey);
    add<FileSelectorPlugin>(e, FileSelectorPlugin::kPluginKey);
    add<CursorcraftPlugin>(e, CursorcraftPlugin::kPluginKey);
    add<PackageInfoPlugin>(e, PackageInfoPlugin::kPluginKey);
    add<StandardDirsPlugin>(e, StandardDirsPlugin::kPluginKey);
    add<ScreenListPlugin>(e, ScreenListPlugin::kPluginKey);
    // Idle entries count in the order too: the shell tests compare the engine's whole key list, so
    // moving a line here means changing the list there.
    addIdle(e, IdlePlugin::kSqliteKey, channels::sqliteStore());
    add<PixelpostPlugin>(e, PixelpostPlugin::kPluginKey);
    add<DeepLinkPlugin>(e, DeepLinkPlugin::kPluginKey);
    add<UrlLauncherPlugin>(e, UrlLauncherPlugin::kPluginKey);
    addIdle(e, IdlePlugin::kVideoPlayerKey, channels::videoPlayer());
    add<KeepAwakePlugin>(e, KeepAwakePlugin::kPluginKey);
    out.windowManager = add<WindowManagerPlugin>(e, WindowManagerPlugin::kPluginKey);
    add<WindowSizePlugin>(e, WindowSizePlugin::kPluginKey);
    return out;
}

void registerFurtherWindowPlugins(engine::Engine& e)
{
    using namespace engine;
    add<DropTargetPlugin>(e, DropTargetPlugin::kPluginKey);
    add<DeviceInfoPlugin>(e, DeviceInfoPlugin::kPluginKey);
    add<CursorcraftPlugin>(e, CursorcraftPlugin::kPluginKey);
    add<PackageInfoPlugin>(e, PackageInfoPlugin::kPluginKey);
    add<StandardDirsPlugin>(e, StandardDirsPlugin::kPluginKey);
    addIdle(e, IdlePlugin::kSqliteKey, channels::sqliteStore());
    add<DeepLinkPlugin>(e, DeepLinkPlugin::kPluginKey);
    add<UrlLauncherPlugin>(e, UrlLauncherPlugin::kPluginKey);
    add<KeepAwakePlugin>(e, KeepAwakePlugin::kPluginKey);
    add<WindowSizePlugin>(e, WindowSizePlugin::kPluginKey);
    // Not the first window's order: there the file selector comes fourth, here it is next to last.
    add<FileSelectorPlugin>(e, FileSelectorPlugin::kPluginKey);
    add<PixelpostPlugin>(e, PixelpostPlugin::kPluginKey);
}

void setUpFurtherWindow(engine::Engine& e, const HostServices& services)
{
    // The host's key has to come first, as the tests expect it at the head of the list.
    installHostChannel(*e.registrarForPlugin(QLatin1String(kHostPluginKey)), services);
    registerFurtherWindowPlugins(e);
}

} // namespace runner
