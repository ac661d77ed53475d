/*
 * Builds the lines of a popup menu as Qt widgets and wires each to its entry and to the menu that
 * shows it. A press goes through tryPop, which may close the menu, and then runs the entry's
 * action or sets the switch. A switch's check box follows an observable value; setting the switch
 * starts a coroutine that calls the setter and changes that value only when it succeeds. The
 * lines' handlers refer to the entry and the closer without owning them, so both must outlive the
 * lines.
 */
#include "widgets/base/popup_menu.h"

#include "bridge/pellora_impl.h"
#include "models/base/observable.h"
#include "models/platform/core_access.h"
#include "engine/engine.h"
#include "models/shell/translation.h"
#include "models/base/future_coroutine.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>

namespace app {
namespace {

// Style sheets read eight digits as #AARRGGBB, so the alpha is kept: Qt::gray gives "#ffa0a0a4".
QString colorName(const QColor& color)
{
    return color.name(QColor::HexArgb);
}

// CSS wants top, right, bottom, left, while QMargins is built from left, top, right, bottom:
// QMargins(8, 0, 5, 0) gives "padding: 0px 5px 0px 8px;". Unset padding counts as zero on every
// side.
QString paddingCss(const std::optional<QMargins>& padding)
{
    const QMargins m = padding.value_or(QMargins());
    return QStringLiteral("padding: %1px %2px %3px %4px;").arg(m.top()).arg(m.right()).arg(m.bottom()).arg(m.left());
}

// Sizes are rounded to whole pixels. Without a boxWidth only the height is fixed, and the width is
// left to the menu's layout.
void applyBoxWidth(QWidget* line, const MenuConfig& config)
{
    line->setFixedHeight(qRound(config.height));
    if (config.boxWidth) {
        line->setFixedWidth(qRound(*config.boxWidth));
    }
}

// A switch's line: pressing anywhere but on its checkbox sets the opposite
// value, as long as the switch was enabled when the menu opened.
class SwitchLine : public QWidget {
public:
    SwitchLine(std::function<void()> onPress) : onPress_(std::move(onPress)) {}

protected:
    // Acts on the release, and only while the pointer is still within the line, so a press can be
    // taken back by dragging off it.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onPress_) {
            onPress_();
        }
    }

private:
    std::function<void()> onPress_;
};

} // namespace

QColor MenuEntryBase::disabledColor()
{
    return QColor(Qt::gray);
}

void MenuEntryBase::tryPop(MenuCloser& closer) const
{
    // The callback is skipped together with the pop, so an entry in a menu that cannot close does
    // not get it.
    if (!dismissOnClicked || !closer.canPop()) {
        return;
    }
    closer.pop();
    if (dismissCallback) {
        dismissCallback();
    }
}

QWidget* MenuEntryButton::build(const MenuConfig& config, MenuCloser& closer)
{
    auto* line = new QPushButton(text);
    line->setObjectName(QStringLiteral("menuEntryButton"));
    line->setFlat(true);
    line->setCursor(Qt::PointingHandCursor);
    applyBoxWidth(line, config);
    // The text and hover colours are the menu's, so a line reads in the
    // theme of the menu it is shown in; a line of its own colour keeps it.
    QString css = QStringLiteral("QPushButton { border: none; text-align: left; font-size: 14px; %1 }"
                                 "QPushButton:disabled { color: %2; }")
                      .arg(paddingCss(padding), colorName(disabledColor()));
    if (textColor) {
        // Limited to the enabled state, so the grey set above still holds while the line is
        // disabled.
        css += QStringLiteral("QPushButton:enabled { color: %1; }").arg(colorName(*textColor));
    }
    line->setStyleSheet(css);
    if (!icon.isNull()) {
        line->setIcon(icon);
        line->setIconSize(QSize(16, 16));
    }
    if (!trailingIcon.isNull()) {
        // The button draws its text and leading icon itself; the trailing icon is a label laid
        // over it, pushed by the stretch to the right padding.
        auto* row = new QHBoxLayout(line);
        const QMargins m = padding.value_or(QMargins());
        row->setContentsMargins(0, 0, m.right(), 0);
        row->addStretch(1);
        auto* mark = new QLabel(line);
        mark->setObjectName(QStringLiteral("menuEntryIcon"));
        mark->setPixmap(trailingIcon.pixmap(16, 16));
        // Presses on the icon go straight to the button beneath.
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(mark, 0, Qt::AlignVCenter);
        // Room for the icon beside the text when the line takes its natural width.
        line->setMinimumWidth(line->sizeHint().width() + 16 + 8);
    }
    // Looked at once, when the line is built, and captured below, so that `enabled` turning true
    // cannot enable a line that has nothing to run.
    const bool hasProc = static_cast<bool>(proc);
    line->setEnabled(hasProc && (!enabled || enabled->value()));
    if (enabled) {
        // The line is the context object, so the connection ends with it even when the observable
        // lives on.
        QObject::connect(enabled.get(), &ObservableBool::changed, line,
                         [line, hasProc](bool value) { line->setEnabled(hasProc && value); });
    }
    QObject::connect(line, &QPushButton::clicked, line, [this, &closer] {
        // The menu is asked to close before proc runs, so whatever proc opens comes after that.
        tryPop(closer);
        if (proc) {
            proc();
        }
    });
    return line;
}

