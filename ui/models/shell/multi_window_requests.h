#pragma once

#include "models/shell/consts.h"

#include <QFuture>
#include <QString>
#include <QVariant>

#include <optional>

namespace app {

// A new-session request to the multi-window manager.
struct SessionWindowRequest {
    // A session window's kind.
    WindowType kind = WindowType::RemoteDesktop;
    QString peerId;
    std::optional<bool> forceRelay;
    std::optional<QString> password;
    std::optional<bool> isSharedPassword;
    std::optional<QString> switchUuid;
    std::optional<QString> connToken;
    bool isRDP = false;
    // Terminal only: run this terminal as administrator.
    bool terminalAdmin = false;

    bool operator==(const SessionWindowRequest&) const = default;
};

// What the shell asks of the multi-window manager; the window layer
// implements it.
class MultiWindowRequests {
public:
    virtual ~MultiWindowRequests() = default;
    virtual QFuture<void> openSession(const SessionWindowRequest& request) = 0;
    // Sends an inter-window method to the first active window of a kind
    // (Main: the main window); an empty answer when there is none.
    virtual QFuture<QVariant> call(WindowType type, const QString& method, const QVariant& arguments) = 0;
    // Sends an inter-window method to one window by its id; an empty answer
    // when there is no such window.
    virtual QFuture<QVariant> callWindow(qint64 windowId, const QString& method, const QVariant& arguments) = 0;
    // Brings a window to the front: the main window when no id is given.
    virtual QFuture<void> windowOnTop(std::optional<qint64> windowId) = 0;
    // Whether a window is minimised; false when the window cannot tell.
    virtual QFuture<bool> isMinimized(qint64 windowId)
    {
        Q_UNUSED(windowId);
        return QtFuture::makeReadyFuture(false);
    }
    // The window is shown and in use; completes once the manager's listeners ran.
    virtual QFuture<void> registerActiveWindow(qint64 windowId) = 0;
    // Closes every session window, saving its frame first.
    virtual QFuture<void> closeAllSubWindows() = 0;
    // Closes the window this manager belongs to, as its close button does.
    virtual QFuture<void> closeThisWindow() = 0;
};

} // namespace app
