/*
 * Draws a column of provider buttons and runs the sign-in behind the one that is pressed. A press
 * writes the provider's name into the shared currentOp and asks the core to start, and a
 * one-second poll begins once the core has answered. Each polled answer goes through flow_, whose
 * step says whether to open a page, stop the run or hand a sign-in reply to the caller. The
 * entries all listen to currentOp, so a name in it disables the others and an empty value enables
 * them again.
 */
#include "widgets/account/login_op.h"

#include "models/platform/core_access.h"
#include "widgets/base/plain_text.h"
#include "bridge/pellora_impl.h"
#include "widgets/base/branding.h"
#include "widgets/dialog/dialog_parts.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/base/observable.h"
#include "models/shell/translation.h"
#include "models/shell/theme_values.h"

#include <QColor>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {
namespace {

// Also the width of the whole provider column and the base of the label's room in buttonOP, so a
// change here moves all three.
constexpr int kButtonWidth = 200;
constexpr int kButtonHeight = 36;
constexpr int kPollMs = 1000;
// A provider's own icon larger than this is not drawn.
constexpr qsizetype kMaxIconBytes = 64 * 1024;

// The system browser is filled in only when the registry's entry has no function yet, so an opener
// put there earlier is kept.
ProviderPageOpener& pageOpener(engine::Engine& engine)
{
    ProviderPageOpener& opener = engine.registry().get<ProviderPageOpener>();
    if (!opener.open) {
        opener.open = [](const QString& url) { openInBrowser(url); };
    }
    return opener;
}

// Reads the value as 0xAARRGGBB and writes alpha as 0 to 255, not as a fraction: 0x7F9E9E9E
// becomes rgba(158,158,158,127).
QString colorText(quint32 argb)
{
    const QColor c = QColor::fromRgba(argb);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QLabel* plainLabel(const QString& objectName, int points, const QString& color = {})
{
    auto* label = new QLabel;
    label->setObjectName(objectName);
    // The flow's messages come from outside: never read as markup.
    showPlain(label);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSize(points);
    label->setFont(font);
    if (!color.isEmpty()) {
        label->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    }
    return label;
}

// The provider's button: icon, then "Continue with" and the label, scaled
// down to fit.
QPushButton* buttonOP(engine::Engine& engine, const ConfigOP& config)
{
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("op-") + config.name);
    button->setFixedSize(kButtonWidth, kButtonHeight);
    button->setFlat(true);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(0);
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("opIcon"));
    icon->setFixedWidth(30);
    icon->setContentsMargins(0, 0, 5, 0);
    icon->setPixmap(providerIcon(config.name, config.icon, 20));
    row->addWidget(icon);
    const QString text =
        translate(engine, QStringLiteral("Continue with")) + QLatin1Char(' ') + ProviderSignIn::label(config.name);
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("opLabel"));
    showPlain(label);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    // What is left for the text after the row's two 6 pixel margins and the icon's 30: 200 - 12 -
    // 30 = 158.
    const int room = kButtonWidth - 12 - 30;
    // Goes down one point at a time and stops at 6 even when the text is still too wide, so a very
    // long label can be cut off.
    while (font.pointSize() > 6 && QFontMetrics(font).horizontalAdvance(text) > room) {
        font.setPointSize(font.pointSize() - 1);
    }
    label->setFont(font);
    label->setText(text);
    row->addWidget(label, 1);
    return button;
}

} // namespace

QPixmap providerIcon(const QString& name, const std::optional<QString>& svg, int width)
{
    if (svg && !svg->isEmpty()) {
        const QByteArray bytes = svg->toUtf8();
        // The limit counts UTF-8 bytes, not characters: 65536 still passes, and a longer text goes
        // to the bundled icon without being parsed.
        if (bytes.size() <= kMaxIconBytes) {
            const QImage image = QImage::fromData(bytes, "SVG");
            if (!image.isNull()) {
                return QPixmap::fromImage(image.scaledToWidth(width, Qt::SmoothTransformation));
            }
        }
    }
    const QImage bundled(QStringLiteral(":/assets/auth-%1.svg").arg(ProviderSignIn::iconKey(name)));
    return QPixmap::fromImage(bundled.scaledToWidth(width, Qt::SmoothTransformation));
}

WidgetOP::WidgetOP(engine::Engine& engine, ConfigOP config, ObservableText& currentOp,
                   std::function<void(const QJsonObject&)> onAuthBody, QWidget* parent)
    : QWidget(parent), engine_(&engine), config_(std::move(config)), currentOp_(&currentOp),
      onAuthBody_(std::move(onAuthBody))
{
    setObjectName(QStringLiteral("provider-") + config_.name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    button_ = buttonOP(engine, config_);
    column->addWidget(button_, 0, Qt::AlignHCenter);
    status_ = new QWidget;
    auto* statusRow = new QHBoxLayout(status_);
    statusRow->setContentsMargins(0, 0, 0, 0);
    stateText_ = plainLabel(QStringLiteral("opState"), 12);
    failureText_ = plainLabel(QStringLiteral("opFailure"), 14, QStringLiteral("red"));
    statusRow->addWidget(stateText_);
    statusRow->addWidget(failureText_, 1);
    column->addWidget(status_);
    gap_ = new QWidget;
    gap_->setFixedHeight(5);
    column->addWidget(gap_);
    cancel_ = new QPushButton(translate(engine, QStringLiteral("Cancel")));
    cancel_->setObjectName(QStringLiteral("opCancel"));
    cancel_->setMaximumHeight(20);
    QFont font = cancel_->font();
    font.setPointSize(15);
    cancel_->setFont(font);
    column->addWidget(cancel_, 0, Qt::AlignHCenter);

    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &WidgetOP::poll);
    connect(button_, &QPushButton::clicked, this, &WidgetOP::press);
    connect(cancel_, &QPushButton::clicked, this, &WidgetOP::cancel);
    connect(&currentOp, &ObservableText::changed, this, &WidgetOP::followCurrentOp);
    // The signal reports later changes only, so the colour, the enabled state and the hidden rows
    // for the present value are set here. It needs every child widget, so it comes last.
    followCurrentOp();
}

