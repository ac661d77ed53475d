/*
 * Draws the buttons at the right end of a tab row and the menu of tabs that do not fit in it.
 * WindowActionPanel listens to the tab controller and the strip; on each change it works out which
 * hidden tabs still exist, hands them to TabDropDownButton and shows or hides it. A press on that
 * button stores the position and the release opens the menu there. Menu items act on the
 * controller by key, so they do not depend on a tab keeping its index. ActionIcon is the painted
 * button beneath both this drop-down and the add button.
 */
#include "widgets/tabs/action_panel.h"

#include "widgets/base/plain_text.h"
#include "widgets/tabs/tab_icons.h"
#include "engine/engine.h"
#include "models/shell/translation.h"
#include "services/windows/multi_window_manager.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWidgetAction>

namespace app {
namespace {

constexpr quint32 kCloseHoverRed = 0xFFC42B1C;
constexpr quint32 kWhite = 0xFFFFFFFF;
constexpr quint32 kGrey = 0xFF9E9E9E;
constexpr int kDropDownItemHeight = 32;

// One entry of the drop-down: the tab's place and label, and while hovered
// a close icon for a tab that has its own close action.
class DropDownItem : public QWidget {
public:
    DropDownItem(const QString& text, bool closable, std::function<void()> select, std::function<void()> close)
        : select_(std::move(select)), close_(std::move(close))
    {
        setObjectName(QStringLiteral("dropDownItem"));
        setFixedHeight(kDropDownItemHeight);
        setMouseTracking(true);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 8, 0);
        // A tab's label, often a peer's name: shown as it came.
        auto* label = plainLabel(text, this);
        label->setObjectName(QStringLiteral("dropDownText"));
        row->addWidget(label, 1);
        // Without a close action there is no icon at all and closeIcon_ stays null, which the
        // handlers below test for.
        if (closable) {
            closeIcon_ = new QLabel(this);
            closeIcon_->setObjectName(QStringLiteral("dropDownClose"));
            closeIcon_->setCursor(Qt::PointingHandCursor);
            closeIcon_->setFixedSize(16, 16);
            closeIcon_->setPixmap(tintedIcon(QStringLiteral(":/assets/close.svg"), 16, kGrey));
            // Enter and leave for the icon go to the label and not to this row, so the row has to
            // watch them through a filter.
            closeIcon_->installEventFilter(this);
            closeIcon_->hide();
            row->addWidget(closeIcon_);
        }
    }

    QLabel* closeIcon() const { return closeIcon_; }

protected:
    void enterEvent(QEnterEvent*) override
    {
        if (closeIcon_) {
            closeIcon_->show();
        }
    }
    void leaveEvent(QEvent*) override
    {
        if (closeIcon_) {
            closeIcon_->hide();
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            return;
        }
        // Visibility is tested too, because a hidden icon keeps its last geometry; a click at that
        // spot then selects the tab. geometry() and the event position are both in this row's
        // coordinates.
        if (closeIcon_ && closeIcon_->isVisible() && closeIcon_->geometry().contains(event->position().toPoint())) {
            close_();
        } else {
            select_();
        }
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Red while the pointer is over the close icon itself.
        if (watched == closeIcon_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
            closeIcon_->setPixmap(tintedIcon(QStringLiteral(":/assets/close.svg"), 16,
                                             event->type() == QEvent::Enter ? kCloseHoverRed : kGrey));
        }
        // The event is passed on after the recolouring, so the label still gets its own enter and
        // leave.
        return QWidget::eventFilter(watched, event);
    }

private:
    std::function<void()> select_;
    std::function<void()> close_;
    QLabel* closeIcon_ = nullptr;
};

} // namespace

ActionIcon::ActionIcon(Options options, const TabbarTheme& theme, engine::Engine* engine, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), theme_(theme)
{
    setObjectName(QStringLiteral("actionIcon"));
    setFixedSize(options_.boxSize, options_.boxSize);
    if (!options_.message.isEmpty()) {
        // Without an engine the message is shown untranslated. The engine is used here and not
        // kept.
        setToolTip(engine ? translate(*engine, options_.message) : options_.message);
    }
}

