/*
 * Runs the tabs of a tool window that holds either file transfers or port forwards; a
 * `ToolTabsKind` value carries the differences, so one state class serves both.
 * `buildToolTabsScreen` finds or creates that state in the registry and wraps a newly built tab
 * widget around it. The first tab comes from the window's parameters, later ones from `NewSession`
 * calls that pass through `handleCall` to `answer`, and both end in `addTab`.
 */
#include "pages/tools/tool_tab_page.h"

#include "models/shell/window_kind.h"
#include "pages/session/tab_page_common.h"
#include "widgets/tabs/tabbar_widget.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/base/future_coroutine.h"
#include "services/windows/multi_window_manager.h"

#include <QJsonObject>

namespace app {
ToolTabsKind fileTransferTabs()
{
    return ToolTabsKind{DesktopTabType::fileTransfer,
                        WindowType::FileTransfer,
                        kindOf(WindowType::FileTransfer)->newSessionMethod,
                        QStringLiteral("[FileTransfer]"),
                        QStringLiteral(":/assets/tab_file_copy.svg"),
                        QStringLiteral(":/assets/tab_file_copy_outline.svg"),
                        true};
}

ToolTabsKind portForwardTabs()
{
    return ToolTabsKind{DesktopTabType::portForward,
                        WindowType::PortForward,
                        kindOf(WindowType::PortForward)->newSessionMethod,
                        QStringLiteral("[Port Forward]"),
                        QStringLiteral(":/assets/tab_forward.svg"),
                        QStringLiteral(":/assets/tab_forward_outline.svg"),
                        false};
}

// The base class reads `kind.newTabMethod` before `kind` is moved into `kind_`, as bases are
// initialised first; the body must therefore use `kind_`. A missing or non-numeric "windowId"
// becomes 0.
ToolTabsState::ToolTabsState(engine::Engine& engine, ToolTabsKind kind, const QVariantMap& params)
    : SessionWindowAnswers(engine, kind.newTabMethod), engine_(engine), kind_(std::move(kind)), windowId_(params.value(QStringLiteral("windowId")).toLongLong())
{
    tabs_ = &registerTabController(engine, kind_.tabType);
    // Both callbacks are set before the first tab is added, so they are in place for whatever
    // adding it triggers.
    tabs_->onSelected = [this](const QString& key) { setWindowTitleForTab(engine_, windowId_, key); };
    tabs_->onRemoved = [this](int, const QString&) { onRemoveId(); };
    addTab(params);
    answerWindowCallsWith<ToolTabsState>(engine);
}

ToolTabsState::~ToolTabsState()
{
    // The callbacks capture `this` while the controller is held outside this object; clearing them
    // keeps a later tab event from reaching a destroyed state.
    tabs_->onSelected = nullptr;
    tabs_->onRemoved = nullptr;
}

void ToolTabsState::addTab(const QVariantMap& request)
{
    TabInfo tab;
    // The peer id serves as key and first label; a request without "id" gives an empty key.
    tab.key = request.value(QStringLiteral("id")).toString();
    tab.label = tab.key;
    tab.selectedIcon = kind_.selectedIcon;
    tab.unselectedIcon = kind_.unselectedIcon;
    // A port-forward tab's close button removes it by its place.
    addTabWithPage(engine_, *tabs_, std::move(tab), kind_.windowType, request, kind_.fileTransfer);
}

void ToolTabsState::onRemoveId()
{
    closeWindowWithoutTabs(engine_, *tabs_, windowId_);
}

QFuture<bool> ToolTabsState::handleWindowCloseButton()
{
    return closeTabsOnWindowClose(engine_, *tabs_, kind_.fileTransfer);
}

QFuture<QVariant> ToolTabsState::handleCall(QString method, QVariant arguments, qint64 fromWindowId)
{
    logWindowCall(kind_.logPrefix, method, arguments, fromWindowId,
                  kind_.fileTransfer ? std::optional<qint64>(windowId_) : std::nullopt);
    return calls::dispatch(*this, calls::ToolWindowCalls{}, method, arguments, fromWindowId);
}

void ToolTabsState::answer(calls::NewSession, calls::SessionRequest request, qint64)
{
    if (!kind_.fileTransfer) {
        // The result is dropped: the call stands here for its check of the field, ahead of raising
        // the window and adding a tab.
        requiredBool(request.fields, "isRDP");
    }
    engine_.registry().get<PelloraMultiWindowManager>().windowOnTop(windowId_);
    // With peer "42" already open as the first tab, `indexOf` gives 0 and a port-forward request
    // ends here, the window already raised. A file-transfer request goes on to `addTab` even then.
    if (!kind_.fileTransfer && tabs_->indexOf(request.peerId) >= 0) {
        qCDebug(lcWindows).noquote() << QStringLiteral("port forward ") + request.peerId + QStringLiteral(" exists");
        return;
    }
    addTab(request.fields.toVariantMap());
}

QWidget* ToolTabsState::buildBody()
{
    // The close callback belongs to a widget that may outlive the state; once the state is gone it
    // answers true at once.
    QPointer<ToolTabsState> self(this);
    return new DesktopTab(engine_, *tabs_, sessionTabOptions(engine_, [self] {
                              return self ? self->handleWindowCloseButton() : QtFuture::makeReadyFuture(true);
                          }));
}

QWidget* buildToolTabsScreen(engine::Engine& engine, const ToolTabsKind& kind, const QVariantMap& params)
{
    // On a rebuild the stored state is reused and `kind` and `params` are not read again, so the
    // first tab is not added twice.
    auto state = engine.registry().find<ToolTabsState>();
    if (!state) {
        state = std::make_shared<ToolTabsState>(engine, kind, params);
        engine.registry().put<ToolTabsState>(state);
    }
    return borderedPage(engine, state->buildBody());
}

} // namespace app