// A transparent frame holds a one-pixel rule, centred: a dividerHeight of 3 leaves one pixel above
// and one below.
QWidget* MenuEntryDivider::build(const MenuConfig& config, MenuCloser&)
{
    auto* line = new QFrame;
    line->setObjectName(QStringLiteral("menuEntryDivider"));
    line->setFixedHeight(qRound(config.dividerHeight));
    line->setFrameShape(QFrame::NoFrame);
    line->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* rule = new QFrame;
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 80);"));
    layout->addWidget(rule, 1, Qt::AlignVCenter);
    return line;
}

bool MenuEntrySwitchBase::isEnabled() const
{
    return !enabled || enabled->value();
}

QWidget* MenuEntrySwitchBase::build(const MenuConfig& config, MenuCloser& closer)
{
    // The line's press and cursor keep this value as long as the line lives, while the box below
    // follows `enabled` as it changes.
    const bool enabledAtBuild = isEnabled();
    auto* line = new SwitchLine([this, &closer, enabledAtBuild] {
        if (!enabledAtBuild) {
            return;
        }
        tryPop(closer);
        // The value is read at the press, not when the line was built, so a change made in between
        // counts: true now gives setOption(false).
        setOption(!current()->value());
    });
    line->setObjectName(QStringLiteral("menuEntrySwitch"));
    line->setCursor(enabledAtBuild ? Qt::PointingHandCursor : Qt::ArrowCursor);
    applyBoxWidth(line, config);
    auto* row = new QHBoxLayout(line);
    const QMargins m = padding.value_or(QMargins());
    row->setContentsMargins(m);
    row->setSpacing(0);
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: 14px;"));
    row->addWidget(label);
    // A long label keeps clear of its box.
    row->addSpacing(12);
    row->addStretch(1);
    // Drawn at 0.8 of a checkbox's usual 16 pixels.
    auto* box = new QCheckBox;
    box->setObjectName(QStringLiteral("menuEntrySwitchBox"));
    box->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 13px; height: 13px; }"));
    box->setChecked(current()->value());
    box->setEnabled(isEnabled());
    row->addWidget(box, 0, Qt::AlignRight | Qt::AlignVCenter);
    // setChecked does not emit clicked, so an update from the model never comes back through the
    // handler below as a new set.
    QObject::connect(current().get(), &ObservableBool::changed, box, &QCheckBox::setChecked);
    if (enabled) {
        QObject::connect(enabled.get(), &ObservableBool::changed, box, &QCheckBox::setEnabled);
    }
    // The box shows the switch's value, never its own: a refused change
    // leaves it as the model has it.
    QObject::connect(box, &QCheckBox::clicked, box, [this, box, &closer](bool checked) {
        // With the value false, a click passes checked as true; the box goes back to unticked here
        // and is ticked once setOption has changed the value.
        box->setChecked(current()->value());
        tryPop(closer);
        setOption(checked);
    });
    return line;
}

