/*
 * Builds the rows, buttons and cards of a settings page, and the scrolling page that replaces its
 * cards after a change. Control starts in a click handler, which stores an option or calls back to
 * the page; the page then asks for a rebuild on the event loop's next turn, and the derived page's
 * rebuild() hands a new widget to setCards. Stores and permission checks are futures, so their
 * results come later and failures go to the log. The unlock bar and its page share one
 * ObservableBool: clearing it hides the bar and rebuilds the cards.
 */
#include "engine/engine.h"
#include "pages/settings/desktop_setting_widgets.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "services/theme/my_theme.h"
#include "widgets/base/builders.h"
#include "widgets/settings/security_dialogs.h"
#include "models/base/log_categories.h"
#include "models/base/observable.h"
#include "models/shell/app_options.h"
#include "models/shell/debouncer.h"
#include "models/shell/service_control.h"
#include "models/base/future_coroutine.h"
#include "models/shell/translation.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace app {
namespace {

// Starts from the label's own palette to set the disabled colour, but takes the parent's palette
// when there is none, so that a colour from an earlier run does not stay on the label.
void dim(QLabel* label, bool enabled)
{
    QPalette palette = label->palette();
    if (const auto colour = disabledTextColor(label, enabled)) {
        palette.setColor(QPalette::WindowText, *colour);
    } else {
        palette = label->parentWidget() ? label->parentWidget()->palette() : QPalette();
    }
    label->setPalette(palette);
}

// The lambda holds `enabled` by value, so a label's dimming is fixed when it is built; a row whose
// state changes needs a new label.
QLabel* dimmableLabel(const QString& text, bool enabled, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    followPalette(label, [label, enabled] { dim(label, enabled); });
    return label;
}

QHBoxLayout* indented(QWidget* row)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(SubLabeledWidget::kIndent, 0, 0, 0);
    return layout;
}

} // namespace

// The empty success handler is deliberate, as nothing on the page waits for this store. `key` is
// captured by copy because the failure may arrive after the caller has returned.
void logStoreFailure(QObject* context, const QString& key, const QFuture<void>& store)
{
    coro::onResult(context, store, [] {}, [key](const QString& error) {
        qCWarning(lcModels).noquote() << QStringLiteral("storing %1 failed: %2").arg(key, error);
    });
}

// No and failed look the same to the caller, so phrase the question so that false is the answer to
// fall back on. Exceptions not derived from std::exception pass through.
bool askCore(const char* what, const std::function<bool()>& call)
{
    try {
        return call();
    } catch (const std::exception& e) {
        qCWarning(lcWindows).noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") +
                                              QString::fromUtf8(e.what());
        return false;
    }
}

// The column's order matters to setCards: head_ is item 0 and the stretch item 1 until cards are
// inserted between them. head_ takes no room while it is empty, and the stretch keeps short pages
// at the top.
CardsPage::CardsPage(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll);
    auto* body = new QWidget;
    body_ = new QVBoxLayout(body);
    body_->setContentsMargins(10, 10, 10, 10);
    head_ = new QVBoxLayout;
    head_->setContentsMargins(0, 0, 0, 0);
    body_->addLayout(head_);
    body_->addStretch(1);
    scroll->setWidget(body);
}

// Several requests in one turn give one rebuild: if a handler asks three times, the first sets
// pending_ and the other two return. With the page as the timer's context, a page destroyed in the
// meantime is not rebuilt.
void CardsPage::requestRebuild()
{
    if (pending_) {
        return;
    }
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before rebuild() so that a request made during the build schedules another one
        // instead of being dropped.
        pending_ = false;
        rebuild();
    });
}

