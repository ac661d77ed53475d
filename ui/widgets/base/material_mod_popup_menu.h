#pragma once

#include "widgets/base/popup_menu.h"

#include <QFrame>
#include <QFuture>
#include <QList>
#include <QMarginsF>
#include <QRectF>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace app {

using MenuEntries = QList<std::shared_ptr<MenuEntryBase>>;

// Where a popup menu goes, all in the overlay's coordinates (for a popup
// window: the virtual desktop's). The sub-screens are the areas the menu must
// not straddle (the monitors); none means the whole overlay is one.
struct PopupLayoutInput {
    QSizeF overlay;
    QSizeF menu;
    QRectF anchor;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QMarginsF padding;
    QList<QRectF> subScreens;
};

// The menu's place and size: at the anchor's top, its left edge at the
// anchor's left (its right edge at the anchor's right for right-to-left
// text), then pushed inside the sub-screen nearest the anchor, minus the
// padding. The menu is never larger than the overlay minus the padding.
QRectF popupMenuGeometry(const PopupLayoutInput& input);

// The menu's surface: its lines stacked with 8 above and below, as wide as
// the widest line. Shown inline it cannot close; its lines still act.
class PopupMenu : public QFrame, public MenuCloser {
    Q_OBJECT
public:
    PopupMenu(MenuEntries entries, const MenuConfig& config, QWidget* parent = nullptr,
              MenuCloser* closer = nullptr);
    // Shown inside a pop-up of its caller's: `close` closes that pop-up.
    PopupMenu(MenuEntries entries, const MenuConfig& config, std::function<void()> close, QWidget* parent = nullptr);

    const MenuEntries& entries() const { return entries_; }
    // Paints the menu in the theme in force at `context`; a menu follows its
    // parent's theme when built.
    void followTheme(const QWidget* context);
    // The line built for the entry at `index`; none past the end.
    QWidget* line(int index) const;
    bool canPop() const override { return closer_ ? closer_->canPop() : static_cast<bool>(close_); }
    void pop() override
    {
        if (closer_) {
            closer_->pop();
        } else if (close_) {
            close_();
        }
    }

private:
    void build(const MenuConfig& config);

    MenuEntries entries_;
    MenuCloser* closer_ = nullptr;
    std::function<void()> close_;
};

// The menu shown as a popup window: it closes on a press outside, on Escape
// and when a line closes it, and is freed once closed.
class PopupMenuRoute : public QFrame, public MenuCloser {
    Q_OBJECT
public:
    PopupMenuRoute(MenuEntries entries, const MenuConfig& config, QWidget* parent);
    ~PopupMenuRoute() override;

    PopupMenu* menu() const { return menu_; }

    // Finishes as the menu closes, also when it is deleted open.
    QFuture<void> closed();

signals:
    // Sent once, at the moment the menu closes.
    void dismissed();

public:
    bool canPop() const override { return isVisible(); }
    void pop() override { close(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    PopupMenu* menu_ = nullptr;
    bool finished_ = false;
    void finish();
};

namespace material_mod_popup_menu {
// Shows the entries at `anchor` (in the coordinates of `context`), opening at
// once; the future finishes when the menu has closed.
QFuture<void> showMenu(QWidget* context, MenuEntries entries, const QRect& anchor, const MenuConfig& config = {});
// The same, answering the shown menu (a child of `context`, freed once
// closed) for a caller that names it or follows it.
PopupMenuRoute* openMenu(QWidget* context, MenuEntries entries, const QRect& anchor, const MenuConfig& config = {});
// At a point on the screen, as a context menu opens where the pointer pressed.
PopupMenuRoute* openMenuAt(QWidget* context, MenuEntries entries, const QPoint& globalPos,
                           const MenuConfig& config = {});
} // namespace material_mod_popup_menu

} // namespace app
