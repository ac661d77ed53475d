#pragma once

#include "models/shell/consts.h"
#include "models/shell/connect_logic.h"
#include "models/shell/launch_links.h"
#include "models/shell/theme_values.h"

#include <QFuture>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace bridge {
class PelloraImpl;
}
namespace engine {
class Engine;
}

namespace app {

class AppOptions;
class ConnectRequests;
class OverlayDialogManager;
class MultiWindowRequests;
class PlatformFFI;
class ServiceControl;
class Theme;
class Translation;
class WindowRole;

// The application shell's per-window services behind one face: each member
// forwards to the service that does its job (WindowRole, AppOptions, Theme,
// Translation, ConnectRequests, ServiceControl, PlatformFFI), all in the
// window's registry beside it. Callers move to the services themselves; this
// face goes once none is left.
class ShellEnv : public QObject {
    Q_OBJECT
public:
    explicit ShellEnv(engine::Engine& engine);
    ~ShellEnv() override;

    engine::Engine& engine();
    // The window's core bridge, for code that must not see the generated headers.
    QFuture<void> startBridge(const QString& appType, int windowId = 0);
    bool bridgeReady();
    QString bridgeAppType();
    void setDeviceInfo(const QString& computerName, const QString& systemGuid);

    const QStringList& bootArgs() const;
    void setBootArgs(const QStringList& args);
    std::optional<DesktopType> role() const;
    void setRole(std::optional<DesktopType> role);
    bool isMainWindow() const;

    // Registers "theme" and "language" (not in the main window) and "native_ui".
    void registerEventHandlers();

    // Options.
    bool isCustomClient();
    QString appName();
    QFuture<bool> mainGetBoolOption(const QString& key);
    bool mainGetBoolOptionSync(const QString& key);
    QFuture<void> mainSetBoolOption(const QString& key, bool value);
    bool mainGetLocalBoolOptionSync(const QString& key);
    QFuture<void> mainSetLocalBoolOption(const QString& key, bool value);
    bool isOptionFixed(const QString& key);
    long long versionToNumber(const QString& version);
    QString printerNamesJson();
    // Where core options are written; the core unless replaced (tests give a
    // writer that fails, which the core stand-in never does).
    using OptionWriter = std::function<QFuture<void>(const QString& key, const QString& value)>;
    void setOptionWriter(OptionWriter writer);
    // Whether the application is installed; the core's answer unless replaced.
    void setInstalledCheck(std::function<bool()> check);
    // Completes when the "stop-service" store has, and fails when it fails.
    QFuture<void> startService(bool start);
    QFuture<bool> callMainCheckSuperUserPermission();

    // The mobile-actions overlay flag of a dialog manager, kept as the
    // user-interface option "showMobileActions".
    void setMobileActionsOverlayVisible(OverlayDialogManager& manager, bool visible, bool store = true);
    void loadMobileActionsOverlayVisible(OverlayDialogManager& manager);

    // User-interface-only options, of this process and of a peer.
    QString localGuiOption(const QString& key);
    QFuture<void> setLocalGuiOption(const QString& key, const QString& value);
    QString peerGuiOption(const QString& peerId, const QString& key);
    void setPeerGuiOption(const QString& peerId, const QString& key, const QString& value);

    // Translation through the core for the current locale.
    QString translate(const QString& text);
    QString translateMessage(const QString& text);

    // Theme.
    ThemeMode themeModePreference();
    ThemeMode currentThemeMode() const;
    // The mode read at set-up: the window repaints, nothing is stored or sent.
    void setThemeModeQuietly(ThemeMode mode);
    void setPlatformIsLight(bool light);
    bool platformIsLight() const;
    ThemeMode effectiveThemeMode();
    QFuture<void> changeDarkMode(ThemeMode mode);
    // The platform turned light or dark. Followed only while the preference
    // is system; the main window also tells the core, which tells the others.
    void platformBrightnessChanged(bool light);
    QFuture<void> updateSystemWindowTheme();

    // Sessions.
    void setMultiWindow(MultiWindowRequests* manager);
    MultiWindowRequests* multiWindow() const;
    // `unfocusScope` is the caller's focus scope: run once the request went
    // out, so the box that was typed in lets go of the keyboard.
    QFuture<void> connect(ConnectRequest request, std::function<void()> unfocusScope = {});
    QFuture<void> connectMainDesktop(const ConnectRequest& request);
    bool handleUriLink(const QStringList& cmdArgs, const std::optional<QString>& uri = std::nullopt,
                       const QString& uriString = {});
    QFuture<bool> initUniLinks();
    void listenUniLinks(bool handleByGui = true);
    void setEnvTerminalAdmin();

signals:
    // The palette in force changed; views repaint. Theme's signal, passed on.
    void themeModeChanged(app::ThemeMode mode);
    // "language" arrived: every window rebuilds. Translation's signal, passed on.
    void reloadAllRequested();
    void nativeUiEvent(const QVariantMap& event);

private:
    engine::Engine& engine_;
    PlatformFFI& platform_;
    WindowRole& role_;
    AppOptions& options_;
    Theme& theme_;
    Translation& translation_;
    ConnectRequests& connects_;
    ServiceControl& service_;
};

} // namespace app
