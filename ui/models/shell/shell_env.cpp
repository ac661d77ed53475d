/*
 * Gives window code one object to call for the shell's services. The constructor fetches each
 * service from the engine's registry, and the methods pass their arguments on and hand back the
 * service's own result or future. Signals travel the other way: Theme and Translation raise them,
 * and this object raises them again for its listeners. Apart from the references it keeps no
 * state, so a change made directly on a service is seen here at once. Events from the core arrive
 * only after registerEventHandlers has been called.
 */
#include "models/shell/shell_env.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/shell/connect_requests.h"
#include "models/shell/service_control.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"
#include "models/shell/window_role.h"

#include <QPointer>

namespace app {

// The services are fetched here, so each is in the registry before this face
// and goes after it.
ShellEnv::ShellEnv(engine::Engine& engine)
    : engine_(engine), platform_(engine.registry().get<PlatformFFI>()), role_(engine.registry().get<WindowRole>()),
      options_(engine.registry().get<AppOptions>()), theme_(engine.registry().get<Theme>()),
      translation_(engine.registry().get<Translation>()), connects_(engine.registry().get<ConnectRequests>()),
      service_(engine.registry().get<ServiceControl>())
{
    // Signal connected to signal, so listeners of this object hear the change without knowing
    // Theme. QObject:: has to be spelled out because ShellEnv's own connect, which starts
    // sessions, hides the inherited one. The connection ends when either object is destroyed.
    QObject::connect(&theme_, &Theme::themeModeChanged, this, &ShellEnv::themeModeChanged);
    QObject::connect(&translation_, &Translation::reloadAllRequested, this, &ShellEnv::reloadAllRequested);
}

// The services are held by reference and not owned, so nothing is torn down here but this object's
// own connections.
ShellEnv::~ShellEnv() = default;

// Asks WindowRole for the engine; engine_ itself serves versionToNumber.
engine::Engine& ShellEnv::engine() { return role_.engine(); }
// The future is PlatformFFI's own, so completion or failure of the start is learned from it.
QFuture<void> ShellEnv::startBridge(const QString& appType, int windowId) { return platform_.init(appType, windowId); }
bool ShellEnv::bridgeReady() { return platform_.hasBinding(); }
QString ShellEnv::bridgeAppType() { return platform_.appType(); }
void ShellEnv::setDeviceInfo(const QString& computerName, const QString& systemGuid)
{
    platform_.setDeviceInfo(computerName, systemGuid);
}

// Returned by reference: a caller that needs the list unchanged across a setBootArgs has to take a
// copy.
const QStringList& ShellEnv::bootArgs() const { return role_.bootArgs(); }
void ShellEnv::setBootArgs(const QStringList& args) { role_.setBootArgs(args); }
// An empty optional means no role is set, and setRole passes one on just the same.
std::optional<DesktopType> ShellEnv::role() const { return role_.role(); }
void ShellEnv::setRole(std::optional<DesktopType> role) { role_.setRole(role); }
bool ShellEnv::isMainWindow() const { return role_.isMainWindow(); }

void ShellEnv::registerEventHandlers()
{
    theme_.registerEventHandlers();
    translation_.registerEventHandlers();
    // The plugins' user-interface events stay here until the plugin manager
    // takes them.
    QPointer<ShellEnv> self(this);
    // PlatformFFI keeps this handler, which may outlive the window's ShellEnv. It therefore
    // captures the QPointer and not `this`: once the object is destroyed the pointer reads null
    // and the event is dropped.
    platform_.registerEventHandler(QStringLiteral("native_ui"), QStringLiteral("native_ui"),
                                   [self](const QVariantMap& event) {
                                       if (self) {
                                           emit self->nativeUiEvent(event);
                                       }
                                       // The handler has to return a future. Directly connected
                                       // slots have already run when emit returns, so there is
                                       // nothing to wait for, and a dropped event completes the
                                       // same way.
                                       return QtFuture::makeReadyFuture();
                                   });
}

bool ShellEnv::isCustomClient() { return options_.isCustomClient(); }
QString ShellEnv::appName() { return options_.appName(); }
QFuture<bool> ShellEnv::mainGetBoolOption(const QString& key) { return options_.mainGetBoolOption(key); }
bool ShellEnv::mainGetBoolOptionSync(const QString& key) { return options_.mainGetBoolOptionSync(key); }
// The future is handed on unwrapped. A caller that drops it will not hear of a failure it carries.
QFuture<void> ShellEnv::mainSetBoolOption(const QString& key, bool value)
{
    return options_.mainSetBoolOption(key, value);
}
bool ShellEnv::mainGetLocalBoolOptionSync(const QString& key) { return options_.mainGetLocalBoolOptionSync(key); }
QFuture<void> ShellEnv::mainSetLocalBoolOption(const QString& key, bool value)
{
    return options_.mainSetLocalBoolOption(key, value);
}
bool ShellEnv::isOptionFixed(const QString& key) { return options_.isOptionFixed(key); }
// The app:: prefix picks the free function. Without it the name would resolve to this member,
// which takes no engine.
long long ShellEnv::versionToNumber(const QString& version) { return app::versionToNumber(engine_, version); }
// Comes straight from the core bridge as JSON text; parsing it is left to the caller.
QString ShellEnv::printerNamesJson() { return platform_.core().mainGetPrinterNames(); }
void ShellEnv::setOptionWriter(OptionWriter writer) { options_.setOptionWriter(std::move(writer)); }
// Replaces the test startService makes before asking for permission. Passing an empty function
// brings the core's answer back, since ServiceControl checks whether one is set before calling it.
void ShellEnv::setInstalledCheck(std::function<bool()> check) { service_.setInstalledCheck(std::move(check)); }
// start is stored inverted: true writes "stop-service" as false. If an installed application is
// refused the permission, the future completes normally with nothing stored, so completion alone
// does not prove that the option changed.
QFuture<void> ShellEnv::startService(bool start) { return service_.startService(start); }
// The answer arrives only after the window manager has replied to the request to show the window,
// so a caller can go on with its dialogs from there.
QFuture<bool> ShellEnv::callMainCheckSuperUserPermission() { return service_.callMainCheckSuperUserPermission(); }

void ShellEnv::setMobileActionsOverlayVisible(OverlayDialogManager& manager, bool visible, bool store)
{
    options_.setMobileActionsOverlayVisible(manager, visible, store);
}
void ShellEnv::loadMobileActionsOverlayVisible(OverlayDialogManager& manager)
{
    options_.loadMobileActionsOverlayVisible(manager);
}
QString ShellEnv::localGuiOption(const QString& key) { return options_.localGuiOption(key); }
// The local write can be waited for through its future; setPeerGuiOption returns nothing, so its
// caller cannot tell when or whether the write was done.
QFuture<void> ShellEnv::setLocalGuiOption(const QString& key, const QString& value)
{
    return options_.setLocalGuiOption(key, value);
}
QString ShellEnv::peerGuiOption(const QString& peerId, const QString& key)
{
    return options_.peerGuiOption(peerId, key);
}
void ShellEnv::setPeerGuiOption(const QString& peerId, const QString& key, const QString& value)
{
    options_.setPeerGuiOption(peerId, key, value);
}

QString ShellEnv::translate(const QString& text) { return translation_.translate(text); }
QString ShellEnv::translateMessage(const QString& text) { return translation_.translateMessage(text); }

ThemeMode ShellEnv::themeModePreference() { return theme_.themeModePreference(); }
ThemeMode ShellEnv::currentThemeMode() const { return theme_.currentThemeMode(); }
void ShellEnv::setThemeModeQuietly(ThemeMode mode) { theme_.setThemeModeQuietly(mode); }
void ShellEnv::setPlatformIsLight(bool light) { theme_.setPlatformIsLight(light); }
bool ShellEnv::platformIsLight() const { return theme_.platformIsLight(); }
ThemeMode ShellEnv::effectiveThemeMode() { return theme_.effectiveThemeMode(); }
QFuture<void> ShellEnv::changeDarkMode(ThemeMode mode) { return theme_.changeDarkMode(mode); }
void ShellEnv::platformBrightnessChanged(bool light) { theme_.platformBrightnessChanged(light); }
QFuture<void> ShellEnv::updateSystemWindowTheme() { return theme_.updateSystemWindowTheme(); }

// The pointer goes on to ConnectRequests and no copy is kept here, so multiWindow() asks there
// too. This object takes no ownership of it.
void ShellEnv::setMultiWindow(MultiWindowRequests* manager) { connects_.setMultiWindow(manager); }
MultiWindowRequests* ShellEnv::multiWindow() const { return connects_.multiWindow(); }
// Both arguments are taken by value and moved on, so a caller can give up its request without a
// copy. An empty unfocusScope, the default, is passed along as it is.
QFuture<void> ShellEnv::connect(ConnectRequest request, std::function<void()> unfocusScope)
{
    return connects_.connect(std::move(request), std::move(unfocusScope));
}
QFuture<void> ShellEnv::connectMainDesktop(const ConnectRequest& request)
{
    return connects_.connectMainDesktop(request);
}
bool ShellEnv::handleUriLink(const QStringList& cmdArgs, const std::optional<QString>& uri, const QString& uriString)
{
    return connects_.handleUriLink(cmdArgs, uri, uriString);
}
QFuture<bool> ShellEnv::initUniLinks() { return connects_.initUniLinks(); }
void ShellEnv::listenUniLinks(bool handleByGui) { connects_.listenUniLinks(handleByGui); }
void ShellEnv::setEnvTerminalAdmin() { connects_.setEnvTerminalAdmin(); }

} // namespace app
