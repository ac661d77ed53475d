/*
 * Brings up an engine's window in one of four roles: main window, session window, connection
 * manager or install page. The start-ups share `initEnv`, which starts the core binding and the
 * theme, and `runApp`, which builds the widget tree and ties it to theme and reload signals.
 * Window operations then go out as asynchronous calls whose replies drive the next step, so the
 * order lives in nested callbacks. The engine can be gone when a reply arrives, so callbacks hold
 * it in a QPointer and test it before use. A window comes up even when the core binding failed:
 * steps that need the core are skipped behind `bound`, and `guarded` logs exceptions so that the
 * sequence goes on.
 */
#include "main/window_roles.h"

#include "common/theme/my_theme.h"
#include "common/widgets/dialog/overlay_layer.h"
#include "common/widgets/key_listener.h"
#include "common/widgets/overlay/draggable_positions.h"
#include "common/widgets/placeholder_page.h"
#include "desktop/widgets/refresh_wrapper/refresh_wrapper.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/method_channel.h"
#include "bridge/pellora_impl.h"
#include "main/inter_window.h"
#include "main/platform_look.h"
#include "main/window_ops.h"
#include "models/model/account_cache.h"
#include "models/model/ffi.h"
#include "models/model/server_model.h"
#include "models/model/user_model.h"
#include "models/platform_model/platform_ffi.h"
#include "models/shell/shell_env.h"
#include "utils/multi_window_manager.h"
#include "utils/window_frame.h"

#include <QGuiApplication>
#include <QPointer>
#include <QPromise>
#include <QScreen>
#include <QVBoxLayout>
#include <QtDebug>

#include <cstdio>
#include <cstdlib>

namespace app {
namespace {

// What the first window is called before the core has told its name.
const QString kDefaultAppName = QStringLiteral("Pellora");
// These two sizes serve both as the start size and in the top-right placement, so the window's
// right edge meets the screen's only while both uses read the same constants.
constexpr int kCmWidth = 300;
constexpr int kCmHeight = 490;

QVariantMap sizeArg(int w, int h)
{
    return {{QStringLiteral("width"), w}, {QStringLiteral("height"), h}};
}

// Runs `f` at once and turns a std::exception into a log line, so the caller carries on with
// whatever defaults it set beforehand. Other exception types pass through. Several calls inside
// one `f` form a unit: when the first throws, the rest are skipped.
template <class F>
void guarded(const char* what, F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        qDebug().noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
    }
}

// The main window watches the left Shift key for range selection of peers:
// its page goes inside the key listener, once the global session object is
// there to hold the peer-tab model.
void listenForKeysInMainWindow(ShellEnv& env, QWidget* root)
{
    FFI* global = &env.engine().registry().get<FFI>();
    // Only a direct child counts. Once the wrapper has moved into the listener it is no longer
    // one, so a second call on the same root finds nothing and returns instead of nesting two
    // listeners.
    auto* wrapper = root ? root->findChild<RefreshWrapper*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!env.isMainWindow() || !global || !wrapper) {
        return;
    }
    QLayout* layout = root->layout();
    QWidget* listener = keyListenerBuilder(nullptr, global->peerTabModel(), root);
    // `replaceWidget` hands back the old layout item, which the caller owns, hence the delete; the
    // wrapper widget itself survives. It is then added to the listener's layout, which also makes
    // the listener its parent.
    delete layout->replaceWidget(wrapper, listener);
    listener->layout()->addWidget(wrapper);
}

// A step that is started and not waited for still says when it fails.
void reportFailure(const char* what, QFuture<void> future)
{
    // `waitForFinished` does not block here, since the continuation runs after the future has
    // finished; it is called to rethrow a stored exception into `guarded`. `what` is kept as a
    // bare pointer until then, so pass a string literal.
    future.then([what](QFuture<void> f) { guarded(what, [&f] { f.waitForFinished(); }); });
}

// Whether the core binding came up; a window starts even when it did not.
bool bound(engine::Engine& engine)
{
    return engine.registry().get<PlatformFFI>().hasBinding();
}

