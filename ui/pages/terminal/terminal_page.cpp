#include "pages/terminal/terminal_page.h"

#include "widgets/dialog/overlay_layer.h"
#include "widgets/session/session_dialogs_view.h"
#include "widgets/dialog/show_loading.h"
#include "widgets/terminal/terminal_view.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/shell/translation.h"
#include "models/terminal/terminal_model.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/base/future_coroutine.h"

#include <QTimer>
#include <QVBoxLayout>

namespace app {

TerminalPage::TerminalPage(engine::Engine& engine, const SessionStart& start, int terminalId, QWidget* parent)
    : QWidget(parent), engine_(engine), id_(start.id),
      terminalId_(terminalId)
{
    setObjectName(QStringLiteral("TerminalPage"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    session_ = engine.registry().get<TerminalConnectionManager>().getConnection(id_, start);
    model_ = std::make_shared<TerminalModel>(session_.get(), terminalId_);
    qCDebug(lcSession).noquote() << QStringLiteral("[TerminalPage] Terminal model created for terminal %1")
                                        .arg(terminalId_);
    session_->registerTerminalModel(terminalId_, model_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    view_ = new TerminalView(model_->terminal(), this);
    column->addWidget(view_);

    overlay_ = new OverlayLayer(this, &engine.registry().get<BackInterceptorStack>());
    // A dialog over the view ("Connecting...", the password) takes the focus;
    // when the last one goes, the focus comes back to the view rather than to
    // whatever follows the dialog in the window's focus chain.
    overlay_->installEventFilter(this);
    // The peer's asks (password, consent) open over the page that shows the session.
    provideSessionDialogs(engine);
    if (!session_->dialogManager().overlayHost()) {
        session_->dialogManager().setOverlayHost(overlay_);
    }
    QTimer::singleShot(0, this, [this] { afterFirstFrame(); });
}

TerminalPage::~TerminalPage()
{
    // The view paints the model's emulator: it goes first.
    delete view_;
    view_ = nullptr;
    if (session_->dialogManager().overlayHost() == static_cast<OverlayHost*>(overlay_.data())) {
        session_->dialogManager().setOverlayHost(nullptr);
    }
    session_->unregisterTerminalModel(terminalId_);
    model_->dispose();
    // A window taking its registry down has no connections left to release.
    if (auto connections = engine_.registry().find<TerminalConnectionManager>()) {
        connections->releaseConnection(id_);
    }
}

void TerminalPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The tab in front carries the session's dialogs.
    session_->dialogManager().setOverlayHost(overlay_);
}

bool TerminalPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == overlay_ && event->type() == QEvent::Hide && view_ && isVisible()) {
        view_->setFocus(Qt::OtherFocusReason);
    }
    return QWidget::eventFilter(watched, event);
}

void TerminalPage::afterFirstFrame()
{
    if (auto tabs = engine_.registry().find<DesktopTabController>(); tabs && tabs->onSelected) {
        tabs->onSelected(id_);
    }
    TerminalConnectionManager& connections = engine_.registry().get<TerminalConnectionManager>();
    if (connections.hasConnection(id_) && connections.getTerminalCount(id_) > 1) {
        coro::onResult(this, model_->openTerminal(), [] {}, [](const QString& error) {
            qCDebug(lcSession).noquote() << QStringLiteral("[TerminalPage] Error opening terminal: ") + error;
        });
        return;
    }
    if (session_->refused()) {
        session_->showRefusal();
        return;
    }
    showLoading(&engine_, session_->dialogManager(),
                translate(engine_, QStringLiteral("Connecting...")),
                [self = QPointer<TerminalPage>(this)] {
                    if (self) {
                        emit self->closeRequested();
                    }
                });
}

} // namespace app
