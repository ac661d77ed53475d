#pragma once

#include "pages/session/tab_page_common.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/window_calls.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>

class QKeyEvent;
class QWidget;

namespace engine {
class Engine;
}

namespace app {

// The tabs of a terminal window: one per terminal, several per peer, keyed
// "<peer>_<terminal id>", the ids handed out from one counter. It answers
// other windows, re-opens the terminals a peer kept, and takes the window's
// tab shortcuts before the page does. It lives in the window's registry.
class TerminalTabsState : public SessionWindowAnswers {
    Q_OBJECT
public:
    TerminalTabsState(engine::Engine& engine, const QVariantMap& params);
    ~TerminalTabsState() override;

    DesktopTabController& tabs() const override { return *tabs_; }
    int nextTerminalId() const { return nextTerminalId_; }

    QWidget* buildBody();
    QFuture<bool> handleWindowCloseButton();
    // A malformed "new_terminal" or "active_session" fails the call and adds
    // no tab.
    QFuture<QVariant> handleCall(QString method, QVariant arguments, qint64 fromWindowId);

    // The answers of calls::TerminalWindowCalls besides those every session
    // window shares.
    using SessionWindowAnswers::answer;
    void answer(calls::NewSession, calls::SessionRequest request, qint64 fromWindowId);
    void answer(calls::RestoreTerminalSessions, calls::KeptTerminals kept, qint64 fromWindowId);
    // Whether the selected tab shows the peer (the window comes forward then).
    bool answer(calls::ActiveSession, calls::PeerId peer, qint64 fromWindowId);
    // A further terminal of the peer, or of the selected tab's peer; an
    // explicit id moves the counter past it.
    void addNewTerminal(const QString& peerId, std::optional<int> terminalId = std::nullopt);
    void addNewTerminalForCurrentPeer(std::optional<int> terminalId = std::nullopt);
    // Re-opens the terminals of a {"persistent_sessions": [...]} text, lowest
    // id first, one every 300 ms.
    QFuture<void> restoreSessions(QString json);
    QFuture<void> restoreSessions(calls::KeptTerminals kept);
    // Whether the window's shortcut consumed the key.
    bool handleKey(const QKeyEvent& event);
    QWidget* tabMenu(const QString& peerId, std::function<void()> close);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addTerminalTab(QVariantMap request, int terminalId);
    // Closes the tab's remote terminal, then the tab.
    void closeTerminalTab(const QString& key);

    engine::Engine& engine_;
    qint64 windowId_ = 0;
    DesktopTabController* tabs_ = nullptr;
    int nextTerminalId_ = 1;
    // What each tab was opened with, for the peer's further terminals.
    std::map<QString, QVariantMap> requests_;
    QPointer<QWidget> body_;
};

QWidget* buildTerminalTabsScreen(engine::Engine& engine, const QVariantMap& params);

} // namespace app