// The connection-manager window's start-up state, kept on its engine.
struct CmState {
    // An engine on which the property was never set yields an invalid variant, which reads as
    // false: not ready until start-up sets it.
    static bool ready(engine::Engine& e) { return e.property("pelloraCmReady").toBool(); }
    static void setReady(engine::Engine& e) { e.setProperty("pelloraCmReady", true); }
};

// Places a width x height box against the right and top edges of the available area, which leaves
// out task bars and the like. It uses the widget's screen, then the primary screen, and with no
// screen at all a box at 0,0.
QRect topRightOf(QWidget* w, int width, int height)
{
    QScreen* screen = w && w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, width, height);
    // `QRect::right()` is the last column inside the rectangle, hence the + 1. For an area of x 0
    // and width 1920, `right()` is 1919 and a 300 wide window starts at 1919 + 1 - 300 = 1620,
    // covering columns 1620 to 1919.
    return QRect(area.right() + 1 - width, area.top(), width, height);
}

QVariantMap boundsArg(const QRect& r)
{
    return {{QStringLiteral("x"), r.x()},
            {QStringLiteral("y"), r.y()},
            {QStringLiteral("width"), r.width()},
            {QStringLiteral("height"), r.height()}};
}

} // namespace

// Puts the kind before the app name, as in "File Transfer - Pellora". A kind without a case of its
// own, such as Main or Terminal, gets the plain app name.
QString windowName(WindowType kind, const QString& appName)
{
    switch (kind) {
    case WindowType::RemoteDesktop:
        return QStringLiteral("Remote Desktop - ") + appName;
    case WindowType::FileTransfer:
        return QStringLiteral("File Transfer - ") + appName;
    case WindowType::ViewCamera:
        return QStringLiteral("View Camera - ") + appName;
    case WindowType::PortForward:
        return QStringLiteral("Port Forward - ") + appName;
    default:
        return appName;
    }
}

// Starts the core binding and returns a future that finishes once the environment is set up. A
// failed binding is logged and the future still finishes normally, so callers must ask `bound`
// before they use the core.
QFuture<void> initEnv(engine::Engine& engine, const QString& appType, qint64 windowId)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QPointer<engine::Engine> eng(&engine);
    engine.registry().get<PlatformFFI>().init(appType, static_cast<int>(windowId)).then([eng, promise](QFuture<void> f) {
        guarded("bridge start-up", [&f] { f.waitForFinished(); });
        if (eng) {
            ShellEnv& env = eng->registry().get<ShellEnv>();
            if (bound(*eng)) {
                env.registerEventHandlers();
                // The stored preference is read before the system window theme is updated. They
                // are guarded separately, so a failed read does not stop the update.
                guarded("reading the theme", [&env] { env.setThemeModeQuietly(env.themeModePreference()); });
                guarded("updateSystemWindowTheme", [&env] { env.updateSystemWindowTheme(); });
            }
            // Needs no core, so the platform brightness is known even when the binding failed.
            env.setPlatformIsLight(platformIsLight());
        }
        // Finished even when the engine is gone, so that continuations still run; they test their
        // own pointer to the engine.
        promise->finish();
    });
    return promise->future();
}

// Searches the whole tree under the view, so it works once `runApp` has set its page. Returns null
// when the view is not a widget or holds no overlay yet.
OverlayLayer* overlayOf(engine::Engine& engine)
{
    auto* view = qobject_cast<QWidget*>(engine.view());
    return view ? view->findChild<OverlayLayer*>() : nullptr;
}

