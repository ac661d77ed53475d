/*
 * Brings the main window up through a chain of steps, each starting the next directly, from a
 * future's continuation or from a window-layer reply. Steps that need the core check bound() and
 * otherwise go straight on, so the chain also ends in a shown window without a core. appName_ is
 * filled in buildMainPage() and used again in finish(), while pageBuilt_ keeps a page built during
 * preparation from being built twice. The close handler installed during preparation stays in use
 * after the chain has ended.
 */
#include "main/startup/main_window_startup.h"

#include "bridge/pellora_impl.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "models/platform/core_access.h"
#include "services/windows/window_ops.h"
#include "models/base/log_categories.h"
#include "models/account/account_cache.h"
#include "models/session/ffi.h"
#include "models/cm/server_model.h"
#include "models/account/ab_model.h"
#include "models/account/user_model.h"
#include "models/shell/connect_requests.h"
#include "models/shell/window_role.h"
#include "models/state_model/state_global.h"
#include "services/windows/multi_window_manager.h"
#include "models/platform/platform_channel.h"
#include "services/windows/window_frame.h"
#include "services/windows/window_helpers.h"

#include <QWidget>

#include <cstdio>

namespace app {

void MainWindowStartUp::prepareWindow(std::function<void()> ready)
{
    // This has to come before the later steps: showOrHide() gets the manager back through
    // multiWindow() to register the window as active.
    engine().registry().get<ConnectRequests>().setMultiWindow(&engine().registry().get<PelloraMultiWindowManager>());
    WindowOps ops(engine());
    if (ops.hasPlugin()) {
        // These requests are sent without waiting for their replies, and ready() follows at once,
        // unlike in start-ups that use ensureWindowInitialized().
        ops.invoke(QStringLiteral("ensureInitialized"));
        // With closing prevented, the close button arrives as a "close" event for the handler set
        // in closeOnLastActiveWindow() to act on.
        ops.invoke(QStringLiteral("setPreventClose"), {{QStringLiteral("isPreventClose"), true}});
        disableWindowMovable(engine(), std::nullopt);
        closeOnLastActiveWindow();
    } else {
        // An embedded view has no hidden-at-launch hook to honour: show it now.
        pageBuilt_ = buildPage(defaultAppName()) != nullptr;
        if (QWidget* w = ops.window()) {
            w->show();
        }
    }
    ready();
}

void MainWindowStartUp::closeOnLastActiveWindow()
{
    // The close button only hides the main window and takes it out of the
    // active windows; the process ends once no active window is left. The
    // handler belongs to the engine's channel, so the engine is there
    // whenever it runs.
    engine::Engine& eng = engine();
    engine::MethodChannel(eng.messenger(), engine::channels::windowManager())
        .setMethodCallHandler([&eng](const engine::MethodCall& call, const engine::MethodResult& result) {
            // Each call is answered first, including the methods and events that are ignored
            // below.
            result.success();
            if (call.method != QLatin1String("onEvent") ||
                call.arguments.toMap().value(QStringLiteral("eventName")).toString() != QLatin1String("close")) {
                return;
            }
            WindowOps(eng).invoke(QStringLiteral("hide"));
            auto& windows = eng.registry().get<PelloraMultiWindowManager>();
            // The main window is id 0 here and in showOrHide(). It may already be missing from the
            // active windows, for instance when a launch link kept it hidden and it was never
            // registered.
            if (windows.activeWindows().contains(0)) {
                windows.unregisterActiveWindow(0);
            }
        });
    auto& windows = eng.registry().get<PelloraMultiWindowManager>();
    windows.registerActiveWindowListener([&windows] { return windows.onActiveWindowChanged(); });
}

// First step after the environment set-up. The update check is only started; the chain goes on
// without its outcome.
void MainWindowStartUp::checkForUpdate()
{
    if (bound()) {
        engine().registry().get<StateGlobal>().checkForUpdate();
    }
    awaitConnectStatus();
}

void MainWindowStartUp::awaitConnectStatus()
{
    if (!bound()) {
        startServiceAndPlugins();
        return;
    }
    // The continuation does not read the future's result, so the start-up goes on even when the
    // status check failed.
    after(engine().registry().get<StateGlobal>().checkConnectStatus(),
          [this](QFuture<void>) { startServiceAndPlugins(); });
}

void MainWindowStartUp::startServiceAndPlugins()
{
    if (bound()) {
        engine().registry().get<FFI>().serverModel().startService();
        // Both plugin calls share one try block: if the first throws, the reload is skipped, the
        // failure is logged and the start-up continues.
        try {
            coreOf(engine()).pluginSyncUi(QStringLiteral("main"));
            coreOf(engine()).pluginListReload();
        } catch (const std::exception& e) {
            qCWarning(lcWindows).noquote() << QStringLiteral("plugin calls failed: ") + QString::fromUtf8(e.what());
        }
    }
    awaitAccountCaches();
}

void MainWindowStartUp::awaitAccountCaches()
{
    if (!bound()) {
        startUserRefresh();
        return;
    }
    // The user refresh and the address book's sync timer start only after the cache loading has
    // finished, whether it succeeded or failed.
    after(loadAddressBookAndGroupCaches(engine()), [this](QFuture<void>) { startUserRefresh(); });
}

void MainWindowStartUp::startUserRefresh()
{
    if (bound()) {
        engine().registry().get<UserModel>().refreshCurrentUser();
        // Only the main window keeps its current book in step with the recent sessions.
        engine().registry().get<AbModel>().startSyncTimer();
    }
    buildMainPage();
}

void MainWindowStartUp::buildMainPage()
{
    // Asked again here because the core can now tell the name; a page built during preparation was
    // given the default one.
    appName_ = appName();
    // An embedded view already has its page, so only its title is brought up to date. If building
    // it gave null, pageBuilt_ is false and the page is tried again here.
    if (!pageBuilt_) {
        buildPage(appName_);
    } else if (QWidget* w = WindowOps(engine()).window()) {
        w->setWindowTitle(appName_);
    }
    // The home page takes the links that arrive while the window runs.
    if (bound()) {
        engine().registry().get<ConnectRequests>().listenUniLinks();
    }
    waitUntilReadyToShow();
}

void MainWindowStartUp::waitUntilReadyToShow()
{
    // Stays false without a core or when the read fails, so the window is put on top only on an
    // explicit "Y".
    bool onTop = false;
    if (bound()) {
        try {
            onTop = coreOf(engine()).mainGetBuildinOption(QStringLiteral("main-window-always-on-top")) ==
                    QLatin1String("Y");
        } catch (const std::exception& e) {
            qCWarning(lcWindows).noquote() << QStringLiteral("main-window-always-on-top failed: ") +
                                              QString::fromUtf8(e.what());
        }
    }
    // Centring is turned off because restoreFrame() places the window from its saved position
    // next.
    QVariantMap options{{QStringLiteral("center"), false}};
    if (onTop) {
        options.insert(QStringLiteral("alwaysOnTop"), true);
    }
    WindowOps(engine()).invoke(QStringLiteral("waitUntilReadyToShow"), options,
                               [this](const QVariant&) { restoreFrame(); });
}

void MainWindowStartUp::restoreFrame()
{
    // Without a core, both the saved position and the launch links are skipped and the window is
    // simply shown.
    if (!bound()) {
        showOrHide(false);
        return;
    }
    // The window is still not shown at this point, so it appears at its restored place. The bool
    // is ignored: having no position to restore does not stop the launch.
    after(restoreWindowPosition(engine(), WindowType::Main), [this](QFuture<bool>) { handleLaunch(); });
}

void MainWindowStartUp::handleLaunch()
{
    after(engine().registry().get<ConnectRequests>().initUniLinks(), [this](QFuture<bool> link) {
        const bool byLink = link.result();
        qCDebug(lcWindows).noquote() << QStringLiteral("handled by uni links: ") +
                                        (byLink ? QStringLiteral("true") : QStringLiteral("false"));
        engine::ObjectRegistry& registry = engine().registry();
        // The boot arguments are tried only if initUniLinks() handled nothing, since || stops at
        // the first true. With byLink false and a link among the arguments that handleUriLink()
        // accepts, the result is true and the main window stays hidden.
        showOrHide(byLink || registry.get<ConnectRequests>().handleUriLink(registry.get<WindowRole>().bootArgs()));
    });
}

// A launch that was handled by a link hides the main window and leaves it out of the active
// windows; otherwise it is shown, focused and registered as window 0.
void MainWindowStartUp::showOrHide(bool handledByLaunch)
{
    WindowOps ops(engine());
    if (handledByLaunch) {
        ops.invoke(QStringLiteral("hide"));
    } else {
        // The marker is printed from the reply to "show", so it appears after the window layer has
        // answered and not merely after the request was sent.
        ops.invoke(QStringLiteral("show"), {}, [](const QVariant&) {
            if (qEnvironmentVariableIsSet("PELLORA_APP_ENTRY_MARKER")) {
                // The start-up benchmark waits for this line.
                std::printf("pellora: main window shown\n");
                std::fflush(stdout);
            }
        });
        ops.invoke(QStringLiteral("focus"));
        engine().registry().get<ConnectRequests>().multiWindow()->registerActiveWindow(0);
    }
    finish();
}

void MainWindowStartUp::finish()
{
    // Stays false without a core or after a failed read, which leaves the window resizable.
    bool incomingOnly = false;
    if (bound()) {
        try {
            incomingOnly = coreOf(engine()).isIncomingOnly();
        } catch (const std::exception& e) {
            qCWarning(lcWindows).noquote() << QStringLiteral("is_incoming_only failed: ") + QString::fromUtf8(e.what());
        }
    }
    WindowOps ops(engine());
    // Opacity and title are set on both paths, so a window hidden for a link is ready when it is
    // shown later.
    ops.invoke(QStringLiteral("setOpacity"), {{QStringLiteral("opacity"), 1.0}});
    ops.invoke(QStringLiteral("setTitle"), {{QStringLiteral("title"), appName_}});
    setResizable(engine(), !incomingOnly);
}

} // namespace app
