#pragma once

#include "models/shell/consts.h"
#include "pages/session/tab_page_common.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/window_calls.h"

#include <QFuture>
#include <QObject>
#include <QVariant>
#include <QVariantMap>

class QWidget;

namespace engine {
class Engine;
}

namespace app {

// What tells a file-transfer window from a port-forward window.
struct ToolTabsKind {
    DesktopTabType tabType;
    WindowType windowType;
    // The method that adds a tab.
    QString newTabMethod;
    // Starts every log line of the window's calls.
    QString logPrefix;
    QString selectedIcon;
    QString unselectedIcon;
    // File transfer: a repeated peer selects its tab and the window's id
    // ends each log line. Port forward: a repeated peer is only logged, a
    // tab's close button removes it by index, requests carry "isRDP" and
    // closing several tabs asks nothing.
    bool fileTransfer = true;
};
ToolTabsKind fileTransferTabs();
ToolTabsKind portForwardTabs();

// The tabs of a file-transfer or port-forward window, one per peer, each
// page owning its session: the tab controller (in the window's registry),
// the window's answers to other windows and the close rules. It lives in the
// window's registry, so a rebuild of the window's widgets keeps every tab.
class ToolTabsState : public SessionWindowAnswers {
    Q_OBJECT
public:
    ToolTabsState(engine::Engine& engine, ToolTabsKind kind, const QVariantMap& params);
    ~ToolTabsState() override;

    DesktopTabController& tabs() const override { return *tabs_; }
    qint64 windowId() const { return windowId_; }

    QWidget* buildBody();
    QFuture<bool> handleWindowCloseButton();
    // The window's answer to a call of another window; a malformed argument
    // fails the call and adds no tab.
    QFuture<QVariant> handleCall(QString method, QVariant arguments, qint64 fromWindowId);

    // The answers of calls::ToolWindowCalls besides those every session
    // window shares.
    using SessionWindowAnswers::answer;
    void answer(calls::NewSession, calls::SessionRequest request, qint64 fromWindowId);

private:
    void addTab(const QVariantMap& request);
    void onRemoveId();

    engine::Engine& engine_;
    ToolTabsKind kind_;
    qint64 windowId_ = 0;
    DesktopTabController* tabs_ = nullptr;
};

QWidget* buildToolTabsScreen(engine::Engine& engine, const ToolTabsKind& kind, const QVariantMap& params);

} // namespace app