// The switch starts as false and shows that until the getter's answer arrives.
MenuEntrySwitch::MenuEntrySwitch(QString label, Getter getter, Setter setter)
    : getter_(std::move(getter)), setter_(std::move(setter)), current_(std::make_shared<ObservableBool>(false))
{
    text = std::move(label);
    read();
}

namespace {

// A failed or canceled read leaves the switch as it was.
QFuture<void> readSwitch(ObservableBool* current, MenuEntrySwitch::Getter getter)
{
    // The getter is taken by value, so the coroutine keeps its own copy while it waits.
    try {
        current->setValue(co_await getter());
    } catch (const std::exception&) {
    }
}

// Stores the switch and reads it back; a failed store leaves it as it was.
QFuture<void> storeAndReread(ObservableBool* current, MenuEntrySwitch::Setter setter, MenuEntrySwitch::Getter getter,
                             bool value)
{
    try {
        co_await setter(value);
        // Asked only after the store has finished, so the answer reflects it; a setter that throws
        // skips this step.
        current->setValue(co_await getter());
    } catch (const std::exception&) {
    }
}

// Shows the requested value without reading it back; when the setter throws, the old value stays.
QFuture<void> storeThenShow(ObservableBool* current, MenuEntrySwitchSync::Setter setter, bool value)
{
    try {
        co_await setter(value);
        current->setValue(value);
    } catch (const std::exception&) {
    }
}

} // namespace

void MenuEntrySwitch::read()
{
    readSwitch(current_.get(), getter_);
}

void MenuEntrySwitch::setOption(bool value)
{
    storeAndReread(current_.get(), setter_, getter_, value);
}

// The observable is shared with the caller, so a change made elsewhere reaches the box too.
MenuEntrySwitchSync::MenuEntrySwitchSync(QString label, std::shared_ptr<ObservableBool> currentValue, Setter setter)
    : setter_(std::move(setter)), current_(std::move(currentValue))
{
    text = std::move(label);
}

void MenuEntrySwitchSync::setOption(bool value)
{
    storeThenShow(current_.get(), setter_, value);
}

namespace RemoteMenuEntry {
namespace {

// Gives both session lines the same padding and order of steps: the button first closes the menu
// showing it, if that can close, then proc sends and last calls closeMenu, which may be empty.
std::shared_ptr<MenuEntryButton> sessionAction(QString label, std::function<void()> send,
                                               std::function<void()> closeMenu)
{
    auto entry = std::make_shared<MenuEntryButton>();
    entry->text = std::move(label);
    entry->padding = QMargins(8, 0, 5, 0);
    entry->dismissOnClicked = true;
    entry->proc = [send = std::move(send), closeMenu = std::move(closeMenu)] {
        send();
        if (closeMenu) {
            closeMenu();
        }
    };
    return entry;
}

} // namespace

// The entry keeps a copy of the session's id but only a reference to the engine, which must
// outlive it. The label is translated once, here.
std::shared_ptr<MenuEntryButton> insertCtrlAltDel(engine::Engine& engine, const QUuid& sessionId,
                                                  std::function<void()> closeMenu)
{
    return sessionAction(translate(engine, QStringLiteral("Insert Ctrl + Alt + Del")),
                         [&engine, sessionId] { coreOf(engine).sessionCtrlAltDel(sessionId); }, std::move(closeMenu));
}

// Holds the engine and the id as insertCtrlAltDel does, and differs only in its label and the
// request it sends.
std::shared_ptr<MenuEntryButton> insertLock(engine::Engine& engine, const QUuid& sessionId,
                                            std::function<void()> closeMenu)
{
    return sessionAction(translate(engine, QStringLiteral("Insert Lock")),
                         [&engine, sessionId] { coreOf(engine).sessionLockScreen(sessionId); }, std::move(closeMenu));
}

} // namespace RemoteMenuEntry

} // namespace app