// Builds the page tree, hands it to the engine's view and hooks it up to the window, the theme and
// reload requests. Returns null, with nothing built, when the engine has no `EngineView`. A null
// `title` leaves the window title as it is; the connection manager and the install page rely on
// that.
QWidget* runApp(engine::Engine& engine, const QString& title, const QString& pageName, const QString& caption)
{
    auto* view = qobject_cast<engine::EngineView*>(engine.view());
    if (!view) {
        return nullptr;
    }
    ShellEnv& env = engine.registry().get<ShellEnv>();
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("AppRoot"));
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    // Only session windows pass an id to the wrapper: the main window, the connection manager and
    // an engine without a role get none.
    const std::optional<qint64> windowId =
        env.role() == DesktopType::main || !env.role() || env.role() == DesktopType::cm
            ? std::nullopt
            : std::optional<qint64>(engine.windowId());
    QPointer<ShellEnv> envPtr(&env);
    // The factory is kept for later rebuilds, so it captures its strings by value and translates
    // the caption anew at each build. If the environment is gone, the raw caption is used.
    auto* wrapper = new RefreshWrapper(
        [pageName, caption, envPtr]() -> QWidget* {
            return new PlaceholderPage(pageName, envPtr ? envPtr->translate(caption) : caption);
        },
        windowId, root);
    layout->addWidget(wrapper);
    // Comes before the overlay is created: Qt stacks later siblings on top, so the overlay ends up
    // above both the page and the key listener.
    listenForKeysInMainWindow(env, root);
    installInterWindowHandler(engine);
    BackInterceptorStack& backStack = engine.registry().get<BackInterceptorStack>();
    // A child of the root but not in its layout, so it can lie over the page instead of taking
    // space beside it.
    auto* overlay = new OverlayLayer(root, &backStack);
    if (FFI* global = &env.engine().registry().get<FFI>()) {
        global->dialogManager().setOverlayHost(overlay);
    }
    keepTextScale(root);
    view->setPage(root);
    if (QWidget* window = view->window()) {
        installBackKeyHandling(window, backStack);
        if (!title.isNull()) {
            window->setWindowTitle(title);
        }
        QPointer<QWidget> w(window);
        QPointer<OverlayLayer> layer(overlay);
        // Paints from the mode in force at the time of the call. It runs once right away for the
        // first look and again on each `themeModeChanged`.
        auto paint = [w, layer, envPtr] {
            if (w && envPtr) {
                const ThemeMode mode = envPtr->effectiveThemeMode();
                applyTheme(w, mode);
                if (layer) {
                    layer->setDark(mode == ThemeMode::dark);
                }
            }
        };
        paint();
        // The root is the context object here and for the reload signal below, so both connections
        // end with the page and cannot fire into a destroyed tree.
        QObject::connect(&env, &ShellEnv::themeModeChanged, root, [paint](ThemeMode) { paint(); });
        watchPlatformBrightness(root, [envPtr](bool light) {
            if (envPtr) {
                guarded("following the platform brightness", [&] { envPtr->platformBrightnessChanged(light); });
            }
        });
    }
    QPointer<engine::Engine> eng(&engine);
    QObject::connect(&env, &ShellEnv::reloadAllRequested, root, [eng] {
        if (eng) {
            reloadAllWindows(*eng);
        }
    });
    return root;
}

// Rebuilds the page inside the existing wrapper; the root, the overlay and the signal connections
// stay. Without a core only the system theme update is skipped.
void reloadCurrentWindow(engine::Engine& engine)
{
    auto* view = qobject_cast<QWidget*>(engine.view());
    RefreshWrapper* wrapper = view ? view->findChild<RefreshWrapper*>() : nullptr;
    if (!wrapper) {
        qDebug() << "reload current window failed, global BuildContext does not exist";
        return;
    }
    ShellEnv& env = engine.registry().get<ShellEnv>();
    if (bound(engine)) {
        guarded("updateSystemWindowTheme", [&env] { env.updateSystemWindowTheme(); });
    }
    wrapper->rebuild();
}

// This window is rebuilt directly; the others are reached by messages once the list of ids has
// come back. If that query fails, only this window has been reloaded.
void reloadAllWindows(engine::Engine& engine)
{
    reloadCurrentWindow(engine);
    QPointer<engine::Engine> eng(&engine);
    engine::MethodChannel(engine.messenger(), engine::channels::windowfleetWindow())
        .invokeMethod(QStringLiteral("getAllSubWindowIds"), {}, [eng](const engine::MethodReply& reply) {
            if (!eng || reply.kind != engine::MethodReply::Kind::Success) {
                return;
            }
            // One message goes out per id, with `targetWindowId` naming the receiver. The replies
            // are not waited for.
            for (const QVariant& id : reply.value.toList()) {
                engine::MethodChannel(eng->messenger(), engine::channels::windowfleetInterWindow())
                    .invokeMethod(QStringLiteral("rebuild"),
                                  QVariantMap{{QStringLiteral("targetWindowId"), id},
                                              {QStringLiteral("arguments"), QVariant()}});
            }
        });
}