// The bar goes into head_, outside the widget that setCards replaces, so it survives rebuilds and
// merely hides or shows with the flag.
UnlockBar* CardsPage::addUnlockBar(engine::Engine& engine, const std::shared_ptr<ObservableBool>& locked,
                                   const QString& label)
{
    // A PIN dialog may answer after a rebuild of the window replaced this
    // page: the answer goes to the flag, which the page in its place follows.
    auto* bar = new UnlockBar(engine, *locked, label, [flag = std::weak_ptr<ObservableBool>(locked)] {
        if (auto held = flag.lock()) {
            held->setValue(false);
        }
    });
    connect(locked.get(), &ObservableBool::changed, this, [this](bool) { requestRebuild(); });
    head_->addWidget(bar);
    return bar;
}

// Both outcomes end in a rebuild: after a failure the cards must return to the value that was
// kept, not stay on the one the user chose.
void CardsPage::rebuildAfter(const QString& key, const QFuture<void>& store)
{
    coro::onResult(
        this, store, [this] { requestRebuild(); },
        [this, key](const QString& error) {
            qCWarning(lcModels).noquote() << QStringLiteral("storing %1 failed: %2").arg(key, error);
            requestRebuild();
        });
}

// The old cards are hidden at once but deleted later, since one of their controls may still be
// inside its handler. Index 1 puts the new ones after head_ and before the stretch.
void CardsPage::setCards(QWidget* cards)
{
    if (cards_) {
        body_->removeWidget(cards_);
        cards_->hide();
        cards_->deleteLater();
    }
    body_->insertWidget(1, cards);
    cards_ = cards;
    ++builds_;
}

// `works` is fixed for the row's lifetime; a change of state takes a new row, which the page's
// rebuild provides.
TapRow::TapRow(std::function<void()> onTap, bool works, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)), works_(works)
{
}

void TapRow::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (works_ && onTap_ && event->button() == Qt::LeftButton) {
        onTap_();
    }
}

// The children go into a column of their own below the title, in list order, and addChild later
// appends to that same column.
SettingCard::SettingCard(engine::Engine& engine, const QString& title, const QList<QWidget*>& children, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("settingCard"));
    // 540 wide where the window leaves room, narrower in a narrow one: the
    // page never scrolls sideways.
    setMaximumWidth(kWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 10, 15, 10);
    title_ = new QLabel(translate(engine, title), this);
    QFont font = title_->font();
    font.setPointSize(20);
    title_->setFont(font);
    layout->addWidget(title_);
    column_ = new QVBoxLayout;
    column_->setContentsMargins(0, 4, 4, 0);
    column_->setSpacing(4);
    layout->addLayout(column_);
    for (QWidget* child : children) {
        addChild(child);
    }
}

// Null is skipped, so a caller can leave a null entry in the list for a row that does not apply.
void SettingCard::addChild(QWidget* child)
{
    if (child) {
        column_->addWidget(child);
    }
}

OptionCheckBox::OptionCheckBox(engine::Engine& engine, const QString& label, const QString& key, Params params,
                               QWidget* parent)
    : QWidget(parent), options_(&engine.registry().get<AppOptions>()), key_(key), params_(std::move(params))
{
    setObjectName(key);
    // getOpt() reads options_, key_ and params_, so the look can be worked out only after the
    // initialiser list has set them. The look decides the tick, whether the box reacts and whether
    // the label is dimmed as separate answers.
    look_ = optionCheckLook(getOpt(), options_->isOptionFixed(key),
                            OptionCheckParams{params_.enabled, params_.fakeValue, params_.reverse});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    box_ = new QCheckBox(this);
    box_->setChecked(look_.shown);
    box_->setEnabled(look_.interactive);
    label_ = dimmableLabel(translate(engine, label), !look_.dimmed, this);
    layout->addWidget(box_);
    layout->addWidget(label_, 1);
    // Connected to clicked, not toggled: setChecked does not emit clicked, so show() and the reset
    // in onChanged cannot start another store.
    connect(box_, &QCheckBox::clicked, this, [this](bool checked) { onChanged(checked); });
}