void ActionIcon::setTheme(const TabbarTheme& theme)
{
    theme_ = theme;
    update();
}

quint32 ActionIcon::iconColor() const
{
    // A missing action wins over hovering and over isClose, so such a button stays grey even under
    // the pointer.
    if (!options_.onTap) {
        return kGrey;
    }
    return hover_ && options_.isClose ? kWhite : theme_.color(TabbarColor::unselectedIcon);
}

void ActionIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (hover_) {
        p.fillRect(rect(), QColor::fromRgba(options_.isClose ? kCloseHoverRed : theme_.color(TabbarColor::hover)));
    }
    const QPixmap icon = tintedIcon(options_.icon, options_.iconSize, iconColor());
    // Centred with whole-number division: a 12 pixel icon in a 27 pixel box starts at 7, which
    // leaves 7 pixels before it and 8 after. It is drawn after the hover fill, which would
    // otherwise cover it.
    p.drawPixmap((width() - options_.iconSize) / 2, (height() - options_.iconSize) / 2, icon);
}

void ActionIcon::enterEvent(QEnterEvent*)
{
    hover_ = true;
    update();
}

void ActionIcon::leaveEvent(QEvent*)
{
    hover_ = false;
    update();
}

void ActionIcon::mousePressEvent(QMouseEvent* event)
{
    // Accepting keeps the press from going on to the parent widget. onTapDown runs for any mouse
    // button, while onTap below wants the left one.
    event->accept();
    if (options_.onTapDown) {
        options_.onTapDown(event->globalPosition().toPoint());
    }
}

void ActionIcon::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // The pointer must still be inside on release, so a press can be called off by dragging away
    // before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && options_.onTap) {
        options_.onTap();
    }
}

QString addButtonIcon()
{
    return QStringLiteral(":/assets/tab_add.svg");
}

// The button has no parent yet, so the caller must place it in a layout or own it. Its action
// keeps a raw engine pointer, so the engine has to outlive the button.
ActionIcon* makeAddButton(engine::Engine& engine, const TabbarTheme& theme)
{
    ActionIcon::Options o;
    o.message = QStringLiteral("New Connection");
    o.icon = addButtonIcon();
    engine::Engine* eng = &engine;
    o.onTap = [eng] {
        calls::callWindow<calls::MainWindowOnTop>(eng->registry().get<PelloraMultiWindowManager>(),
                                                  calls::WindowTarget::main());
    };
    auto* button = new ActionIcon(std::move(o), theme, &engine);
    button->setObjectName(QStringLiteral("addButton"));
    return button;
}

