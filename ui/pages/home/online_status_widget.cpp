/*
 * Drives the status line from two sources: the ServiceStopped flag, whose changes call rebuild()
 * directly, and a timer that runs poll() once a second. poll() asks the core for its status and
 * hands the pending answer to follow(), which stores it in the shared StateGlobal and then asks
 * about the public server. Whatever changed ends in rebuild(), which has statusLineLook() turn the
 * gathered state into one look_ and applies that to the labels. paintEvent() reads the same look_
 * for the dot, so text, links and colour stay in step.
 */
#include "pages/home/online_status_widget.h"

#include "models/platform/core_access.h"
#include "widgets/base/common.h"
#include "widgets/base/branding.h"
#include "widgets/base/link_label.h"
#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/platform/platform_ffi.h"
#include "models/base/future_coroutine.h"
#include "models/shell/service_control.h"
#include "models/shell/translation.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace app {
namespace {

// Uses the same 14 pixels as the status label, so that links and status read as one line.
LinkLabel* linkLabel(QWidget* parent, const QString& objectName)
{
    auto* label = new LinkLabel(parent);
    label->setObjectName(objectName);
    QFont f = label->font();
    f.setPixelSize(14);
    label->setFont(f);
    return label;
}

} // namespace

QString OnlineStatusWidget::pricingPageUrl()
{
    return QStringLiteral("https://pellora.org/pricing");
}

OnlineStatusWidget::OnlineStatusWidget(engine::Engine& engine, std::function<void()> onStatusChanged, QWidget* parent)
    : QWidget(parent), engine_(engine), onStatusChanged_(std::move(onStatusChanged))
{
    setObjectName(QStringLiteral("OnlineStatusWidget"));
    // The flag is optional: when the registry has none, stopped_ stays null and rebuild() takes
    // the service as not stopped.
    if (auto flag = engine_.registry().find<ServiceStopped>()) {
        stopped_ = flag.get();
        connect(flag.get(), &ObservableBool::changed, this, &OnlineStatusWidget::rebuild);
    }
    // Without a binding the core is not asked at all: incomingOnly_ stays false and the timer
    // below is never started.
    const bool live = engine_.registry().get<PlatformFFI>().hasBinding();
    try {
        incomingOnly_ = live && coreOf(engine_).isIncomingOnly();
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << QStringLiteral("is_incoming_only failed: ") + QString::fromUtf8(e.what());
    }
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("status"));
    QFont f = text_->font();
    f.setPixelSize(14);
    text_->setFont(f);
    start_ = linkLabel(this, QStringLiteral("startService"));
    tip_ = linkLabel(this, QStringLiteral("ownServerTip"));
    connect(start_, &LinkLabel::linkActivated, this, [this] {
        QFuture<void> started = engine_.registry().get<ServiceControl>().startService(true);
        coro::onResult(this, std::move(started), [] {}, [](const QString& failure) {
            qCWarning(lcShell).noquote() << QStringLiteral("starting the service failed: ") + failure;
        });
    });
    // Nothing happens when no browser takes the address.
    connect(tip_, &LinkLabel::linkActivated, this, [] { openInBrowser(pricingPageUrl()); });
    if (incomingOnly_) {
        // Two lines: dot and status 226 wide, the link under them.
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(36, 0, 8, 0);
        grid->setHorizontalSpacing(0);
        grid->setVerticalSpacing(2);
        // The left margin of 36 holds the dot (14 + 8 + 14), which leaves 190 of the 226 for the
        // text.
        text_->setFixedWidth(226 - 36);
        grid->addWidget(text_, 0, 0);
        auto* second = new QHBoxLayout;
        // The negative margin of -14 undoes part of the grid's 36, so the link starts at x = 22,
        // right where the dot ends.
        second->setContentsMargins(22 - 36, 0, 0, 0);
        second->addWidget(start_);
        second->addStretch(1);
        grid->addLayout(second, 1, 0);
        tip_->hide();
        setMinimumHeight(26);
    } else {
        setFixedHeight(42);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(36, 0, 8, 0);
        row->setSpacing(0);
        row->addWidget(text_);
        start_->setContentsMargins(14, 0, 0, 0);
        row->addWidget(start_);
        row->addWidget(tip_);
        row->addStretch(1);
    }
    // Gives the line its first text before any answer has come. It also runs onStatusChanged_
    // before the constructor returns, so that callback must not count on already having the new
    // widget's pointer.
    rebuild();
    if (live) {
        timer_ = periodicImmediate(this, std::chrono::seconds(1), [this] { poll(); });
    }
}

