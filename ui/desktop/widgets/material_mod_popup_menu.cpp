/*
 * Places and shows a popup menu and reports its closing through a future. showMenu wraps the
 * entries in a PopupMenuRoute, measures it, has popupMenuGeometry pick a spot and returns the
 * route's future. The route is a top-level popup that deletes itself on close and hands itself to
 * the inner PopupMenu as its closer.
 */
#include "desktop/widgets/material_mod_popup_menu.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace app {

QRectF popupMenuGeometry(const PopupLayoutInput& in)
{
    // Clamped at zero, so padding larger than the overlay gives an empty size and not a negative
    // one.
    const QSizeF maxSize(std::max(0.0, in.overlay.width() - in.padding.left() - in.padding.right()),
                         std::max(0.0, in.overlay.height() - in.padding.top() - in.padding.bottom()));
    const QSizeF menu = in.menu.boundedTo(maxSize);

    double x = in.direction == Qt::RightToLeft ? in.anchor.right() - menu.width() : in.anchor.left();
    double y = in.anchor.top();

    QRectF screen(QPointF(0, 0), in.overlay);
    // Without sub-screens the whole overlay counts as one screen. Otherwise the screen whose
    // centre lies nearest the anchor's centre wins, and on a tie the earlier one in the list.
    if (!in.subScreens.isEmpty()) {
        const QPointF centre = in.anchor.center();
        double best = std::numeric_limits<double>::infinity();
        for (const QRectF& s : in.subScreens) {
            const QPointF d = s.center() - centre;
            const double distance = std::hypot(d.x(), d.y());
            if (distance < best) {
                best = distance;
                screen = s;
            }
        }
    }

    if (x < screen.left() + in.padding.left()) {
        x = screen.left() + in.padding.left();
    } else if (x + menu.width() > screen.right() - in.padding.right()) {
        // With a screen 1920 wide, a padding of 8, an anchor at 1800 and a menu 200 wide, 2000
        // exceeds 1912, so x becomes 1920 - 200 - 8 = 1712.
        x = screen.right() - menu.width() - in.padding.right();
    }
    // Measured from the chosen screen's top, so a menu on a lower monitor is
    // kept on it.
    if (y < screen.top() + in.padding.top()) {
        y = screen.top() + in.padding.top();
    } else if (y + menu.height() > screen.bottom() - in.padding.bottom()) {
        y = screen.bottom() - menu.height() - in.padding.bottom();
    }
    return {QPointF(x, y), menu};
}

PopupMenu::PopupMenu(MenuEntries entries, const MenuConfig& config, QWidget* parent, MenuCloser* closer)
    : QFrame(parent), entries_(std::move(entries)), closer_(closer)
{
    setObjectName(QStringLiteral("popupMenu"));
    setStyleSheet(QStringLiteral("#popupMenu { background: palette(base); border: 1px solid rgba(0, 0, 0, 40);"
                                 " border-radius: 4px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);
    // Keeps the menu at its size hint, which the route's adjustSize() then measures.
    column->setSizeConstraint(QLayout::SetFixedSize);
    // Goes over the member, because the parameter was moved from above.
    for (const auto& entry : entries_) {
        column->addWidget(entry->build(config, *this));
    }
}

PopupMenuRoute::PopupMenuRoute(MenuEntries entries, const MenuConfig& config, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("popupMenuRoute"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PopupMenu(std::move(entries), config, this, this));
    promise_.start();
}

PopupMenuRoute::~PopupMenuRoute()
{
    // Covers a route deleted without a close event, such as with its parent; after a normal close
    // the flag makes this a no-op.
    finish();
}

void PopupMenuRoute::finish()
{
    if (!finished_) {
        finished_ = true;
        promise_.finish();
    }
}

void PopupMenuRoute::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void PopupMenuRoute::closeEvent(QCloseEvent* event)
{
    QFrame::closeEvent(event);
    finish();
}

namespace material_mod_popup_menu {

QFuture<void> showMenu(QWidget* context, MenuEntries entries, const QRect& anchor, const MenuConfig& config)
{
    auto* route = new PopupMenuRoute(std::move(entries), config, context);
    QFuture<void> closed = route->closed();
    // The size must be settled before it is read as the menu size below.
    route->adjustSize();

    const QRect global(context->mapToGlobal(anchor.topLeft()), anchor.size());
    QScreen* screen = context->screen();
    const QRect desktop = screen->virtualGeometry();
    PopupLayoutInput in;
    in.overlay = desktop.size();
    in.menu = route->size();
    // The virtual desktop may start at negative coordinates: with its left edge at -1920, a global
    // x of -100 becomes 1820 here and is shifted back after placing.
    in.anchor = QRectF(global.translated(-desktop.topLeft()));
    in.direction = context->layoutDirection();
    for (QScreen* s : screen->virtualSiblings()) {
        in.subScreens.append(QRectF(s->geometry().translated(-desktop.topLeft())));
    }
    const QRect placed = popupMenuGeometry(in).toRect().translated(desktop.topLeft());
    route->setGeometry(placed);
    route->show();
    return closed;
}

} // namespace material_mod_popup_menu

} // namespace app
