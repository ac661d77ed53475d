/*
 * Paints an icon over a rounded ground whose colour follows the pointer, and runs its own tooltip
 * timer in place of the style's. Entering the button starts the timer and leaving it stops the
 * timer. A click calls the stored callback; once a builder is set, a press opens the menu instead.
 * That menu is filled as it is about to show and emptied after it has hidden.
 */
#include "widgets/base/menu_button.h"

#include <QEnterEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolTip>

namespace app {

MenuButton::MenuButton(const QIcon& icon, QColor color, QColor hoverColor, QWidget* parent)
    : QToolButton(parent), color_(color), hoverColor_(hoverColor)
{
    setIcon(icon);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    tooltipDelay_.setSingleShot(true);
    tooltipDelay_.setInterval(300);
    connect(&tooltipDelay_, &QTimer::timeout, this, [this] {
        // The text is read when the 300 ms are over, so one set during the wait is the one shown,
        // and an empty one shows nothing.
        if (hovering_ && !tooltip_.isEmpty()) {
            QToolTip::showText(mapToGlobal(rect().bottomLeft()), tooltip_, this);
        }
    });
    connect(this, &QToolButton::clicked, this, [this] {
        if (onPressed_) {
            onPressed_();
        }
    });
}

void MenuButton::setMenuBuilder(std::function<void(QMenu&)> builder)
{
    builder_ = std::move(builder);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("menuButtonMenu"));
    setMenu(menu);
    setPopupMode(QToolButton::InstantPopup);
    // Qt passes a submenu's hovered line up to the menus that opened it.
    connect(menu, &QMenu::hovered, this, &MenuButton::menuHovered);
    connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
        // The open menu says what the tooltip would.
        tooltipDelay_.stop();
        QToolTip::hideText();
        menu->clear();
        builder_(*menu);
    });
    // An entry's action runs after the menu has started hiding, so its
    // entries go on the next turn of the loop.
    connect(menu, &QMenu::aboutToHide, menu, [menu] {
        QMetaObject::invokeMethod(
            menu,
            [menu] {
                // A menu reopened before this turn has already been filled again by aboutToShow,
                // so its new entries must stay.
                if (!menu->isVisible()) {
                    menu->clear();
                }
            },
            Qt::QueuedConnection);
    });
}

bool MenuButton::event(QEvent* event)
{
    // Our own delay replaces the style's.
    if (event->type() == QEvent::ToolTip) {
        return true;
    }
    return QToolButton::event(event);
}

// Draws the whole button without the style, so there is no frame and no menu arrow.
void MenuButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, background());
    const QSize size = iconSize();
    // Centres the icon: a 40 by 30 button with 16-pixel icons puts its corner at (12, 7).
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    icon().paint(&painter, target, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

void MenuButton::enterEvent(QEnterEvent* event)
{
    hovering_ = true;
    tooltipDelay_.start();
    update();
    QToolButton::enterEvent(event);
}

void MenuButton::leaveEvent(QEvent* event)
{
    hovering_ = false;
    tooltipDelay_.stop();
    QToolTip::hideText();
    update();
    QToolButton::leaveEvent(event);
}

} // namespace app