// True from this entry's press until currentOp is emptied or names another provider, and false
// once currentOp itself is gone.
bool WidgetOP::running() const
{
    return currentOp_ && currentOp_->value() == config_.name;
}

// Only another provider's name disables the button; while this entry's own sign-in runs it stays
// enabled and can be pressed again to start over.
void WidgetOP::followCurrentOp()
{
    const QString op = currentOp_ ? currentOp_->value() : QString();
    const bool other = !op.isEmpty() && op != config_.name;
    if (other) {
        flow_.clearFailure();
    }
    button_->setEnabled(!other);
    const quint32 color = other ? 0x7F9E9E9Eu : str2color(config_.name, 127);
    button_->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 4px; }")
                               .arg(colorText(color)));
    showState();
}

// Sets everything below the button from flow_ and running(), so it has to be called after either
// changes. A failure message keeps the status row visible after the run has ended, while the gap
// and the cancel button go with the run.
void WidgetOP::showState()
{
    stateText_->setText(flow_.stateMessage() + QStringLiteral("  "));
    failureText_->setText(flow_.failureMessage());
    status_->setVisible(!flow_.failureMessage().isEmpty() || running());
    gap_->setVisible(running());
    cancel_->setVisible(running());
}

void WidgetOP::press()
{
    if (!engine_ || !currentOp_) {
        return;
    }
    // Reset before currentOp changes, because that change leads to showState, which would
    // otherwise show the last run's messages once more.
    flow_.reset();
    currentOp_->setValue(config_.name);
    showState();
    QPointer<WidgetOP> self(this);
    // Polling waits for the core's answer to the start request, so the first result is asked for a
    // full interval after that.
    afterResult(
        this, coreOf(*engine_).mainAccountAuth(config_.name, true),
        [self] {
            if (self) {
                self->poll_.start();
            }
        },
        [](const QString& failure) { qCWarning(lcAccount).noquote() << "main_account_auth: " + failure; });
}

// The timer stops before flow_ is reset, so an answer still under way meets the isActive check in
// poll and can't write into the fresh flow. The core is told even when currentOp is already gone.
void WidgetOP::cancel()
{
    if (!engine_) {
        return;
    }
    if (currentOp_) {
        currentOp_->setValue(QString());
    }
    poll_.stop();
    flow_.reset();
    showState();
    coreOf(*engine_).mainAccountAuthCancel();
}

// Each timeout asks anew without waiting for the previous answer, so asks can overlap. When one
// answer ends the run it stops the timer, and the isActive check then drops the others too.
void WidgetOP::poll()
{
    if (!engine_) {
        return;
    }
    QPointer<WidgetOP> self(this);
    afterResult(
        this, coreOf(*engine_).mainAccountAuthResult(),
        [self](const QString& answer) {
            // An answer that comes after the run was cancelled changes nothing.
            if (!self || !self->poll_.isActive()) {
                return;
            }
            const ProviderSignIn::Step step = self->flow_.take(answer);
            // An unchanged answer ends here, so a page address or a reply is acted on only in a
            // step marked as changed.
            if (!step.changed) {
                return;
            }
            if (step.openUrl && self->engine_) {
                pageOpener(*self->engine_).open(*step.openUrl);
            }
            // currentOp is emptied before showState, so running() is already false there and the
            // cancel button hides. Unlike cancel, this leaves flow_ as it is, so a failure message
            // stays readable.
            if (step.stop) {
                self->poll_.stop();
                if (self->currentOp_) {
                    self->currentOp_->setValue(QString());
                }
            }
            self->showState();
            // Handed over last: the receiver may close the dialog and this widget with it, and
            // nothing after the call uses self.
            if (step.authBody && self->onAuthBody_) {
                self->onAuthBody_(*step.authBody);
            }
        },
        [](const QString& failure) { qCWarning(lcAccount).noquote() << "main_account_auth_result: " + failure; });
}

// The entries share one currentOp, which is what holds them to a single sign-in, and each keeps
// its own copy of onAuthBody. Three providers get two dividers, and an empty list gives an empty
// column. The widget has no parent yet, so the caller must place it in one.
QWidget* loginWidgetOP(engine::Engine& engine, const QList<ConfigOP>& providers, ObservableText& currentOp,
                       std::function<void(const QJsonObject&)> onAuthBody)
{
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    for (qsizetype i = 0; i < providers.size(); ++i) {
        column->addWidget(new WidgetOP(engine, providers[i], currentOp, onAuthBody));
        if (i + 1 < providers.size()) {
            auto* divider = new QFrame;
            divider->setObjectName(QStringLiteral("opDivider"));
            divider->setFrameShape(QFrame::HLine);
            divider->setContentsMargins(5, 0, 5, 0);
            column->addWidget(divider);
        }
    }
    inner->setObjectName(QStringLiteral("loginWidgetOP"));
    inner->setFixedWidth(kButtonWidth);
    return inner;
}

} // namespace app