// Runs as a chain: `initEnv`, the connect status, `afterStatus`, the account caches,
// `afterCaches`, the frame restore, the link check and at last `finish`, which shows or hides the
// window. Without a core the chain shortens: status, caches, restore and links are skipped and the
// window is simply shown.
void runMainApp(engine::Engine& engine)
{
    WindowOps ops(engine);
    if (!ops.hasPlugin()) {
        // An embedded view has no hidden-at-launch hook to honour: show it now.
        runApp(engine, kDefaultAppName, QStringLiteral("DesktopTabPage"), QStringLiteral("Home"));
        if (QWidget* w = ops.window()) {
            w->show();
        }
    }
    QPointer<engine::Engine> eng(&engine);
    initEnv(engine, QStringLiteral("main")).then([eng] {
        if (!eng) {
            return;
        }
        engine::Engine& e = *eng;
        ShellEnv& env = e.registry().get<ShellEnv>();
        // Set before the later steps, because `finish` registers the active window through this
        // pointer.
        env.setMultiWindow(&e.registry().get<PelloraMultiWindowManager>());
        const bool ok = bound(e);
        if (ok) {
            guarded("checkUpdate", [&env] { env.checkUpdate(); });
        }
        // A default-constructed future is not valid. The `isValid` test further down uses that to
        // go straight to `afterStatus` when there is no core to ask.
        QFuture<void> connectStatus = ok ? env.core().mainCheckConnectStatus() : QFuture<void>();
        auto afterCaches = [eng] {
            if (!eng) {
                return;
            }
            engine::Engine& e2 = *eng;
            ShellEnv& env2 = e2.registry().get<ShellEnv>();
            const bool ok2 = bound(e2);
            // The default stays in place when the call throws or gives an empty name, so the title
            // is never blank.
            QString appName = kDefaultAppName;
            if (ok2) {
                guarded("main_get_app_name_sync", [&] {
                    const QString name = env2.appName();
                    if (!name.isEmpty()) {
                        appName = name;
                    }
                });
            }
            WindowOps ops2(e2);
            // With the window plugin the page is first built here, when the real app name is
            // known. An embedded view normally has its page already, so that page is kept and only
            // given what may have been lacking at its early build: the overlay host, the key
            // listener and the title.
            if (ops2.hasPlugin() || !qobject_cast<engine::EngineView*>(e2.view()) ||
                !qobject_cast<QWidget*>(e2.view())->findChild<RefreshWrapper*>()) {
                runApp(e2, appName, QStringLiteral("DesktopTabPage"), QStringLiteral("Home"));
            } else if (FFI* global = &e2.registry().get<FFI>()) {
                global->dialogManager().setOverlayHost(overlayOf(e2));
                listenForKeysInMainWindow(env2, qobject_cast<QWidget*>(e2.view())->findChild<QWidget*>(
                                                    QStringLiteral("AppRoot")));
                if (QWidget* w = ops2.window()) {
                    w->setWindowTitle(appName);
                }
            }
            // The home page takes the links that arrive while the window runs.
            if (ok2) {
                env2.listenUniLinks();
            }
            bool onTop = false;
            if (ok2) {
                guarded("main-window-always-on-top", [&] {
                    onTop = env2.core().mainGetBuildinOption(QStringLiteral("main-window-always-on-top")) ==
                            QLatin1String("Y");
                });
            }
            QVariantMap options;
            options.insert(QStringLiteral("center"), false);
            if (onTop) {
                options.insert(QStringLiteral("alwaysOnTop"), true);
            }
            ops2.invoke(QStringLiteral("waitUntilReadyToShow"), options, [eng, appName, ok2](const QVariant&) {
                if (!eng) {
                    return;
                }
                // The last step on each path. `handled` means a link took over the launch, so the
                // main window is hidden instead of shown. Opacity, title and resizability are set
                // in both cases, which leaves a hidden window ready to be shown later.
                auto finish = [eng, appName, ok2](bool handled) {
                    if (!eng) {
                        return;
                    }
                    ShellEnv& env4 = eng->registry().get<ShellEnv>();
                    WindowOps ops4(*eng);
                    if (handled) {
                        ops4.invoke(QStringLiteral("hide"));
                    } else {
                        ops4.invoke(QStringLiteral("show"), {}, [](const QVariant&) {
                            if (qEnvironmentVariableIsSet("PELLORA_APP_ENTRY_MARKER")) {
                                // The start-up benchmark waits for this line.
                                std::printf("pellora: main window shown\n");
                                // Output to a pipe is normally buffered in blocks, so without the
                                // flush the line could sit in the buffer while the app keeps
                                // running.
                                std::fflush(stdout);
                            }
                        });
                        ops4.invoke(QStringLiteral("focus"));
                        if (env4.multiWindow()) {
                            env4.multiWindow()->registerActiveWindow(0);
                        }
                    }
                    // Stays false when the query throws or there is no core, which leaves the
                    // window resizable.
                    bool incomingOnly = false;
                    if (ok2) {
                        guarded("is_incoming_only", [&] { incomingOnly = env4.core().isIncomingOnly(); });
                    }
                    ops4.invoke(QStringLiteral("setOpacity"), {{QStringLiteral("opacity"), 1.0}});
                    ops4.invoke(QStringLiteral("setTitle"), {{QStringLiteral("title"), appName}});
                    ops4.invoke(QStringLiteral("setResizable"), {{QStringLiteral("isResizable"), !incomingOnly}});
                };
                // No core means no stored frame to restore and no links to handle, so the window
                // is shown right away.
                if (!ok2) {
                    finish(false);
                    return;
                }
                QPointer<engine::Engine> eng5 = eng;
                // The frame is restored before `finish` shows the window, so the user does not see
                // it jump. A failed restore is logged and the start-up goes on.
                restoreWindowPosition(*eng, WindowType::Main).then([eng5, finish](QFuture<bool> restored) {
                    guarded("restoring the main window's frame", [&] { restored.waitForFinished(); });
                    if (!eng5) {
                        return;
                    }
                    eng5->registry().get<ShellEnv>().initUniLinks().then([eng5, finish](QFuture<bool> f) {
                        bool byLink = false;
                        guarded("initUniLinks", [&] { byLink = f.result(); });
                        qDebug().noquote() << QStringLiteral("handled by uni links: ") +
                                                  (byLink ? QStringLiteral("true") : QStringLiteral("false"));
                        bool handled = byLink;
                        // The boot arguments are tried only when no uni link was handled, so one
                        // launch is not handled twice. If both decline, `handled` is false and the
                        // window is shown.
                        if (!byLink && eng5) {
                            ShellEnv& env5 = eng5->registry().get<ShellEnv>();
                            handled = env5.handleUriLink(env5.bootArgs());
                        }
                        finish(handled);
                    });
                });
            });
        };
        // The service model, the plugin calls and the user refresh run while
        // the window is built; only the two account caches are waited for.
        auto afterStatus = [eng, afterCaches] {
            if (!eng) {
                return;
            }
            engine::Engine& e2 = *eng;
            if (!bound(e2)) {
                afterCaches();
                return;
            }
            ShellEnv& env2 = e2.registry().get<ShellEnv>();
            if (FFI* global = &e2.registry().get<FFI>()) {
                // Started without waiting, so a slow or failing service does not hold back the
                // window.
                reportFailure("starting the service", global->serverModel().startService());
            }
            guarded("plugin calls", [&env2] {
                env2.core().pluginSyncUi(QStringLiteral("main"));
                env2.core().pluginListReload();
            });
            // The user refresh starts after the caches have loaded, or failed to load, and is not
            // waited for. `afterCaches` runs in either case, otherwise the window would never
            // appear.
            loadAddressBookAndGroupCaches(e2).then([eng, afterCaches](QFuture<void> f) {
                guarded("loading the account caches", [&f] { f.waitForFinished(); });
                if (eng) {
                    reportFailure("refreshing the signed-in user", eng->registry().get<UserModel>().refreshCurrentUser());
                }
                afterCaches();
            });
        };
        if (connectStatus.isValid()) {
            connectStatus.then([afterStatus](QFuture<void> f) {
                guarded("main_check_connect_status", [&f] { f.waitForFinished(); });
                afterStatus();
            });
        } else {
            afterStatus();
        }
    });
}

