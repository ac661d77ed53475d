#pragma once

#include "consts/consts.h"
#include "models/shell/multi_window_requests.h"

#include <QJsonObject>
#include <QObject>
#include <QSet>

namespace engine {
class Engine;
}

namespace app {

// The registry of session windows by kind. So far it creates a new window
// for every request and tracks active windows; re-using windows, tabs and
// "active_session" checks come with the tab windows.
class PelloraMultiWindowManager : public QObject, public MultiWindowRequests {
    Q_OBJECT
public:
    explicit PelloraMultiWindowManager(engine::Engine& engine);

    QFuture<void> openSession(const SessionWindowRequest& request) override;
    QFuture<QVariant> call(int windowKind, const QString& method, const QVariant& arguments) override;
    void windowOnTop(std::optional<qint64> windowId) override;
    void registerActiveWindow(qint64 windowId) override;
    void unregisterActiveWindow(qint64 windowId);
    const QSet<qint64>& activeWindows() const { return active_; }

    // The request JSON of a new-session window.
    static QJsonObject requestJson(const SessionWindowRequest& request);

signals:
    void activeWindowsChanged();

private:
    engine::Engine& engine_;
    QSet<qint64> active_;
    QHash<qint64, WindowType> kinds_;
};

} // namespace app
