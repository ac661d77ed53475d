#pragma once

#include <QFuture>
#include <QObject>

#include <functional>

namespace engine {
class Engine;
}

namespace app {

class AppOptions;

// Starting and stopping the local service: the "stop-service" option the
// service obeys, stored once an installed application has the super-user
// permission. One per engine, in its registry.
class ServiceControl : public QObject {
    Q_OBJECT
public:
    explicit ServiceControl(engine::Engine& engine);
    ~ServiceControl() override;

    // Completes when the "stop-service" store has, and fails when it fails.
    QFuture<void> startService(bool start);
    // Asks for the permission, then brings the window back to the front.
    QFuture<bool> callMainCheckSuperUserPermission();
    // Whether the application is installed; the core's answer unless replaced.
    void setInstalledCheck(std::function<bool()> check) { installedCheck_ = std::move(check); }

private:
    engine::Engine& engine_;
    AppOptions& options_;
    std::function<bool()> installedCheck_;
};

} // namespace app
