#pragma once

#include "models/shell/consts.h"
#include "pages/session/tab_page_common.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/window_calls.h"

#include <QFuture>
#include <QObject>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

class QWidget;

namespace engine {
class Engine;
}

namespace app {

class SessionPage;

// What tells a camera window from a remote-desktop window; everything
// else of the two is the same.
struct RemoteTabsKind {
    DesktopTabType tabType;
    WindowType windowType;
    // The method that adds a tab.
    QString newTabMethod;
    // Starts every log line of the window's calls.
    QString logPrefix;
    // The kind's name in "move_tab_to_new_window".
    QString kindName;
    bool camera = false;
};
RemoteTabsKind remoteDesktopTabs();
RemoteTabsKind viewCameraTabs();

// The tabs of a remote-desktop or camera window, one per peer, each with
// its running session: the tab controller (in the window's registry), the
// window's answers to other windows, the close rules, the tab's connection
// icon and right-click menu, and handing a tab with its session to another
// window. It lives in the window's registry, so a rebuild of the window's
// widgets keeps every tab and session.
class RemoteTabsState : public SessionWindowAnswers {
    Q_OBJECT
public:
    RemoteTabsState(engine::Engine& engine, RemoteTabsKind kind, const QVariantMap& params);
    ~RemoteTabsState() override;

    DesktopTabController& tabs() const override { return *tabs_; }
    const RemoteTabsKind& kind() const { return kind_; }
    qint64 windowId() const { return windowId_; }

    // The window's body: tab bar, add button and the tabs' pages.
    QWidget* buildBody();
    // Whether the window may close; the tabs are gone when it answers true.
    QFuture<bool> handleWindowCloseButton();
    // The window's answer to a call of another window; a malformed argument
    // fails the call and changes nothing.
    QFuture<QVariant> handleCall(QString method, QVariant arguments, qint64 fromWindowId);

    // The answers of calls::RemoteWindowCalls. Those that change the tabs
    // update the window's remote count after, as does a call of no list;
    // the questions about a session answer at once and leave it alone.
    bool answer(calls::ActiveSession, calls::PeerId peer, qint64 fromWindowId);
    bool answer(calls::ActiveDisplaySession, calls::PeerDisplay asked, qint64 fromWindowId);
    QStringList answer(calls::GetRemoteList, calls::None, qint64 fromWindowId);
    QList<calls::TabSession> answer(calls::GetSessionIdList, calls::None, qint64 fromWindowId);
    void answer(calls::NewSession, calls::SessionRequest request, qint64 fromWindowId);
    void answer(calls::Rebuild, calls::None, qint64 fromWindowId);
    void answer(calls::OnDestroy, calls::None, qint64 fromWindowId);
    std::optional<QString> answer(calls::GetCachedSessionData, calls::CachedSessionAsk asked, qint64 fromWindowId);
    void answer(calls::SetFullscreen, calls::Fullscreen fullscreen, qint64 fromWindowId);
    QFuture<std::optional<QString>> answer(calls::OwnWindowCoords, calls::EmptyText, qint64 fromWindowId);
    QFuture<QVariant> unknown(const QString& method, qint64 fromWindowId);
    // The right-click menu of a tab; `close` closes the pop-up.
    QWidget* tabMenu(const QString& key, std::function<void()> close);
    SessionPage* pageOf(const QString& key) const;

private:
    void addTab(const QVariantMap& request);
    void onSelected(const QString& key);
    void onRemoveId(const QString& key);
    void updateRemoteCount();
    QFuture<void> frameForNewTab(QString peerId, int tabsBefore, std::optional<int> display,
                                 std::optional<QRectF> screenRect);
    QFuture<void> loopCloseWindow();
    // The tab's cached session data; the tab closes, its session going on,
    // when `close` is set. None when there is no such tab.
    std::optional<QString> cachedSessionData(const QString& peer, bool close);
    QWidget* buildTab(const QString& key, QWidget* icon, QWidget* label);

    engine::Engine& engine_;
    RemoteTabsKind kind_;
    qint64 windowId_ = 0;
    DesktopTabController* tabs_ = nullptr;
};

// A connection icon's tooltip: the connection's text, then the word and the
// fingerprint ("N/A" when empty) on lines of their own; a long fingerprint
// breaks at its 40th character, the blank between its eighth and ninth group.
QString connectionTooltip(const QString& connectionText, const QString& fingerprintWord, const QString& fingerprint);

// The window's root page: the tabs of the window's kind on a bordered page.
// The state is made with the first build and kept for later ones.
QWidget* buildRemoteTabsScreen(engine::Engine& engine, const RemoteTabsKind& kind, const QVariantMap& params);

} // namespace app
