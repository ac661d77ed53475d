#pragma once

#include "models/home/online_status.h"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;

namespace engine {
class Engine;
}

namespace app {

class LinkLabel;
class ServiceStopped;

// The line that says whether the service runs and reaches the server: a
// dot, the status, "Start service" while the service is stopped and, on the
// public server, a link to setting up one's own. It polls the core each
// second and keeps the window's service status and video connection count.
class OnlineStatusWidget : public QWidget {
    Q_OBJECT
public:
    // `onStatusChanged` runs each time the status text is built again.
    explicit OnlineStatusWidget(engine::Engine& engine, std::function<void()> onStatusChanged = {},
                                QWidget* parent = nullptr);

    const StatusLineLook& look() const { return look_; }
    QLabel* statusLabel() const { return text_; }
    LinkLabel* startServiceLink() const { return start_; }
    LinkLabel* ownServerTip() const { return tip_; }
    // Where the own-server tip leads.
    static QString pricingPageUrl();

signals:
    void lookChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void poll();
    QFuture<void> follow(QFuture<QString> status);
    void rebuild();

    engine::Engine& engine_;
    std::function<void()> onStatusChanged_;
    QPointer<ServiceStopped> stopped_;
    bool publicServer_ = true;
    bool incomingOnly_ = false;
    StatusLineLook look_;
    QLabel* text_ = nullptr;
    LinkLabel* start_ = nullptr;
    LinkLabel* tip_ = nullptr;
    QTimer* timer_ = nullptr;
};

} // namespace app
