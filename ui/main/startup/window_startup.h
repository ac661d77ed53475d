#pragma once

#include "main/window_kinds.h"
#include "models/base/future_coroutine.h"

#include <QFuture>
#include <QObject>

#include <functional>

namespace engine {
class Engine;
}

namespace app {

// One window's start-up: the steps of its kind, in order, one method each.
// It lives in the window's registry, so it goes with the window: every step
// that waits for a future names this object as the continuation's context and
// never runs once the window has gone. Replies of the window's channels come
// back on its engine's loop, which ends with the engine, so steps waiting for
// them need no guard either.
class WindowStartUp : public QObject {
    Q_OBJECT
public:
    WindowStartUp(engine::Engine& engine, RoleDecision decision);
    ~WindowStartUp() override;

    // Prepares the window, sets up the environment, then runs the kind's steps.
    void start();

protected:
    // What the window needs before the environment is set up; runs `ready`
    // after it. Nothing by default.
    virtual void prepareWindow(std::function<void()> ready);
    // The kind's first step once the environment is set up.
    virtual void environmentReady() = 0;
    // Runs `ready` once the window layer has initialised the window.
    void ensureWindowInitialized(std::function<void()> ready);

    engine::Engine& engine() const { return engine_; }
    const RoleDecision& decision() const { return decision_; }
    const WindowKind& kind() const { return *decision_.kind; }
    // Whether the core binding came up; a window starts even when it did not.
    bool bound() const;
    // The application's name as the core tells it, or the default.
    QString appName() const;

    // Runs `step` with the finished future, unless the window has gone by then.
    template <class T, class F>
    void after(QFuture<T> future, F step)
    {
        runAfter(std::move(future), std::move(step));
    }

    // Builds the window's page; see buildAppWindow.
    QWidget* buildPage(const QString& title);

private:
    // A future that has finished runs the step at once. One that finishes
    // later hands the step to the next turn of the loop: the code finishing
    // it may be a service of this window on its way out (a binding released
    // cancels the calls it served), and the step must not run inside that;
    // by the next turn a closing window has taken this object with it.
    template <class T, class F>
    QFuture<void> runAfter(QFuture<T> future, F step)
    {
        if (!future.isFinished()) {
            try {
                co_await future;
            } catch (...) {
                // The step reads how the future ended.
            }
            if (!future.isFinished()) {
                // Another wait took the future's one continuation: nothing to read.
                co_return;
            }
            co_await coro::delay(this, 0);
        }
        step(future);
    }

    // Starts the core binding as the window's app type and sets up the
    // shell's services on it.
    void setUpEnvironment();

    engine::Engine& engine_;
    RoleDecision decision_;
};

// Puts the shell's services in the window's registry, each after the ones it
// uses: PlatformFFI, WindowRole, AppOptions, Theme, Translation,
// ConnectRequests, ServiceControl.
void registerShellServices(engine::Engine& engine);

// What the first window is called before the core has told its name.
QString defaultAppName();

} // namespace app
