/*
 * Opens session windows through the multi-window plugin and routes calls to a window picked by
 * kind. Requests leave as method channel messages, and the reply handlers finish the futures
 * later. A successful createWindow reply puts the new id into kinds_ and active_, the two tables
 * that call() searches for its target. Id 0 stands for the main window, which call() addresses
 * without a lookup.
 */
#include "utils/multi_window_manager.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QPromise>
#include <QScreen>

#include <stdexcept>

namespace app {

PelloraMultiWindowManager::PelloraMultiWindowManager(engine::Engine& engine) : engine_(engine) {}

// password and forceRelay are in each request, as JSON null when unset, while the other optional
// keys are left out when they have no value. The type travels as the enum's number, so renumbering
// WindowType changes what the receiver reads.
QJsonObject PelloraMultiWindowManager::requestJson(const SessionWindowRequest& r)
{
    QJsonObject o;
    o.insert(QStringLiteral("type"), static_cast<int>(r.kind));
    o.insert(QStringLiteral("id"), r.peerId);
    o.insert(QStringLiteral("password"), r.password ? QJsonValue(*r.password) : QJsonValue());
    o.insert(QStringLiteral("forceRelay"), r.forceRelay ? QJsonValue(*r.forceRelay) : QJsonValue());
    if (r.switchUuid) {
        o.insert(QStringLiteral("switch_uuid"), *r.switchUuid);
    }
    if (r.kind == WindowType::PortForward) {
        o.insert(QStringLiteral("isRDP"), r.isRDP);
    }
    if (r.isSharedPassword) {
        o.insert(QStringLiteral("isSharedPassword"), *r.isSharedPassword);
    }
    if (r.connToken) {
        o.insert(QStringLiteral("connToken"), *r.connToken);
    }
    return o;
}

QFuture<void> PelloraMultiWindowManager::openSession(const SessionWindowRequest& request)
{
    // QPromise can't be copied, so a shared pointer keeps it alive in the reply handler after this
    // method has returned.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QString text = QString::fromUtf8(QJsonDocument(requestJson(request)).toJson(QJsonDocument::Compact));
    const WindowType kind = request.kind;
    // The manager may be gone when the reply comes; the bookkeeping is then skipped and the future
    // still finishes.
    QPointer<PelloraMultiWindowManager> self(this);
    engine::MethodChannel(engine_.messenger(), engine::channels::windowfleetWindow())
        .invokeMethod(QStringLiteral("createWindow"), text, [self, promise, kind](const engine::MethodReply& reply) {
            if (reply.kind != engine::MethodReply::Kind::Success) {
                promise->setException(std::make_exception_ptr(
                    std::runtime_error(("createWindow failed: " + reply.message).toStdString())));
                promise->finish();
                return;
            }
            const qint64 id = reply.value.toLongLong();
            if (self) {
                // The kind is stored before the window is announced as active, so a slot on
                // activeWindowsChanged can already reach it with call().
                self->kinds_.insert(id, kind);
                self->registerActiveWindow(id);
                // A new window: 1280 + 20 x id by 720 + 20 x id, centred.
                const int w = static_cast<int>(1280 + 20 * id);
                const int h = static_cast<int>(720 + 20 * id);
                // Window 1 is 1300 by 740. On an available area of 1920 by 1040 at the origin,
                // whose QRect centre is (959, 519), it lands at left 309, top 149.
                QRect screen(0, 0, w, h);
                if (QScreen* s = QGuiApplication::primaryScreen()) {
                    screen = s->availableGeometry();
                }
                engine::MethodChannel(self->engine_.messenger(), engine::channels::windowfleetWindow())
                    .invokeMethod(QStringLiteral("setFrame"),
                                  QVariantMap{{QStringLiteral("windowId"), id},
                                              {QStringLiteral("left"), screen.center().x() - w / 2},
                                              {QStringLiteral("top"), screen.center().y() - h / 2},
                                              {QStringLiteral("width"), w},
                                              {QStringLiteral("height"), h}});
            }
            // The reply to setFrame isn't awaited, so the future can finish before the window has
            // its frame.
            promise->finish();
        });
    return promise->future();
}

QFuture<QVariant> PelloraMultiWindowManager::call(int windowKind, const QString& method, const QVariant& arguments)
{
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    std::optional<qint64> target;
    if (windowKind == static_cast<int>(WindowType::Main)) {
        target = 0;
    } else {
        // The first window of the kind is a fallback, and an active one replaces it and ends the
        // search. If 3 and 5 share a kind and only 5 is active, 5 is chosen in either hash order.
        for (auto it = kinds_.cbegin(); it != kinds_.cend(); ++it) {
            if (static_cast<int>(it.value()) == windowKind && (!target || active_.contains(it.key()))) {
                target = it.key();
                if (active_.contains(it.key())) {
                    break;
                }
            }
        }
    }
    // Without a window of this kind the result is null at once. A failed reply below gives null
    // too, so callers can't tell the two apart.
    if (!target) {
        promise->addResult(QVariant());
        promise->finish();
        return promise->future();
    }
    engine::MethodChannel(engine_.messenger(), engine::channels::windowfleetInterWindow())
        .invokeMethod(method,
                      QVariantMap{{QStringLiteral("targetWindowId"), *target}, {QStringLiteral("arguments"), arguments}},
                      [promise](const engine::MethodReply& reply) {
                          promise->addResult(reply.kind == engine::MethodReply::Kind::Success ? reply.value
                                                                                               : QVariant());
                          promise->finish();
                      });
    return promise->future();
}

void PelloraMultiWindowManager::windowOnTop(std::optional<qint64> windowId)
{
    if (!windowId) {
        engine::MethodChannel wm(engine_.messenger(), engine::channels::windowManager());
        wm.invokeMethod(QStringLiteral("restore"));
        wm.invokeMethod(QStringLiteral("show"));
        wm.invokeMethod(QStringLiteral("focus"));
        registerActiveWindow(0);
        return;
    }
    engine::MethodChannel fleet(engine_.messenger(), engine::channels::windowfleetWindow());
    fleet.invokeMethod(QStringLiteral("focus"), *windowId);
    fleet.invokeMethod(QStringLiteral("show"), *windowId);
}

void PelloraMultiWindowManager::registerActiveWindow(qint64 windowId)
{
    // The signal goes out only when the set changes, so registering a window twice notifies
    // listeners once.
    if (!active_.contains(windowId)) {
        active_.insert(windowId);
        emit activeWindowsChanged();
    }
}

void PelloraMultiWindowManager::unregisterActiveWindow(qint64 windowId)
{
    if (active_.remove(windowId)) {
        emit activeWindowsChanged();
    }
}

} // namespace app