// Brings up a session window: names it, picks the page by kind, builds it and shows it once its
// frame has been restored or that step is not needed.
void runMultiWindow(engine::Engine& engine, const RoleDecision& decision)
{
    QPointer<engine::Engine> eng(&engine);
    // Copied because the continuation can run after the caller's reference has ended.
    const RoleDecision d = decision;
    initEnv(engine, d.appType, d.windowId).then([eng, d] {
        if (!eng) {
            return;
        }
        ShellEnv& env = eng->registry().get<ShellEnv>();
        QString appName = kDefaultAppName;
        if (bound(*eng)) {
            guarded("main_get_app_name_sync", [&] {
                const QString name = env.appName();
                if (!name.isEmpty()) {
                    appName = name;
                }
            });
        }
        const QString title = windowName(d.kind, appName);
        engine::MethodChannel fleet(eng->messenger(), engine::channels::windowfleetWindow());
        fleet.invokeMethod(QStringLiteral("setPreventClose"),
                           QVariantMap{{QStringLiteral("windowId"), d.windowId},
                                       {QStringLiteral("setPreventClose"), true}});
        fleet.invokeMethod(QStringLiteral("setMovable"),
                           QVariantMap{{QStringLiteral("windowId"), d.windowId}, {QStringLiteral("movable"), false}});
        QString page;
        const bool floatingWindows = d.kind == WindowType::RemoteDesktop || d.kind == WindowType::ViewCamera;
        if (floatingWindows) {
            // The chat window and the action bar of the screen start where they were left.
            eng->registry().get<DraggablePositions>().load();
        }
        switch (d.kind) {
        case WindowType::RemoteDesktop:
            page = QStringLiteral("DesktopRemoteScreen");
            break;
        case WindowType::FileTransfer:
            page = QStringLiteral("DesktopFileTransferScreen");
            break;
        case WindowType::ViewCamera:
            page = QStringLiteral("DesktopViewCameraScreen");
            break;
        case WindowType::PortForward:
            page = QStringLiteral("DesktopPortForwardScreen");
            break;
        case WindowType::Terminal:
            page = QStringLiteral("DesktopTerminalScreen");
            break;
        default:
            // Ends the whole process, not just this window, for a kind that has no page above. A
            // new session kind therefore needs a case in this switch.
            std::exit(0);
        }
        // The `id` from the request becomes the page caption; when it is missing the caption is
        // empty.
        runApp(*eng, title, page, d.argument.value(QStringLiteral("id")).toString());
        fleet.invokeMethod(QStringLiteral("setTitle"),
                           QVariantMap{{QStringLiteral("windowId"), d.windowId}, {QStringLiteral("title"), title}});
        // Shows the window whatever the restore answered: the bool is not read, and an exception
        // is only logged.
        auto show = [eng, d](QFuture<bool> restored) {
            guarded("restoring the window's frame", [&] { restored.waitForFinished(); });
            if (eng) {
                engine::MethodChannel(eng->messenger(), engine::channels::windowfleetWindow())
                    .invokeMethod(QStringLiteral("show"), d.windowId);
            }
        };
        // Picks one of three placements. Kinds without floating panels restore by kind and window
        // id; a request with `screen_rect` skips the restore and shows at once; the rest also
        // restore by peer and display.
        if (!floatingWindows) {
            restoreWindowPosition(*eng, d.kind, d.windowId).then(show);
        } else if (d.argument.contains(QStringLiteral("screen_rect"))) {
            // A window opened for a given screen is placed on that screen instead.
            show(QtFuture::makeReadyFuture(false));
        } else {
            const QVariant peer = d.argument.value(QStringLiteral("id"));
            const QVariant display = d.argument.value(QStringLiteral("display"));
            bool displayOk = false;
            // `displayOk` tells a real display 0 from a value that is no number. A display of 0 is
            // passed on as 0, while a missing one, or text such as "x", is passed as no display.
            const int displayIndex = display.toInt(&displayOk);
            restoreWindowPosition(*eng, d.kind, d.windowId,
                                  peer.isNull() ? std::nullopt : std::optional<QString>(peer.toString()),
                                  display.isNull() || !displayOk ? std::nullopt : std::optional<int>(displayIndex))
                .then(show);
        }
    });
}

