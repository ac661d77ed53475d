#include "pages/home/online_status_widget.h"

#include "widgets/base/common.h"
#include "services/theme/my_theme.h"
#include "widgets/base/branding.h"
#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/base/async_util.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/shell_env.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace app {
namespace {

QLabel* linkLabel(QWidget* parent, const QString& objectName)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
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
    ShellEnv& env = engine_.registry().get<ShellEnv>();
    if (auto flag = engine_.registry().find<ServiceStopped>()) {
        stopped_ = flag.get();
        connect(flag.get(), &ObservableBool::changed, this, &OnlineStatusWidget::rebuild);
    }
    const bool live = engine_.registry().get<PlatformFFI>().hasBinding();
    try {
        incomingOnly_ = live && env.core().isIncomingOnly();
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
    connect(start_, &QLabel::linkActivated, this, [this] {
        model_async::whenDone(this, engine_.registry().get<ShellEnv>().startService(true), [](QFuture<void> started) {
            const QString failure = model_async::failureOf(started);
            if (!failure.isEmpty()) {
                qCWarning(lcShell).noquote() << QStringLiteral("starting the service failed: ") + failure;
            }
        });
    });
    // Nothing happens when no browser takes the address.
    connect(tip_, &QLabel::linkActivated, this, [] { openInBrowser(pricingPageUrl()); });
    if (incomingOnly_) {
        // Two lines: dot and status 226 wide, the link under them.
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(36, 0, 8, 0);
        grid->setHorizontalSpacing(0);
        grid->setVerticalSpacing(2);
        text_->setFixedWidth(226 - 36);
        grid->addWidget(text_, 0, 0);
        auto* second = new QHBoxLayout;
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
    rebuild();
    if (live) {
        timer_ = periodicImmediate(this, std::chrono::seconds(1), [this] { poll(); });
    }
}

void OnlineStatusWidget::poll()
{
    ShellEnv& env = engine_.registry().get<ShellEnv>();
    QFuture<QString> status;
    try {
        status = env.core().mainGetConnectStatus();
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << QStringLiteral("main_get_connect_status failed: ") + QString::fromUtf8(e.what());
        return;
    }
    model_async::whenDone(this, status, [this](QFuture<QString> f) {
        const QString failure = model_async::failureOf(f);
        if (!failure.isEmpty()) {
            qCDebug(lcShell).noquote() << QStringLiteral("main_get_connect_status failed: ") + failure;
            return;
        }
        QString why;
        const auto parsed = parseConnectStatus(f.result(), &why);
        if (!parsed) {
            // Only this tick is lost; the next one asks again.
            qCDebug(lcShell).noquote() << QStringLiteral("connection status '") + f.result() +
                                              QStringLiteral("' ignored: ") + why;
            return;
        }
        auto& state = engine_.registry().get<StateGlobal>();
        const bool statusChanged = state.svcStatus != parsed->status;
        state.svcStatus = parsed->status;
        if (parsed->videoConnCount) {
            state.videoConnCount = *parsed->videoConnCount;
        }
        QFuture<bool> isPublic;
        try {
            isPublic = engine_.registry().get<ShellEnv>().core().mainIsUsingPublicServer();
        } catch (const std::exception& e) {
            qCDebug(lcShell).noquote() << QStringLiteral("main_is_using_public_server failed: ") +
                                              QString::fromUtf8(e.what());
        }
        if (statusChanged) {
            rebuild();
        }
        if (!isPublic.isValid()) {
            return;
        }
        model_async::whenDone(this, isPublic, [this](QFuture<bool> g) {
            if (!model_async::failureOf(g).isEmpty()) {
                return;
            }
            if (g.result() != publicServer_) {
                publicServer_ = g.result();
                rebuild();
            }
        });
    });
}

void OnlineStatusWidget::rebuild()
{
    if (onStatusChanged_) {
        onStatusChanged_();
    }
    ShellEnv& env = engine_.registry().get<ShellEnv>();
    look_ = statusLineLook(stopped_ && stopped_->value(), engine_.registry().get<StateGlobal>().svcStatus,
                           publicServer_, incomingOnly_);
    text_->setText(env.translate(look_.text));
    showLink(start_, QStringLiteral("start"), env.translate(QStringLiteral("Start service")));
    start_->setVisible(look_.startServiceLink);
    showLink(tip_, QStringLiteral("tip"), env.translate(QStringLiteral("setup_server_tip")), QStringLiteral(", "));
    tip_->setVisible(look_.ownServerTip);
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
    const int cy = text_->geometry().center().y();
    p.drawEllipse(QRectF(14, cy - 4, 8, 8));
}

} // namespace app
