/*
 * Opens further top-level windows, each with its own engine, and routes commands and messages
 * between them over two method channels. createWindow numbers a window, records it with its
 * watcher in windows_ and attaches the same two handlers to its engine, so a further window can
 * drive the others too. Window commands look up the target widget in windows_; inter-window calls
 * are forwarded to the target's engine, where id 0 means the main one. An entry leaves windows_
 * when its window is destroyed, so look a window up again for every call.
 */
#include "engine/plugins/windowfleet.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/engine_window.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/plugin_support.h"
#include "engine/window_watcher.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <vector>

namespace engine {
namespace {

// Takes either a map with a windowId key or a bare number: {windowId: 3} and 3 both give 3. A map
// without the key, or a bare value that does not convert, gives -1.
qint64 windowIdOf(const QVariant& arguments)
{
    if (arguments.typeId() == QMetaType::QVariantMap) {
        return arguments.toMap().value(QStringLiteral("windowId"), -1).toLongLong();
    }
    bool ok = false;
    const qint64 id = arguments.toLongLong(&ok);
    return ok ? id : -1;
}

} // namespace

WindowFleet* WindowFleet::registerWith(PluginRegistrar* registrar)
{
    // The registrar becomes the QObject parent and deletes the fleet, so callers must not delete
    // the returned pointer.
    auto* fleet = new WindowFleet(registrar->engine(), registrar);
    fleet->attach(registrar->engine());
    return fleet;
}

WindowFleet::WindowFleet(Engine& mainEngine, QObject* parent) : QObject(parent), main_(mainEngine) {}

WindowFleet::~WindowFleet()
{
    // Deleting a window fires its destroyed handler, which erases from windows_. Working from a
    // copy, with the map already empty, keeps that out of the loop. The QPointer turns null if one
    // deletion takes another window with it.
    std::vector<QPointer<EngineWindow>> left;
    for (const auto& [id, entry] : windows_) {
        left.push_back(entry.window);
    }
    windows_.clear();
    for (const QPointer<EngineWindow>& window : left) {
        delete window.data();
    }
}

void WindowFleet::attach(Engine& engine)
{
    // The handlers may be called after the fleet is destroyed; the guarded pointer lets them
    // answer with an error instead of touching a dead object.
    QPointer<WindowFleet> self(this);
    MethodChannel(engine.platformMessenger(), channels::windowfleetWindow())
        .setMethodCallHandler([self](const MethodCall& call, const MethodResult& result) {
            if (!self) {
                result.error(QStringLiteral("fleet_gone"), QStringLiteral("the first window has closed"));
                return;
            }
            self->windowCall(call, result);
        });
    QPointer<Engine> caller(&engine);
    MethodChannel(engine.platformMessenger(), channels::windowfleetInterWindow())
        .setMethodCallHandler([self, caller](const MethodCall& call, const MethodResult& result) {
            if (!self || !caller) {
                result.error(QStringLiteral("fleet_gone"), QStringLiteral("the first window has closed"));
                return;
            }
            self->interWindowCall(*caller, call, result);
        });
}

Engine* WindowFleet::engineOf(qint64 id) const
{
    if (id == 0) {
        return &main_;
    }
    EngineWindow* window = windowOf(id);
    return window ? &window->engine() : nullptr;
}

// Gives null both for an unknown id and for an entry whose window is already gone, so callers need
// one check.
EngineWindow* WindowFleet::windowOf(qint64 id) const
{
    const auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.window.data();
}

bool WindowFleet::preventsClose(qint64 id) const
{
    const auto it = windows_.find(id);
    return it != windows_.end() && it->second.watcher && it->second.watcher->preventClose();
}

QList<qint64> WindowFleet::subWindowIds() const
{
    QList<qint64> ids;
    for (const auto& [id, entry] : windows_) {
        if (entry.window) {
            ids.append(id);
        }
    }
    return ids;
}

qint64 WindowFleet::createWindow(const QString& request)
{
    const qint64 id = nextId_++;
    // The new engine shares the main entry and differs by its arguments: id 1 with the request {}
    // starts with multi_window, 1, {}.
    auto engine = std::make_unique<Engine>(
        main_.entry(), QStringList{QStringLiteral("multi_window"), QString::number(id), request});
    engine->setWindowId(id);
    auto* window = new EngineWindow(std::move(engine));
    // An accepted close deletes the widget, and the destroyed signal connected below then removes
    // its map entry. A vetoed close leaves both in place.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(800, 600);
    Entry entry;
    entry.window = window;
    QPointer<WindowFleet> self(this);
    entry.watcher = new WindowWatcher(
        window,
        [self, id](const QString& name) {
            if (self) {
                self->sendWindowEvent(id, name);
            }
        },
        window);
    windows_[id] = entry;
    // With the fleet as context object the connection ends with the fleet, so the handler cannot
    // reach a dead map.
    connect(window, &QObject::destroyed, this, [this, id] { windows_.erase(id); });

    attach(window->engine());
    // Runs before the entry does, so whatever the hook sets up on the engine is ready when the
    // entry starts.
    if (onWindowCreated_) {
        onWindowCreated_(window->engine());
    }
    // The caller learns the id before the new window's entry runs.
    QPointer<EngineWindow> started(window);
    QMetaObject::invokeMethod(
        window,
        [started] {
            if (started) {
                started->engine().run();
            }
        },
        Qt::QueuedConnection);
    return id;
}

void WindowFleet::sendWindowEvent(qint64 id, const QString& eventName)
{
    // The event goes to the window it happened in, with that window's own id as sender, in the
    // same envelope interWindowCall builds.
    Engine* engine = engineOf(id);
    if (!engine || id == 0) {
        return;
    }
    MethodChannel(engine->platformMessenger(), channels::windowfleetInterWindow())
        .invokeMethod(QStringLiteral("onEvent"),
                      QVariantMap{{QStringLiteral("fromWindowId"), id},
                                  {QStringLiteral("arguments"),
                                   QVariantMap{{QStringLiteral("eventName"), eventName}}}});
}

void WindowFleet::windowCall(const MethodCall& call, const MethodResult& result)
{
    const QString& m = call.method;
    if (m == QLatin1String("createWindow")) {
        result.success(createWindow(call.arguments.toString()));
        return;
    }
    if (m == QLatin1String("getAllSubWindowIds")) {
        QVariantList ids;
        for (qint64 id : subWindowIds()) {
            ids.append(id);
        }
        result.success(ids);
        return;
    }

    const qint64 id = windowIdOf(call.arguments);
    const QVariantMap args = call.arguments.toMap();
    EngineWindow* w = windowOf(id);
    static const QStringList known = {
        QStringLiteral("show"), QStringLiteral("hide"), QStringLiteral("close"),
        QStringLiteral("center"), QStringLiteral("focus"), QStringLiteral("maximize"),
        QStringLiteral("unmaximize"), QStringLiteral("minimize"), QStringLiteral("startDragging"),
        QStringLiteral("isMaximized"), QStringLiteral("isMinimized"), QStringLiteral("isHidden"),
        QStringLiteral("isFullScreen"), QStringLiteral("getFrame"), QStringLiteral("setFrame"),
        QStringLiteral("setTitle"), QStringLiteral("setFullscreen"), QStringLiteral("setMovable"),
        QStringLiteral("setPreventClose")};
    // Tested before the window lookup, so an unknown method answers notImplemented even with a bad
    // id. A new branch below needs its name in this list, or it is never reached.
    if (!known.contains(m)) {
        result.notImplemented();
        return;
    }
    if (!w) {
        result.error(QStringLiteral("window_not_found"), QStringLiteral("no window with id %1").arg(id));
        return;
    }
    WindowWatcher* watcher = windows_[id].watcher;

    if (m == QLatin1String("show")) {
        w->show();
        w->raise();
    } else if (m == QLatin1String("hide")) {
        w->hide();
    } else if (m == QLatin1String("close")) {
        // The close passes through the watcher, which may veto it; the caller gets success either
        // way.
        w->close();
    } else if (m == QLatin1String("center")) {
        if (QScreen* screen = w->screen()) {
            // Uses the frame with its decorations. An 800x600 frame on a 1920x1080 area at the
            // origin is centred on (959, 539), which puts its top left at (560, 240).
            QRect frame = w->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            w->move(frame.topLeft());
        }
    } else if (m == QLatin1String("focus")) {
        w->show();
        w->raise();
        w->activateWindow();
    } else if (m == QLatin1String("maximize")) {
        // Clearing the minimized bit brings an iconified window back as maximized; setting the
        // maximized bit alone would leave it iconified.
        w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    } else if (m == QLatin1String("unmaximize")) {
        w->setWindowState(w->windowState() & ~Qt::WindowMaximized);
    } else if (m == QLatin1String("minimize")) {
        w->setWindowState(w->windowState() | Qt::WindowMinimized);
    } else if (m == QLatin1String("startDragging")) {
        if (QWindow* handle = w->windowHandle()) {
            handle->startSystemMove();
        }
    } else if (m == QLatin1String("isMaximized")) {
        result.success(bool(w->windowState() & Qt::WindowMaximized));
        return;
    } else if (m == QLatin1String("isMinimized")) {
        result.success(bool(w->windowState() & Qt::WindowMinimized));
        return;
    } else if (m == QLatin1String("isHidden")) {
        // Qt counts a minimized window as visible, so it is not reported as hidden.
        result.success(!w->isVisible());
        return;
    } else if (m == QLatin1String("isFullScreen")) {
        result.success(bool(w->windowState() & Qt::WindowFullScreen));
        return;
    } else if (m == QLatin1String("getFrame")) {
        // geometry leaves out the decorations, as does setGeometry in setFrame, so a frame read
        // here can be written back without drifting.
        result.success(rectToMap(w->geometry()));
        return;
    } else if (m == QLatin1String("setFrame")) {
        // Missing keys read as 0, so a call without a width is refused below. A width of 0.4 also
        // rounds to 0 and is refused, while 0.5 becomes 1.
        const QRect frame(qRound(args.value(QStringLiteral("left")).toDouble()),
                          qRound(args.value(QStringLiteral("top")).toDouble()),
                          qRound(args.value(QStringLiteral("width")).toDouble()),
                          qRound(args.value(QStringLiteral("height")).toDouble()));
        if (frame.width() <= 0 || frame.height() <= 0) {
            result.error(QStringLiteral("bad_frame"), QStringLiteral("width and height must be positive"));
            return;
        }
        w->setGeometry(frame);
    } else if (m == QLatin1String("setTitle")) {
        w->setWindowTitle(args.value(QStringLiteral("title")).toString());
    } else if (m == QLatin1String("setFullscreen")) {
        const bool on = args.value(QStringLiteral("fullscreen")).toBool();
        // Only the full screen bit changes, so a window that was maximized before is maximized
        // again afterwards.
        w->setWindowState(on ? (w->windowState() | Qt::WindowFullScreen)
                             : (w->windowState() & ~Qt::WindowFullScreen));
    } else if (m == QLatin1String("setMovable")) {
        // The tabbed body moves the window itself (startDragging); nothing to change here.
    } else if (m == QLatin1String("setPreventClose")) {
        watcher->setPreventClose(args.value(QStringLiteral("setPreventClose")).toBool());
    }
    result.success();
}

void WindowFleet::interWindowCall(Engine& caller, const MethodCall& call, const MethodResult& result)
{
    const QVariantMap args = call.arguments.toMap();
    // Without this flag a missing or non-numeric target would read as 0 and reach the main window.
    bool ok = false;
    const qint64 target = args.value(QStringLiteral("targetWindowId")).toLongLong(&ok);
    Engine* engine = ok ? engineOf(target) : nullptr;
    if (!engine) {
        result.error(QStringLiteral("window_not_found"),
                     QStringLiteral("no window with id %1").arg(args.value(QStringLiteral("targetWindowId")).toString()));
        return;
    }
    // The method name passes through and the payload is wrapped: a call from window 2 to target 0
    // reaches the main engine with fromWindowId 2 and the caller's arguments. The reply arrives
    // later, so the callback keeps its own copy of result.
    MethodChannel(engine->platformMessenger(), channels::windowfleetInterWindow())
        .invokeMethod(call.method,
                      QVariantMap{{QStringLiteral("fromWindowId"), caller.windowId()},
                                  {QStringLiteral("arguments"), args.value(QStringLiteral("arguments"))}},
                      [result](const MethodReply& reply) {
                          // A window that set no handler answers null, as one that ignores the method.
                          if (reply.kind == MethodReply::Kind::NotImplemented) {
                              result.success();
                          } else {
                              result.reply(reply);
                          }
                      });
}

} // namespace engine