// Has two modes. At start-up it waits for the window, shows it and marks it ready. Later calls do
// nothing to the window before that mark, so they cannot cut into a start-up still under way;
// after it they bring back a window that `hideCmWindow` made transparent.
void showCmWindow(engine::Engine& engine, bool isStartup, std::function<void()> done)
{
    WindowOps ops(engine);
        ShellEnv& env = engine.registry().get<ShellEnv>();
    QPointer<engine::Engine> eng(&engine);
    auto hideDock = [eng] {
        if (eng && bound(*eng)) {
            guarded("main_hide_dock", [&] { eng->registry().get<ShellEnv>().core().mainHideDock(); });
        }
    };
    if (isStartup) {
        ops.invoke(QStringLiteral("waitUntilReadyToShow"),
                   {{QStringLiteral("size"), sizeArg(kCmWidth, kCmHeight)}, {QStringLiteral("alwaysOnTop"), true}},
                   [eng, ops, hideDock, done](const QVariant&) {
                       hideDock();
                       // Worked out only now, in the reply, so that it uses the screen the window
                       // is on at this moment.
                       const QRect target = topRightOf(ops.window(), kCmWidth, kCmHeight);
                       invokeInOrder(ops,
                                     {{QStringLiteral("show"), {}},
                                      {QStringLiteral("focus"), {}},
                                      {QStringLiteral("setOpacity"), {{QStringLiteral("opacity"), 1.0}}},
                                      {QStringLiteral("setBounds"), boundsArg(target)}},
                                     [eng, done] {
                                         // The ready flag is set before `done` runs, so a show or
                                         // hide made from `done` already finds the window ready.
                                         if (eng) {
                                             CmState::setReady(*eng);
                                         }
                                         if (done) {
                                             done();
                                         }
                                     });
                   });
        return;
    }
    Q_UNUSED(env);
    if (!CmState::ready(engine)) {
        if (done) {
            done();
        }
        return;
    }
    ops.invoke(QStringLiteral("getOpacity"), {}, [eng, ops](const QVariant& opacity) {
        // Opacity doubles as the record of whether the window is shown: 1.0 after a show, 0.0
        // after a hide. A window already at 1.0 is left alone, so a repeated call neither takes
        // the focus nor moves it back to the corner. An invalid reply counts as unknown and the
        // steps run.
        if (!eng || (opacity.isValid() && opacity.toDouble() == 1.0)) {
            return;
        }
        const QRect target = topRightOf(ops.window(), kCmWidth, kCmHeight);
        invokeInOrder(ops,
                      {{QStringLiteral("setOpacity"), {{QStringLiteral("opacity"), 1.0}}},
                       {QStringLiteral("focus"), {}},
                       {QStringLiteral("restore"), {}},
                       {QStringLiteral("setBounds"), boundsArg(target)},
                       {QStringLiteral("show"), {}}},
                      {});
    });
}

