/*
 * Builds, styles, places and shows popup menus. openMenu() wraps a PopupMenu in a PopupMenuRoute,
 * the popup window, measures it, gets its place from popupMenuGeometry() and shows it;
 * openMenuAt() and showMenu() go through it as well. Closing the route deletes it, and finish()
 * sends dismissed() once, on close or at the latest on destruction, which completes the future
 * from closed().
 */
#include "widgets/base/material_mod_popup_menu.h"

#include "services/theme/my_theme.h"
#include "models/base/future_coroutine.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace app {

// Works in coordinates whose origin is the overlay's top left. The size is first limited to the
// overlay less its padding, then the menu is put at the anchor and pushed back inside the nearest
// screen.
QRectF popupMenuGeometry(const PopupLayoutInput& in)
{
    const QSizeF maxSize(std::max(0.0, in.overlay.width() - in.padding.left() - in.padding.right()),
                         std::max(0.0, in.overlay.height() - in.padding.top() - in.padding.bottom()));
    const QSizeF menu = in.menu.boundedTo(maxSize);

    // In a right-to-left layout the right edges line up: an anchor ending at 300 and a menu 120
    // wide give x = 180. The top is the anchor's own, so the menu opens over the anchor, not below
    // it.
    double x = in.direction == Qt::RightToLeft ? in.anchor.right() - menu.width() : in.anchor.left();
    double y = in.anchor.top();

    // Without sub-screens the whole overlay serves as the one screen.
    QRectF screen(QPointF(0, 0), in.overlay);
    if (!in.subScreens.isEmpty()) {
        const QPointF centre = in.anchor.center();
        double best = std::numeric_limits<double>::infinity();
        for (const QRectF& s : in.subScreens) {
            const QPointF d = s.center() - centre;
            // The nearest screen is judged by centres. With two 1920 x 1080 screens side by side,
            // an anchor centred at (1900, 540) is 940 from the first and 980 from the second, so
            // the first wins. On a tie the earlier one stays.
            const double distance = std::hypot(d.x(), d.y());
            if (distance < best) {
                best = distance;
                screen = s;
            }
        }
    }

    // With a screen ending at 1920, a right padding of 8 and a menu 200 wide, x = 1800 would reach
    // 2000, past 1912, so x becomes 1712.
    if (x < screen.left() + in.padding.left()) {
        x = screen.left() + in.padding.left();
    } else if (x + menu.width() > screen.right() - in.padding.right()) {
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

// For a menu closed through a MenuCloser, as the route does; the other constructor takes a plain
// function instead.
PopupMenu::PopupMenu(MenuEntries entries, const MenuConfig& config, QWidget* parent, MenuCloser* closer)
    : QFrame(parent), entries_(std::move(entries)), closer_(closer)
{
    build(config);
}

PopupMenu::PopupMenu(MenuEntries entries, const MenuConfig& config, std::function<void()> close, QWidget* parent)
    : QFrame(parent), entries_(std::move(entries)), close_(std::move(close))
{
    build(config);
}

void PopupMenu::build(const MenuConfig& config)
{
    setObjectName(QStringLiteral("popupMenu"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);
    // Ties the frame's size to the layout's hint, so it follows its lines when they change.
    column->setSizeConstraint(QLayout::SetFixedSize);
    for (const auto& entry : entries_) {
        column->addWidget(entry->build(config, *this));
    }
    followTheme(parentWidget());
}

// Reads the theme from `context` and applies it to this menu. Each call replaces the whole style
// sheet, so it can be repeated for another context.
void PopupMenu::followTheme(const QWidget* context)
{
    const ThemePalette theme = themePaletteAt(context);
    applyTheme(this, theme.isDark ? ThemeMode::dark : ThemeMode::light);
    // The rounded frame draws its own background.
    setAutoFillBackground(false);
    // The lines leave their text and hover colours to the menu.
    const auto hex = [](quint32 argb) { return QColor::fromRgba(argb).name(QColor::HexArgb); };
    // Marked by a property, not by name: a caller may name its menu.
    setProperty("popupMenuSurface", true);
    // Comes after the property is set: Qt does not evaluate a property selector again when the
    // property changes later.
    setStyleSheet(QStringLiteral("*[popupMenuSurface=\"true\"] { background: %1; border: 1px solid %2; border-radius: 4px; }"
                                 "*[popupMenuSurface=\"true\"] QPushButton, *[popupMenuSurface=\"true\"] QLabel,"
                                 " *[popupMenuSurface=\"true\"] QRadioButton { color: %3; }"
                                 "*[popupMenuSurface=\"true\"] QPushButton:hover { background: %4; }")
                      .arg(hex(theme.card), hex(colorAt(context).border), hex(theme.text), hex(theme.hover)));
}

// Counts in the order in which build() added the entries; an index out of range gives null.
QWidget* PopupMenu::line(int index) const
{
    QLayoutItem* item = index >= 0 && index < layout()->count() ? layout()->itemAt(index) : nullptr;
    return item ? item->widget() : nullptr;
}

PopupMenuRoute::PopupMenuRoute(MenuEntries entries, const MenuConfig& config, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("popupMenuRoute"));
    // Closing deletes the route, so a plain pointer to it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window takes the menu's size whenever it changes, also once the
    // lines have taken their style's font as it shows.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The route is passed twice, as the menu's parent and as its closer.
    menu_ = new PopupMenu(std::move(entries), config, this, this);
    layout->addWidget(menu_);
}

// Covers a route destroyed without being closed, for instance together with its parent.
PopupMenuRoute::~PopupMenuRoute()
{
    finish();
}

QFuture<void> PopupMenuRoute::closed()
{
    // dismissed() is not sent a second time, so waiting for it now would never end.
    if (finished_) {
        return coro::ready();
    }
    // dismissed() is sent from the destructor at the latest, before the
    // object is gone: the future finishes rather than being canceled.
    return coro::fromCallback<void>(this, [this](auto resolve, auto) {
        connect(this, &PopupMenuRoute::dismissed, this, resolve);
    });
}

void PopupMenuRoute::finish()
{
    if (!finished_) {
        // Set before the signal, so a handler that leads back here does not send it again. After a
        // normal close, the destructor's call finds it set and does nothing.
        finished_ = true;
        emit dismissed();
    }
}

void PopupMenuRoute::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Leads to closeEvent(), so Escape reports dismissed() too.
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

// The future tells only that the menu has gone, not what was chosen.
QFuture<void> showMenu(QWidget* context, MenuEntries entries, const QRect& anchor, const MenuConfig& config)
{
    return openMenu(context, std::move(entries), anchor, config)->closed();
}

PopupMenuRoute* openMenuAt(QWidget* context, MenuEntries entries, const QPoint& globalPos, const MenuConfig& config)
{
    // With an empty anchor the menu's top left corner lands on the point, or its top right corner
    // in a right-to-left layout, unless a screen edge pushes it away.
    return openMenu(context, std::move(entries), QRect(context->mapFromGlobal(globalPos), QSize(0, 0)), config);
}

PopupMenuRoute* openMenu(QWidget* context, MenuEntries entries, const QRect& anchor, const MenuConfig& config)
{
    auto* route = new PopupMenuRoute(std::move(entries), config, context);
    // The route needs its final size before it is shown, as the placement below depends on it.
    route->adjustSize();

    const QRect global(context->mapToGlobal(anchor.topLeft()), anchor.size());
    QScreen* screen = context->screen();
    // The virtual desktop can start at negative coordinates, while popupMenuGeometry() counts from
    // zero. Its corner is therefore subtracted from anchor and screens and added back to the
    // result: with a desktop starting at x = -1920, an anchor at -100 becomes 1820.
    const QRect desktop = screen->virtualGeometry();
    PopupLayoutInput in;
    in.overlay = desktop.size();
    in.menu = route->size();
    in.anchor = QRectF(global.translated(-desktop.topLeft()));
    in.direction = context->layoutDirection();
    for (QScreen* s : screen->virtualSiblings()) {
        in.subScreens.append(QRectF(s->geometry().translated(-desktop.topLeft())));
    }
    const QRect placed = popupMenuGeometry(in).toRect().translated(desktop.topLeft());
    route->setGeometry(placed);
    route->show();
    return route;
}

} // namespace material_mod_popup_menu

} // namespace app