TabDropDownButton::TabDropDownButton(DesktopTabController& controller, LabelGetter labelGetter,
                                     const TabbarTheme& theme, QWidget* parent)
    : QWidget(parent), controller_(controller), labelGetter_(std::move(labelGetter))
{
    setObjectName(QStringLiteral("tabDropDown"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ActionIcon::Options o;
    o.icon = QStringLiteral(":/assets/tab_drop_down.svg");
    // A press comes before its release, so the position is set by the time onTap opens the menu.
    // Calling openMenu with no press before it uses the default point, 0,0.
    o.onTapDown = [this](const QPoint& at) { pressedAt_ = at; };
    o.onTap = [this] { openMenu(); };
    button_ = new ActionIcon(std::move(o), theme, nullptr, this);
    layout->addWidget(button_);
}

void TabDropDownButton::setHiddenKeys(const QStringList& keys)
{
    hidden_ = keys;
}

QStringList TabDropDownButton::listedKeys() const
{
    QStringList out;
    // Walks the controller's keys and not the hidden list, which gives tab order and drops unknown
    // keys: tabs a, b, c, d with d, b hidden give b, d.
    for (const QString& key : controller_.keys()) {
        if (hidden_.contains(key)) {
            out << key;
        }
    }
    return out;
}

// A label getter takes precedence over the tab's own label, and the key itself is used when
// neither is at hand. The tab at index 2 labelled "host" reads "3. host".
QString TabDropDownButton::itemText(const QString& key) const
{
    const int index = controller_.indexOf(key);
    QString label = key;
    if (labelGetter_) {
        label = labelGetter_(key);
    } else if (index >= 0) {
        label = controller_.tabs()[index].label;
    }
    return QString::number(index + 1) + QStringLiteral(". ") + label;
}

QMenu* TabDropDownButton::openMenu()
{
    if (menu_) {
        menu_->close();
    }
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("tabDropDownMenu"));
    // popup() returns while the menu is still open, so nobody here could delete it afterwards; it
    // deletes itself on closing, and menu_ and the guards then turn null.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QMenu> guard(menu);
    for (const QString& key : listedKeys()) {
        const int index = controller_.indexOf(key);
        // A copy of the action, so the item can still run it if the tab's entry changes or goes
        // while the menu is open.
        const std::function<void()> onClose = index >= 0 ? controller_.tabs()[index].onClose : nullptr;
        DesktopTabController* tabs = &controller_;
        // The item handles its own clicks, so its callbacks close the menu themselves, through the
        // guard in case it is already gone. The close callback is reached through the icon, which
        // exists just when onClose is set, so an empty onClose is not called.
        auto* item = new DropDownItem(
            itemText(key), static_cast<bool>(onClose),
            [tabs, key, guard] {
                tabs->jumpToByKey(key);
                if (guard) {
                    guard->close();
                }
            },
            [onClose, guard] {
                onClose();
                if (guard) {
                    guard->close();
                }
            });
        item->setProperty("tabKey", key);
        auto* action = new QWidgetAction(menu);
        // The action takes ownership of the item, and the menu owns the action, so both go when
        // the menu is deleted.
        action->setDefaultWidget(item);
        menu->addAction(action);
    }
    menu_ = menu;
    menu->popup(pressedAt_);
    return menu;
}

WindowActionPanel::WindowActionPanel(DesktopTabController& controller, TabStrip& strip, QWidget* tail,
                                     LabelGetter labelGetter, QWidget* parent)
    : QWidget(parent), controller_(controller), strip_(strip)
{
    setObjectName(QStringLiteral("windowActionPanel"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    // Must exist before the first refresh, which uses it without a null check.
    dropDown_ = new TabDropDownButton(controller, std::move(labelGetter), strip.theme(), this);
    row->addWidget(dropDown_);
    if (tail) {
        row->addWidget(tail);
    }
    // Both signals matter: the controller's for tabs added, removed or changed, the strip's for
    // tabs that scroll in or out of view.
    connect(&controller_, &DesktopTabController::stateChanged, this, &WindowActionPanel::refresh);
    connect(&strip_, &TabStrip::invisibleTabKeysChanged, this, &WindowActionPanel::refresh);
    refresh();
}

bool WindowActionPanel::showTabDropDown() const
{
    const DesktopTabType t = controller_.tabType();
    return controller_.length() > 1 && t != DesktopTabType::main && t != DesktopTabType::terminal;
}

QStringList WindowActionPanel::existingInvisibleTab() const
{
    QStringList out;
    // Keys the controller does not know are left out, so they cannot keep the drop-down visible by
    // themselves.
    for (const QString& key : strip_.invisibleTabKeys()) {
        if (controller_.indexOf(key) >= 0) {
            out << key;
        }
    }
    return out;
}

void WindowActionPanel::refresh()
{
    const QStringList hidden = existingInvisibleTab();
    const bool shown = showTabDropDown() && !hidden.isEmpty();
    // The keys are handed over even when the button stays hidden, so its list is never older than
    // the last refresh. With three tabs that all fit, the list is empty and the button hides.
    dropDown_->setHiddenKeys(hidden);
    dropDown_->setVisible(shown);
}

} // namespace app