// The counterpart of `showCmWindow`, with the same ready flag and the same use of opacity. At
// start-up the window goes from transparent to minimized and hidden without being shown in
// between.
void hideCmWindow(engine::Engine& engine, bool isStartup, std::function<void()> done)
{
    WindowOps ops(engine);
    QPointer<engine::Engine> eng(&engine);
    auto hideDock = [eng] {
        if (eng && bound(*eng)) {
            guarded("main_hide_dock", [&] { eng->registry().get<ShellEnv>().core().mainHideDock(); });
        }
    };
    if (isStartup) {
        // Sent before the wait, so the window is already transparent if it turns up on screen
        // before the minimize and hide steps.
        ops.invoke(QStringLiteral("setOpacity"), {{QStringLiteral("opacity"), 0.0}});
        ops.invoke(QStringLiteral("waitUntilReadyToShow"), {{QStringLiteral("size"), sizeArg(kCmWidth, kCmHeight)}},
                   [eng, ops, hideDock, done](const QVariant&) {
                       hideDock();
                       invokeInOrder(ops, {{QStringLiteral("minimize"), {}}, {QStringLiteral("hide"), {}}}, [eng, done] {
                           if (eng) {
                               CmState::setReady(*eng);
                           }
                           if (done) {
                               done();
                           }
                       });
                   });
        return;
    }
    if (!CmState::ready(engine)) {
        return;
    }
    ops.invoke(QStringLiteral("getOpacity"), {}, [ops, hideDock](const QVariant& opacity) {
        // Already hidden, so there is nothing to repeat. An invalid reply does not count as
        // hidden, and the steps run.
        if (opacity.isValid() && opacity.toDouble() == 0.0) {
            return;
        }
        // Opacity goes first and the rest waits for its callback, so the window has been made
        // transparent before it is minimized.
        invokeInOrder(ops, {{QStringLiteral("setOpacity"), {{QStringLiteral("opacity"), 0.0}}}}, [ops, hideDock] {
            hideDock();
            invokeInOrder(ops, {{QStringLiteral("minimize"), {}}, {QStringLiteral("hide"), {}}}, {});
        });
    });
}

