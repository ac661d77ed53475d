#pragma once

#include "bridge/bridge_stream.h"
#include "bridge/pellora_wire.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace bridge {
class PelloraImpl;
}
namespace engine {
class Engine;
}

namespace app {

// The one object through which a window engine talks to the core: it owns
// the engine's typed API, runs the global event stream and dispatches its
// events by name, and lends out the core's frame buffers. One per engine, in
// its registry.
class PlatformFFI : public QObject {
    Q_OBJECT
public:
    // An asynchronous handler of a global event (the event's map).
    using EventHandler = std::function<QFuture<void>(const QVariantMap&)>;
    using FrameFunction = const uint8_t* (*)(const char*, int32_t);

    explicit PlatformFFI(engine::Engine& engine);
    ~PlatformFFI() override;

    // The symbol lookup used by init; the process image unless replaced.
    void setSymbolLookup(bridge::SymbolLookup lookup) { lookup_ = std::move(lookup); }
    // Device facts; read from the platform unless given (tests give them).
    void setDeviceInfo(QString computerName, QString systemGuid);

    // Start-up, once per engine. A remote-desktop window passes its window id,
    // which the core gets as "remote,<id>". Failures are printed, never thrown.
    QFuture<void> init(const QString& appType, int windowId = 0);

    bool isMain() const { return appType_ == QLatin1String("main"); }
    const QString& appType() const { return appType_; }
    const QString& documentsDirectory() const { return documentsDirectory_; }
    const QString& homeDirectory() const { return homeDirectory_; }

    // The engine's binding to the core; throws std::logic_error before a
    // successful init.
    bridge::PelloraImpl& core();
    bool hasBinding() const { return static_cast<bool>(core_); }

    bool registerEventHandler(const QString& name, const QString& key, EventHandler handler, bool replace = false);
    void unregisterEventHandler(const QString& name, const QString& key);
    // Runs every handler of the event's name in registration order, each
    // awaited; true when at least one ran. A failing handler fails the future.
    QFuture<bool> tryHandle(const QVariantMap& event);
    QFuture<void> setEventCallback(EventHandler callback);

    quint64 getRgbaSize(const QUuid& sessionId, int display);
    // A view of the display's current frame that aliases the core's buffer;
    // valid until nextRgba for that session and display.
    std::optional<std::span<const uint8_t>> getRgba(const QUuid& sessionId, int display, quint64 length);
    void nextRgba(const QUuid& sessionId, int display);
    void registerPixelbufferTexture(const QUuid& sessionId, int display, quint64 texture);
    void registerGpuTexture(const QUuid& sessionId, int display, quint64 texture);
    QString translate(const QString& name, const QString& locale);
    QFuture<bool> invokeMethod();

signals:
    // The binding is up and the core has run its start-up steps.
    void started();

private:
    void startGlobalEventStream(int windowId);
    void dispatchGlobalEvent(const QString& text);
    QFuture<void> handleGlobalEvent(QVariantMap event);
    QFuture<bool> runHandlers(std::vector<EventHandler> handlers, QVariantMap event);
    QFuture<void> runStartSteps(std::vector<std::function<QFuture<void>()>> steps);
    void printStartFailure(const std::exception_ptr& error);

    engine::Engine& engine_;
    bridge::SymbolLookup lookup_;
    std::optional<std::pair<QString, QString>> deviceInfo_;
    QString documentsDirectory_;
    QString homeDirectory_;
    QString appType_;
    std::unique_ptr<bridge::PelloraImpl> core_;
    std::map<QString, std::vector<std::pair<QString, EventHandler>>> handlers_;
    EventHandler fallback_;
    FrameFunction frameFunction_ = nullptr;
    bridge::StreamSubscription globalEvents_;
    bool started_ = false;
};

// Whether this window's engine reaches a loaded core.
bool coreBound(engine::Engine& engine);

} // namespace app
