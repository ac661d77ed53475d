/*
 * Runs named window operations either as messages to the window-manager plugin or, where the
 * engine has none, directly on the top-level widget that holds its view. Both routes take the same
 * method names and argument maps and answer through the same callback, so callers need not know
 * which one is in use. A sequence is built on that callback: the answer to one call starts the
 * next, and the list is shared by the pending callbacks until the last has run.
 */
#include "services/windows/window_ops.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/method_channel.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace app {

// The plugin is looked up once, so an object and its copies keep to one route for their whole
// life.
WindowOps::WindowOps(engine::Engine& engine)
    : engine_(engine), hasPlugin_(engine.hasPlugin(QStringLiteral("WindowManagerPlugin")))
{
}

// Null when the engine has no view or its view is no widget; callers must check.
QWidget* WindowOps::window() const
{
    auto* view = qobject_cast<QWidget*>(engine_.view());
    return view ? view->window() : nullptr;
}

void WindowOps::invoke(const QString& method, const QVariantMap& args, std::function<void(const QVariant&)> done)
{
    if (hasPlugin_) {
        engine::MethodChannel(engine_.messenger(), engine::channels::windowManager())
            .invokeMethod(method, args, [done](const engine::MethodReply& reply) {
                if (done) {
                    done(reply.value);
                }
            });
        return;
    }
    // Without a window, or with a method not named below, nothing is applied and the callback
    // still gets an invalid value, so a sequence does not stall.
    QPointer<QWidget> w(window());
    QVariant answer;
    if (w) {
        const auto flag = [&args](const char* key) { return args.value(QString::fromLatin1(key)).toBool(); };
        if (method == QLatin1String("waitUntilReadyToShow")) {
            const QVariantMap size = args.value(QStringLiteral("size")).toMap();
            if (!size.isEmpty()) {
                w->resize(size.value(QStringLiteral("width")).toInt(), size.value(QStringLiteral("height")).toInt());
            }
            if (args.contains(QStringLiteral("alwaysOnTop"))) {
                w->setWindowFlag(Qt::WindowStaysOnTopHint, flag("alwaysOnTop"));
            }
            if (flag("center") && w->screen()) {
                QRect frame = w->frameGeometry();
                // The outer frame is centred, title bar included, because move() places the
                // frame's corner. On a free area of 1920 x 1040 at the origin, a frame of 800 x
                // 600 goes to (560, 220).
                frame.moveCenter(w->screen()->availableGeometry().center());
                w->move(frame.topLeft());
            }
        } else if (method == QLatin1String("show") || method == QLatin1String("focus")) {
            w->show();
            w->raise();
        } else if (method == QLatin1String("hide")) {
            w->hide();
        } else if (method == QLatin1String("minimize")) {
            // Adding the flag keeps a maximized state beneath it, which restore then brings back
            // by clearing this flag alone.
            w->setWindowState(w->windowState() | Qt::WindowMinimized);
        } else if (method == QLatin1String("restore")) {
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        } else if (method == QLatin1String("setTitle")) {
            w->setWindowTitle(args.value(QStringLiteral("title")).toString());
        } else if (method == QLatin1String("setOpacity")) {
            w->setWindowOpacity(args.value(QStringLiteral("opacity"), 1.0).toDouble());
        } else if (method == QLatin1String("getOpacity")) {
            answer = w->windowOpacity();
        } else if (method == QLatin1String("setResizable")) {
            if (flag("isResizable")) {
                w->setMinimumSize(0, 0);
                // A fixed size sets both the minimum and the maximum, so both limits must be
                // lifted to make the window resizable again.
                w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            } else {
                w->setFixedSize(w->size());
            }
        } else if (method == QLatin1String("setBounds")) {
            // Position and size may come alone, as the window-manager plugin takes them.
            QRect r = w->geometry();
            if (args.contains(QStringLiteral("x")) && args.contains(QStringLiteral("y"))) {
                r.moveTopLeft(QPoint(qRound(args.value(QStringLiteral("x")).toDouble()),
                                     qRound(args.value(QStringLiteral("y")).toDouble())));
            }
            const QSize size(qRound(args.value(QStringLiteral("width")).toDouble()),
                             qRound(args.value(QStringLiteral("height")).toDouble()));
            // A missing width or height reads as 0, so the size changes only when both are given
            // and positive.
            if (size.width() > 0 && size.height() > 0) {
                r.setSize(size);
            }
            w->setGeometry(r);
        } else if (method == QLatin1String("maximize")) {
            w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
        } else if (method == QLatin1String("center") && w->screen()) {
            QRect frame = w->frameGeometry();
            frame.moveCenter(w->screen()->availableGeometry().center());
            w->move(frame.topLeft());
        } else if (method == QLatin1String("getBounds")) {
            const QRect g = w->geometry();
            answer = QVariantMap{{QStringLiteral("x"), g.x()},
                                 {QStringLiteral("y"), g.y()},
                                 {QStringLiteral("width"), g.width()},
                                 {QStringLiteral("height"), g.height()}};
        }
    }
    if (done) {
        // Deferred so that the callback runs after invoke() has returned, as a plugin reply would.
        // With the engine as context, it is dropped if the engine goes first.
        QTimer::singleShot(0, &engine_, [done, answer] { done(answer); });
    }
}

namespace {

void runFrom(WindowOps ops, std::shared_ptr<std::vector<std::pair<QString, QVariantMap>>> queue, size_t i,
             std::function<void()> done)
{
    // An empty list arrives here at once, so its callback runs before invokeInOrder() returns.
    if (i >= queue->size()) {
        if (done) {
            done();
        }
        return;
    }
    const auto& [method, args] = (*queue)[i];
    ops.invoke(method, args, [ops, queue, i, done](const QVariant&) { runFrom(ops, queue, i + 1, done); });
}

} // namespace

void invokeInOrder(WindowOps ops, std::vector<std::pair<QString, QVariantMap>> calls, std::function<void()> done)
{
    runFrom(ops, std::make_shared<std::vector<std::pair<QString, QVariantMap>>>(std::move(calls)), 0,
            std::move(done));
}

} // namespace app
