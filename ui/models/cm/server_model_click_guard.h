#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <functional>

namespace engine {
class Engine;
}

namespace app {

class Scheduler;

// Whether a click on the connection-manager window was the local user's:
// the core's latest click that came through remote control (`coreClickMs`)
// lies more than 120 ms before the local click.
bool clickWasLocal(qint64 localClickMs, double coreClickMs);

// Keeps the remote side from operating the connection-manager window by
// remote control: every button's action runs through `check`. With the local
// option "allow-remote-cm-modification" on, actions run at once.
class CmClickGuard : public QObject {
    Q_OBJECT
public:
    explicit CmClickGuard(engine::Engine& engine, QObject* parent = nullptr);

    // The wall clock in milliseconds and the delay's timers; a test sets its own.
    void setClock(std::function<qint64()> wallMs) { wallMs_ = std::move(wallMs); }
    void setScheduler(Scheduler* scheduler);

    bool allowRemoteModification() const;
    void check(int connId, std::function<void()> action);

private:
    // Tells the core of the click, gives a remote click time to arrive, and
    // runs `action` when the last click was the local one.
    QFuture<void> checkLater(int connId, qint64 localClickMs, std::function<void()> action);

    QPointer<engine::Engine> engine_;
    std::function<qint64()> wallMs_;
    Scheduler* scheduler_;
};

} // namespace app