// Builds the page first, then asks the core whether the window starts hidden, and passes the
// answer to `hideCmWindow` or `showCmWindow`.
void runConnectionManagerScreen(engine::Engine& engine)
{
    QPointer<engine::Engine> eng(&engine);
    initEnv(engine, QStringLiteral("cm")).then([eng] {
        if (!eng) {
            return;
        }
        runApp(*eng, QString(), QStringLiteral("DesktopServerPage"), QStringLiteral("Connection Manager"));
        // Stores the choice in the server model before it acts on the window. The closing steps
        // travel as `done`, so resizing is switched off only after the show or hide sequence has
        // ended.
        auto afterConfig = [eng](bool hidden) {
            if (!eng) {
                return;
            }
            if (FFI* global = &eng->registry().get<FFI>()) {
                global->serverModel().setHideCm(hidden);
            }
            auto then = [eng] {
                if (!eng) {
                    return;
                }
                WindowOps(*eng).invoke(QStringLiteral("setResizable"), {{QStringLiteral("isResizable"), false}});
                if (bound(*eng)) {
                    eng->registry().get<ShellEnv>().listenUniLinks(false);
                }
            };
            if (hidden) {
                hideCmWindow(*eng, true, then);
            } else {
                showCmWindow(*eng, true, then);
            }
        };
        // With no core there is no setting to read, and the window is shown.
        if (!bound(*eng)) {
            afterConfig(false);
            return;
        }
        eng->registry().get<ShellEnv>().core().cmGetConfig(QStringLiteral("hide_cm")).then([afterConfig](QFuture<QString> f) {
            QString answer;
            guarded("cm_get_config", [&] { answer = f.result(); });
            // Only the exact text "true" hides the window. A failed read leaves `answer` empty, so
            // the window is shown.
            afterConfig(answer == QLatin1String("true"));
        });
    });
}

// Waits for the window plugin's `ensureInitialized` before the environment is set up and the page
// built. The window then opens at 800 x 600, becomes opaque and is centred again as the last step.
void runInstallPage(engine::Engine& engine)
{
    QPointer<engine::Engine> eng(&engine);
    WindowOps(engine).invoke(QStringLiteral("ensureInitialized"), {}, [eng](const QVariant&) {
        if (!eng) {
            return;
        }
        initEnv(*eng, QStringLiteral("main")).then([eng] {
            if (!eng) {
                return;
            }
            runApp(*eng, QString(), QStringLiteral("InstallPage"), QStringLiteral("Install"));
            WindowOps ops(*eng);
            ops.invoke(QStringLiteral("waitUntilReadyToShow"),
                       {{QStringLiteral("size"), sizeArg(800, 600)}, {QStringLiteral("center"), true}},
                       [ops](const QVariant&) {
                           invokeInOrder(ops,
                                         {{QStringLiteral("show"), {}},
                                          {QStringLiteral("focus"), {}},
                                          {QStringLiteral("setOpacity"), {{QStringLiteral("opacity"), 1.0}}},
                                          {QStringLiteral("center"), {}}},
                                         {});
                       });
        });
    });
}

} // namespace app
