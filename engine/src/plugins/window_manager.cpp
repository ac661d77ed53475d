/*
 * Lets the user interface control its top-level window through calls on the window manager
 * channel, and tells it of the window's events. serve() builds the method table, and op wraps each
 * entry: it looks up the current window, makes sure a watcher follows it, runs the body and
 * replies with what the body returns. The bodies therefore get a window that is never null. The
 * watcher's events go the other way, as onEvent calls with the event's name.
 */
#include "engine/plugins/window_manager.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/plugin_support.h"
#include "engine/window_watcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace engine {
namespace {

// Missing values count as 0, so a map without a size gives 0 by 0, which callers must test for.
// Fractions are rounded: 799.6 becomes 800.
QSize sizeOf(const QVariant& v)
{
    const QVariantMap m = v.toMap();
    return {qRound(m.value(QStringLiteral("width")).toDouble()),
            qRound(m.value(QStringLiteral("height")).toDouble())};
}

void centre(QWidget* w)
{
    // The frame's size includes the title bar, and move() places that same frame. With 1920 by
    // 1040 free pixels at the origin, an 800 by 600 frame lands at 560, 220.
    if (QScreen* screen = w->screen()) {
        QRect frame = w->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        w->move(frame.topLeft());
    }
}

// Lays out a window just shown at its first expose, before it paints. Its
// widgets post their layout requests while they become visible, and a window
// shown from a queued call gets its first expose before the loop delivers
// them: its first frame would be half laid out (a scroll bar the layout no
// longer needs) and painted over a moment later. Only the requests already
// posted are delivered; those they post in turn come with the loop, after
// what was queued before, as they would have.
class LayoutAtFirstExpose : public QObject {
public:
    // With the window as parent, this object goes away even if no expose ever comes.
    explicit LayoutAtFirstExpose(QWindow* window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // An expose event is also sent when a window stops being exposed, so isExposed() tells the
        // two apart.
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            // Removed before the requests are delivered, so that it acts once.
            watched->removeEventFilter(this);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // Deletion has to wait for the loop, since this object's own filter is still running.
            deleteLater();
        }
        // The window must still get the event, as it paints on it.
        return false;
    }
};

} // namespace

WindowManagerPlugin* WindowManagerPlugin::registerWith(PluginRegistrar* registrar)
{
    auto* plugin = new WindowManagerPlugin(*registrar);
    plugin->serve();
    return plugin;
}

WindowManagerPlugin::WindowManagerPlugin(PluginRegistrar& registrar) : QObject(&registrar), registrar_(registrar) {}

QWidget* WindowManagerPlugin::window() const
{
    return windowOf(registrar_);
}

WindowWatcher* WindowManagerPlugin::watcher()
{
    QWidget* w = window();
    if (!w) {
        return nullptr;
    }
    // The view can end up in another top-level window, so the watcher is replaced when its window
    // is no longer the current one. Asking again for the same window returns the same watcher.
    if (!watcher_ || watcher_->window() != w) {
        delete watcher_.data();
        // The callback holds a guarded pointer, which turns null when the registrar is destroyed;
        // events that come after that are dropped.
        QPointer<PluginRegistrar> registrar(&registrar_);
        watcher_ = new WindowWatcher(
            w,
            [registrar](const QString& name) {
                if (registrar) {
                    MethodChannel(registrar->messenger(), channels::windowManager())
                        .invokeMethod(QStringLiteral("onEvent"),
                                      QVariantMap{{QStringLiteral("eventName"), name}});
                }
            },
            this);
    }
    return watcher_;
}