// A custom getter comes first. Otherwise isServer picks between the main option and the local one,
// and onChanged makes the same choice when storing, so the read-back looks where the value was
// written.
bool OptionCheckBox::getOpt()
{
    if (params_.optGetter) {
        return params_.optGetter(key_);
    }
    if (!options_) {
        return false;
    }
    return params_.isServer ? options_->mainGetBoolOptionSync(key_) : options_->mainGetLocalBoolOptionSync(key_);
}

// Makes the label and the space around the box clickable. Clicks on the box itself are handled by
// the QCheckBox and arrive through its clicked signal. Here nothing has toggled yet, so the wanted
// value is the opposite of what is shown.
void OptionCheckBox::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (look_.interactive && event->button() == Qt::LeftButton) {
        onChanged(!look_.shown);
    }
}

void OptionCheckBox::show(bool shown)
{
    look_.shown = shown;
    box_->setChecked(shown);
}

void OptionCheckBox::onChanged(bool value)
{
    if (!options_) {
        return;
    }
    // The box shows what the store kept, not what was clicked.
    box_->setChecked(look_.shown);
    const bool stored = optionCheckStoredValue(value, params_.reverse);
    QFuture<void> store;
    if (params_.optSetter) {
        store = params_.optSetter(key_, stored);
    } else if (params_.isServer) {
        store = options_->mainSetBoolOption(key_, stored);
    } else {
        store = options_->mainSetLocalBoolOption(key_, stored);
    }
    // Owned by the box: it shows what the store kept, whether the store went through or not.
    const auto showKept = [](OptionCheckBox* box, QFuture<void> stored) -> QFuture<void> {
        try {
            co_await stored;
        } catch (const std::exception& e) {
            qCWarning(lcModels).noquote() << QStringLiteral("storing %1 failed: %2").arg(box->key_, coro::errorText(e));
        }
        // Read back even after a failed store. With `reverse` set, a kept false shows as ticked,
        // while `update` still receives false, the option's own value.
        const bool kept = box->getOpt();
        box->show(box->params_.reverse ? !kept : kept);
        if (box->params_.update) {
            box->params_.update(kept);
        }
    };
    lastChange_ = showKept(this, store);
}

RadioEntry* settingRadio(engine::Engine& engine, const QVariant& value, const QVariant& groupValue,
                         const QString& label, std::function<void(const QVariant&)> onChanged,
                         QWidget* parent)
{
    // Taken before onChanged is moved into getRadio, after which the function can no longer tell
    // whether there was a handler.
    const bool active = static_cast<bool>(onChanged);
    auto* title = dimmableLabel(translate(engine, label), active, nullptr);
    QFont font = title->font();
    font.setPointSize(15);
    title->setFont(font);
    auto* entry = getRadio(title, value, groupValue, std::move(onChanged), false, parent);
    entry->radio()->setEnabled(active);
    // A settings choice reads as the radio, then its label beside it.
    auto* row = static_cast<QHBoxLayout*>(entry->layout());
    row->removeWidget(entry->radio());
    row->insertWidget(0, entry->radio(), 0, Qt::AlignVCenter);
    return entry;
}

QPushButton* settingButton(engine::Engine& engine, const QString& label, std::function<void()> onPressed,
                           bool enabled, const QString& tip, QWidget* parent)
{
    auto* button = new QPushButton(translate(engine, label), parent);
    button->setEnabled(enabled);
    if (!tip.isEmpty()) {
        button->setToolTip(translate(engine, tip));
    }
    if (onPressed) {
        QObject::connect(button, &QPushButton::clicked, button, [onPressed = std::move(onPressed)] { onPressed(); });
    }
    return button;
}

SubLabeledWidget::SubLabeledWidget(engine::Engine& engine, const QString& label, QWidget* child, bool enabled,
                                   QWidget* parent)
    : QWidget(parent)
{
    auto* layout = indented(this);
    // The colon is added after translation, so the lookup uses the bare label.
    label_ = dimmableLabel(translate(engine, label) + QStringLiteral(": "), enabled, this);
    // In a narrow window the label breaks rather than pushing its row wider.
    label_->setWordWrap(true);
    layout->addWidget(label_);
    if (child) {
        layout->addWidget(child);
    }
    layout->addStretch(1);
}