// Catches only a call that throws at once; a failure carried by the future surfaces at the
// co_await in follow().
void OnlineStatusWidget::poll()
{
    QFuture<QString> status;
    try {
        status = coreOf(engine_).mainGetConnectStatus();
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << QStringLiteral("main_get_connect_status failed: ") + QString::fromUtf8(e.what());
        return;
    }
    follow(status);
}

// One tick's status, then whether the public server is in use. A failed or
// unreadable answer loses only this tick.
QFuture<void> OnlineStatusWidget::follow(QFuture<QString> status)
{
    QString text;
    try {
        text = co_await status;
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << QStringLiteral("main_get_connect_status failed: ") + coro::errorText(e);
        co_return;
    }
    QString why;
    const auto parsed = parseConnectStatus(text, &why);
    if (!parsed) {
        // Only this tick is lost; the next one asks again.
        qCDebug(lcShell).noquote() << QStringLiteral("connection status '") + text + QStringLiteral("' ignored: ") + why;
        co_return;
    }
    auto& state = engine_.registry().get<StateGlobal>();
    // Has to be compared before the next line overwrites the old status.
    const bool statusChanged = state.svcStatus != parsed->status;
    state.svcStatus = parsed->status;
    // An answer without a count leaves the last known one in place.
    if (parsed->videoConnCount) {
        state.videoConnCount = *parsed->videoConnCount;
    }
    // If the call throws, this stays an empty future, and the isValid() test below ends the tick
    // after a changed status has still been shown.
    QFuture<bool> isPublic;
    try {
        isPublic = coreOf(engine_).mainIsUsingPublicServer();
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << QStringLiteral("main_is_using_public_server failed: ") + coro::errorText(e);
    }
    // A new status is shown without waiting for the second answer, so one tick can rebuild twice.
    if (statusChanged) {
        rebuild();
    }
    if (!isPublic.isValid()) {
        co_return;
    }
    bool publicServer = publicServer_;
    try {
        publicServer = co_await isPublic;
    } catch (const std::exception&) {
        co_return;
    }
    if (publicServer != publicServer_) {
        publicServer_ = publicServer;
        rebuild();
    }
}

// The callback runs before look_ is worked out again, so look() still gives the previous look
// there; lookChanged comes once everything is up to date.
void OnlineStatusWidget::rebuild()
{
    if (onStatusChanged_) {
        onStatusChanged_();
    }
    look_ = statusLineLook(stopped_ && stopped_->value(), engine_.registry().get<StateGlobal>().svcStatus,
                           publicServer_, incomingOnly_);
    text_->setText(translate(engine_, look_.text));
    start_->setLink(QStringLiteral("start"), translate(engine_, QStringLiteral("Start service")));
    start_->setVisible(look_.startServiceLink);
    tip_->setLink(QStringLiteral("tip"), translate(engine_, QStringLiteral("setup_server_tip")), QStringLiteral(", "));
    tip_->setVisible(look_.ownServerTip);
    // The dot is painted by this widget and not by a label, so a change of colour alone would
    // otherwise not be drawn.
    update();
    emit lookChanged();
}

void OnlineStatusWidget::paintEvent(QPaintEvent*)
{
    // The dot: 8 x 8, 14 of space on each side, centred on the status text.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(look_.dotColor));
    // Following the label's geometry keeps the dot on the status line in both layouts. A label at
    // y 0 with height 42 has its centre at 20, so the dot spans 16 to 24.
    const int cy = text_->geometry().center().y();
    p.drawEllipse(QRectF(14, cy - 4, 8, 8));
}

} // namespace app