void WindowManagerPlugin::serve()
{
    // Every operation needs the window; without one it is an error the caller sees.
    const auto op = [this](std::function<QVariant(QWidget*, const QVariantMap&)> body) {
        return [this, body](const QVariant& arguments, const MethodResult& result) {
            QWidget* w = window();
            if (!w) {
                result.error(QStringLiteral("no_window"), QStringLiteral("the engine has no window"));
                return;
            }
            // Runs before the body, so that the changes the body makes are already watched.
            watcher();
            result.success(body(w, arguments.toMap()));
        };
    };
    const auto flag = [](const QVariantMap& a, const char* key) {
        return a.value(QString::fromLatin1(key)).toBool();
    };

    MethodTable t;
    // The empty body is enough: op has started the watcher by the time it replies.
    t[QStringLiteral("ensureInitialized")] = op([](QWidget*, const QVariantMap&) { return QVariant(); });
    t[QStringLiteral("waitUntilReadyToShow")] = op([flag](QWidget* w, const QVariantMap& a) {
        // Settings missing from the call stay as they are. Centring comes last because it depends
        // on the new size.
        const QSize size = sizeOf(a.value(QStringLiteral("size")));
        if (size.isValid() && !size.isEmpty()) {
            w->resize(size);
        }
        if (a.contains(QStringLiteral("alwaysOnTop"))) {
            w->setWindowFlag(Qt::WindowStaysOnTopHint, flag(a, "alwaysOnTop"));
        }
        if (a.contains(QStringLiteral("title"))) {
            w->setWindowTitle(a.value(QStringLiteral("title")).toString());
        }
        if (flag(a, "center")) {
            centre(w);
        }
        return QVariant();
    });
    t[QStringLiteral("show")] = op([this](QWidget* w, const QVariantMap&) {
        hiddenAtLaunch_ = false;
        // Read before show(), which may create the handle or expose the window at once. A window
        // already on screen needs no early layout.
        const bool exposed = w->windowHandle() && w->windowHandle()->isExposed();
        w->show();
        if (!exposed && w->windowHandle()) {
            new LayoutAtFirstExpose(w->windowHandle());
        }
        w->raise();
        return QVariant();
    });
    t[QStringLiteral("hide")] = op([](QWidget* w, const QVariantMap&) {
        w->hide();
        return QVariant();
    });
    t[QStringLiteral("focus")] = op([](QWidget* w, const QVariantMap&) {
        w->raise();
        w->activateWindow();
        return QVariant();
    });
    t[QStringLiteral("close")] = op([](QWidget* w, const QVariantMap&) {
        w->close();
        return QVariant();
    });
    t[QStringLiteral("isVisible")] = op([](QWidget* w, const QVariantMap&) { return QVariant(w->isVisible()); });
    t[QStringLiteral("isFocused")] = op([](QWidget* w, const QVariantMap&) { return QVariant(w->isActiveWindow()); });
    t[QStringLiteral("minimize")] = op([](QWidget* w, const QVariantMap&) {
        // States are combined as flags, so a maximized window that is minimized keeps both, and
        // restore, which clears one flag, brings it back maximized.
        w->setWindowState(w->windowState() | Qt::WindowMinimized);
        return QVariant();
    });
    t[QStringLiteral("restore")] = op([](QWidget* w, const QVariantMap&) {
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        return QVariant();
    });
    t[QStringLiteral("isMinimized")] = op([](QWidget* w, const QVariantMap&) {
        return QVariant(bool(w->windowState() & Qt::WindowMinimized));
    });
    t[QStringLiteral("maximize")] = op([](QWidget* w, const QVariantMap&) {
        w->setWindowState(w->windowState() | Qt::WindowMaximized);
        return QVariant();
    });
    t[QStringLiteral("unmaximize")] = op([](QWidget* w, const QVariantMap&) {
        w->setWindowState(w->windowState() & ~Qt::WindowMaximized);
        return QVariant();
    });
    t[QStringLiteral("isMaximized")] = op([](QWidget* w, const QVariantMap&) {
        return QVariant(bool(w->windowState() & Qt::WindowMaximized));
    });
    t[QStringLiteral("isFullScreen")] = op([](QWidget* w, const QVariantMap&) {
        return QVariant(bool(w->windowState() & Qt::WindowFullScreen));
    });
    t[QStringLiteral("setFullScreen")] = op([flag](QWidget* w, const QVariantMap& a) {
        w->setWindowState(flag(a, "isFullScreen") ? (w->windowState() | Qt::WindowFullScreen)
                                                  : (w->windowState() & ~Qt::WindowFullScreen));
        return QVariant();
    });
    t[QStringLiteral("setPreventClose")] = op([this, flag](QWidget*, const QVariantMap& a) {
        // op has just found a window, so watcher() does not return null here.
        watcher()->setPreventClose(flag(a, "isPreventClose"));
        return QVariant();
    });
    t[QStringLiteral("isPreventClose")] = op([this](QWidget*, const QVariantMap&) {
        return QVariant(watcher()->preventClose());
    });
    t[QStringLiteral("setOpacity")] = op([](QWidget* w, const QVariantMap& a) {
        // A call without a value makes the window fully opaque.
        w->setWindowOpacity(a.value(QStringLiteral("opacity"), 1.0).toDouble());
        return QVariant();
    });
    t[QStringLiteral("getOpacity")] = op([](QWidget* w, const QVariantMap&) { return QVariant(w->windowOpacity()); });
    t[QStringLiteral("getBounds")] = op([](QWidget* w, const QVariantMap&) { return QVariant(rectToMap(w->geometry())); });
    t[QStringLiteral("setBounds")] = op([](QWidget* w, const QVariantMap& a) {
        QRect r = w->geometry();
        // A position needs both coordinates; with x alone the window stays where it is.
        if (a.contains(QStringLiteral("x")) && a.contains(QStringLiteral("y"))) {
            r.moveTopLeft(QPoint(qRound(a.value(QStringLiteral("x")).toDouble()),
                                 qRound(a.value(QStringLiteral("y")).toDouble())));
        }
        // Width and height sit beside x and y in the same map. A width of 800 without a height
        // gives 800 by 0, and the size is left alone.
        const QSize size = sizeOf(a);
        if (a.contains(QStringLiteral("width")) && size.width() > 0 && size.height() > 0) {
            r.setSize(size);
            // A window the user cannot resize still takes a size it is given.
            if (w->minimumSize() == w->maximumSize()) {
                w->setFixedSize(size);
            }
        }
        // Unlike centre(), this works on the area inside the frame, the same one getBounds
        // reports.
        w->setGeometry(r);
        return QVariant();
    });
    t[QStringLiteral("center")] = op([](QWidget* w, const QVariantMap&) {
        centre(w);
        return QVariant();
    });
    t[QStringLiteral("setResizable")] = op([flag](QWidget* w, const QVariantMap& a) {
        // Equal minimum and maximum sizes are what stops the user resizing, and setBounds
        // recognises a fixed window by them. The widest limits undo it.
        if (flag(a, "isResizable")) {
            w->setMinimumSize(0, 0);
            w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        } else {
            w->setFixedSize(w->size());
        }
        return QVariant();
    });
    t[QStringLiteral("setMovable")] = op([](QWidget*, const QVariantMap&) {
        // The user interface moves the window itself (startDragging).
        return QVariant();
    });
    t[QStringLiteral("startDragging")] = op([](QWidget* w, const QVariantMap&) {
        // The windowing system carries out the move from here; there is no handle until the native
        // window exists.
        if (QWindow* handle = w->windowHandle()) {
            handle->startSystemMove();
        }
        return QVariant();
    });
    t[QStringLiteral("startResizing")] = op([](QWidget* w, const QVariantMap& a) {
        static const QHash<QString, Qt::Edges> edges = {
            {QStringLiteral("top"), Qt::TopEdge},
            {QStringLiteral("bottom"), Qt::BottomEdge},
            {QStringLiteral("left"), Qt::LeftEdge},
            {QStringLiteral("right"), Qt::RightEdge},
            {QStringLiteral("topLeft"), Qt::TopEdge | Qt::LeftEdge},
            {QStringLiteral("topRight"), Qt::TopEdge | Qt::RightEdge},
            {QStringLiteral("bottomLeft"), Qt::BottomEdge | Qt::LeftEdge},
            {QStringLiteral("bottomRight"), Qt::BottomEdge | Qt::RightEdge},
        };
        // An unknown or missing name finds no entry and gives no edges, so no resize starts.
        const Qt::Edges edge = edges.value(a.value(QStringLiteral("resizeEdge")).toString());
        if (QWindow* handle = w->windowHandle(); handle && edge) {
            handle->startSystemResize(edge);
        }
        return QVariant();
    });
    t[QStringLiteral("setTitle")] = op([](QWidget* w, const QVariantMap& a) {
        w->setWindowTitle(a.value(QStringLiteral("title")).toString());
        return QVariant();
    });
    t[QStringLiteral("setAlwaysOnTop")] = op([flag](QWidget* w, const QVariantMap& a) {
        // Qt hides a window when its flags change, so visibility is read first and a visible
        // window is shown again; a hidden one stays hidden.
        const bool visible = w->isVisible();
        w->setWindowFlag(Qt::WindowStaysOnTopHint, flag(a, "isAlwaysOnTop"));
        if (visible) {
            w->show();
        }
        return QVariant();
    });
    serveMethods(registrar_.messenger(), channels::windowManager(), std::move(t));
}

} // namespace engine