// The trailing stretch takes the spare width, which keeps the button at its natural size beside
// the indent.
QWidget* subButton(engine::Engine& engine, const QString& label, std::function<void()> onPressed, bool enabled,
                   QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = indented(row);
    layout->addWidget(settingButton(engine, label, std::move(onPressed), enabled, {}, row));
    layout->addStretch(1);
    return row;
}

UnlockBar::UnlockBar(engine::Engine& engine, ObservableBool& locked, const QString& label, std::function<void()> unlock,
                     QWidget* parent)
    : QPushButton(translate(engine, label), parent), engine_(&engine), unlock_(std::move(unlock))
{
    setObjectName(QStringLiteral("unlockBar"));
    setIcon(QIcon(QStringLiteral(":/assets/shield.svg")));
    setMaximumWidth(SettingCard::kWidth);
    setVisible(locked.value());
    connect(&locked, &ObservableBool::changed, this, &QWidget::setVisible);
    connect(this, &QPushButton::clicked, this, &UnlockBar::pressed);
}

// A set PIN takes precedence: the dialog gets its own copy of unlock_ and the super-user check is
// not made. Without a PIN the answer comes later, through lastCheck_.
void UnlockBar::pressed()
{
    if (!engine_) {
        return;
    }
    const QString pin = coreOf(*engine_).mainGetUnlockPin();
    if (!pin.isEmpty()) {
        checkUnlockPinDialog(*engine_, pin, unlock_);
        return;
    }
    // Owned by the bar.
    const auto unlockIfAllowed = [](UnlockBar* bar, QFuture<bool> check) -> QFuture<void> {
        // Starts as false and stays so when the check throws, so a failed check leaves the page
        // locked.
        bool allowed = false;
        try {
            allowed = co_await check;
        } catch (const std::exception& e) {
            qCWarning(lcModels).noquote() << QStringLiteral("the super-user check failed: ") + coro::errorText(e);
        }
        if (allowed && bar->unlock_) {
            bar->unlock_();
        }
    };
    ServiceControl& service = engine_->registry().get<ServiceControl>();
    lastCheck_ = unlockIfAllowed(this, service.callMainCheckSuperUserPermission());
}

// The press handler runs first, then the count starts. For 5 seconds the button shows "5 s" at
// once, reaches "0 s" after five ticks and is enabled again by the sixth, about six seconds after
// the press.
SettingCountDownButton::SettingCountDownButton(engine::Engine& engine, const QString& text, int seconds,
                                               std::function<void()> onPressed, Scheduler& scheduler,
                                               QWidget* parent)
    : QPushButton(parent), text_(translate(engine, text)), seconds_(seconds), left_(seconds),
      onPressed_(std::move(onPressed)), scheduler_(scheduler)
{
    follow();
    connect(this, &QPushButton::clicked, this, [this] {
        if (counting_) {
            return;
        }
        if (onPressed_) {
            onPressed_();
        }
        counting_ = true;
        left_ = seconds_;
        follow();
        tick();
    });
}

// Each call arms one callback, which arms the next while the count runs. counting_ stops a second
// press from starting a parallel chain that would count twice as fast.
void SettingCountDownButton::tick()
{
    // A button that has gone takes its count-down with it.
    QPointer<SettingCountDownButton> self(this);
    scheduler_.after(1000, [self] {
        if (!self) {
            return;
        }
        if (self->left_ > 0) {
            --self->left_;
            self->follow();
            self->tick();
        } else {
            self->counting_ = false;
            self->follow();
        }
    });
}

// Derives both the enabled state and the text from counting_ and left_, so it must be called after
// either changes.
void SettingCountDownButton::follow()
{
    setEnabled(!counting_);
    setText(counting_ ? QStringLiteral("%1 s").arg(left_) : text_);
}

} // namespace app
