#pragma once

#include "models/shell/consts.h"
#include "models/shell/multi_window_requests.h"
#include "models/shell/window_calls.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace engine {
class Engine;
}

namespace bridge {
class PelloraImpl;
}

namespace app {

class DesktopMultiWindow;

// The registry of session windows and the one way to reach them. Every
// window has its own; only the main window's ever holds windows, and a
// session window uses its own only to reach the main window (Main is always
// window 0).
//
// It keeps the ids of the session windows of each kind in creation order,
// the active windows (shown and in use; 0 is the main window) and the hidden
// ones kept for re-use, and runs its listeners after every change of those.
// A session goes into a window of its kind: as a tab of the window there is,
// into a hidden window shown again, or into a new window. Everything runs on
// the window's loop; an operation's steps interleave with others' at every
// wait, and the walks over a kind's windows work on the list as it was when
// they began.
class PelloraMultiWindowManager : public QObject, public MultiWindowRequests {
    Q_OBJECT
public:
    using ActiveWindowListener = std::function<QFuture<void>()>;

    explicit PelloraMultiWindowManager(engine::Engine& engine);
    ~PelloraMultiWindowManager() override;

    // Opens a session: a window of its kind answers "active_session" true
    // when it shows the peer already; otherwise the session goes where the
    // kind's rules say.
    QFuture<void> openSession(const SessionWindowRequest& request) override;
    // Sends a method to the first active window of a kind (the first window
    // of the kind when none is active); an empty answer when the kind has no
    // window, null when the window ignores the method.
    QFuture<QVariant> call(WindowType type, const QString& methodName, const QVariant& arguments) override;
    QFuture<QVariant> callWindow(qint64 windowId, const QString& methodName, const QVariant& arguments) override;
    QFuture<void> windowOnTop(std::optional<qint64> windowId) override;
    QFuture<bool> isMinimized(qint64 windowId) override;
    QFuture<void> registerActiveWindow(qint64 windowId) override;
    QFuture<void> unregisterActiveWindow(qint64 windowId);
    void registerActiveWindowListener(ActiveWindowListener listener);
    // The main window's listener of the active windows: once none is active,
    // it closes every session window (saving its frame), closes the main
    // window and asks the host shell to end the process, at once and every
    // 30 ms after. It does so once.
    QFuture<void> onActiveWindowChanged();

    // A session of the request's window kind, sent under the kind's
    // new-session call; the answer of the window that took it is empty.
    QFuture<QVariant> newSession(WindowType type, SessionWindowRequest request);
    // A terminal opens a new window unless a terminal window shows the peer already.
    QFuture<void> newTerminal(SessionWindowRequest request);
    QFuture<void> closeAllSubWindows() override;
    QFuture<void> closeThisWindow() override;
    // A tab of window `windowId` moves to a hidden window of its kind or a new one.
    QFuture<void> moveTabToNewWindow(qint64 windowId, QString peerId, QString sessionId, WindowType type);
    // One display (-1: all) of a peer shown in `windowId` opens in a window of
    // its own, unless a window of the kind already shows it.
    QFuture<void> openMonitorSession(qint64 windowId, QString peerId, int display, int displayCount,
                                     std::optional<QRectF> screenRect, int windowTypeNumber);
    // The coordinates texts of the active remote-desktop windows other than `windowId`.
    QFuture<QStringList> getOtherRemoteWindowCoords(qint64 windowId);
    // In a session window: the same, asked of the main window for this window.
    QFuture<QList<QJsonObject>> getOtherRemoteWindowCoordsFromMain();

    QList<qint64> findWindowsByType(WindowType type) const;
    void clearWindowType(WindowType type);
    const QList<qint64>& activeWindows() const { return active_; }
    // Set once the last window went and the application is ending itself;
    // the main window's close from then on is no request of the user's.
    bool isEnding() const { return ending_; }
    const QList<qint64>& inactiveWindows() const { return inactive_; }

    // This window's id and kind; none in the first window of a process.
    std::optional<qint64> currentWindowId() const;
    std::optional<WindowType> currentWindowType() const;

    // Titles: the kind's title ("Remote Desktop - " + application name, the
    // name alone for the main and terminal windows), by default this window's.
    QString getWindowName(std::optional<WindowType> overrideType = std::nullopt);
    QString getWindowNameWithId(const QString& peerId, std::optional<WindowType> overrideType = std::nullopt);

    // The window request of a new session, keys in order, nulls kept.
    static QString requestText(WindowType type, const SessionWindowRequest& request);

private:
    QFuture<void> openedSession(SessionWindowRequest request);
    QFuture<QVariant> openInWindow(bool openInTabs, WindowType type, QString remoteId, QString requestText,
                                   std::optional<QRectF> screenRect = std::nullopt);
    QFuture<qint64> newSessionWindow(WindowType type, QString remoteId, QString requestText, bool withScreenRect);
    // Whether any of the windows answers the call true; one that fails counts as no.
    template <class Call> QFuture<bool> anyWindowAnswersTrue(QList<qint64> windowIds, typename Call::Arg argument);
    QFuture<void> closeWindows(WindowType type);
    QFuture<void> runListeners();
    QList<qint64>* listOf(WindowType type);
    DesktopMultiWindow& channel() const;
    bridge::PelloraImpl& core() const;

    engine::Engine& engine_;
    // Insertion order matters to the walks: first hidden window, first active one.
    QList<qint64> inactive_;
    QList<qint64> active_;
    std::vector<ActiveWindowListener> listeners_;
    std::map<WindowType, QList<qint64>> windows_;
    bool ending_ = false;
};

namespace calls {

// Sends a call of the contract through the manager, which owns the wait.
template <class Call>
QFuture<typename Call::Reply> callWindow(PelloraMultiWindowManager& windows, WindowTarget to,
                                         typename Call::Arg argument = {})
{
    return callWindow<Call>(static_cast<QObject&>(windows), static_cast<MultiWindowRequests&>(windows), to,
                            std::move(argument));
}

} // namespace calls

// A peer's label in tabs and titles: the alias, else the ID, with "@" and the
// stored host name unless the label holds it already (case ignored).
QString getDesktopTabLabel(bridge::PelloraImpl& core, const QString& peerId, const QString& alias);

} // namespace app
