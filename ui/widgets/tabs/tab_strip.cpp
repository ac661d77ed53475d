/*
 * Draws a row of tabs from the controller's list, scrolls it and opens pop-up menus for it. The
 * controller holds the truth: a click on a tab goes to the controller or to the tab's own
 * callback, and the controller's stateChanged signal leads back to sync, which reuses widgets by
 * key and then calls restyle. Scrolling, resizing and syncing each queue one visibility check,
 * which reports the tabs mostly out of view. Wheel turns and scroll requests both end in
 * animateTo, so one glide runs at a time.
 */
#include "widgets/tabs/tab_strip.h"

#include "widgets/base/plain_text.h"
#include "widgets/tabs/tab_icons.h"
#include "models/shell/debouncer.h"

#include <QEnterEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app {
namespace {

constexpr int kTabIconSize = 18;
constexpr int kCloseSlot = 18;
// A pop-up menu nobody closes goes by itself after five minutes.
constexpr int kMenuLifetimeMs = 300 * 1000;
// The strip lets the wheel act only once it has rested this long, then
// glides by 2.5 times the last turn.
constexpr int kWheelDebounceMs = 50;
constexpr int kWheelGlideMs = 200;
constexpr double kWheelFactor = 2.5;
constexpr int kScrollIntoViewMs = 300;
// At least this much of a tab must show for it to count as in view.
constexpr double kVisibleFraction = 0.75;

// The alpha comes first, in the form a Qt style sheet reads: 0x80ff0000 becomes "#80ff0000".
QString colorText(quint32 argb)
{
    return QColor::fromRgba(argb).name(QColor::HexArgb);
}

} // namespace

// The builder runs before this returns, and gets the same close function as the caller. That
// function may be called late or twice: the pop-up deletes itself on closing, and the guarded
// pointer then makes the call do nothing.
std::function<void()> showRightMenu(std::function<QWidget*(std::function<void()> close)> builder,
                                    const QPoint& globalPos)
{
    auto* popup = new QFrame(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popup->setObjectName(QStringLiteral("rightMenu"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setAttribute(Qt::WA_TranslucentBackground);
    QPointer<QFrame> guard(popup);
    std::function<void()> close = [guard] {
        if (guard) {
            guard->close();
        }
    };
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    if (QWidget* content = builder(close)) {
        layout->addWidget(content);
    }
    // The placement below reads the pop-up's width and height, so its size has to be settled
    // first.
    popup->adjustSize();
    // To the right of the pointer and above it where the screen has room.
    QPoint at(globalPos.x(), globalPos.y() - popup->height());
    if (QScreen* screen = QGuiApplication::screenAt(globalPos)) {
        const QRect area = screen->availableGeometry();
        // With the pointer at y 100 and a pop-up 160 high, the top would be at -60; above an area
        // starting at 0, so the menu opens downwards from 100 instead.
        if (at.y() < area.top()) {
            at.setY(globalPos.y());
        }
        // On an area from 0 to 1919, a pop-up 200 wide opened at x 1900 moves left to 1719. The
        // inner max keeps the upper bound from dropping below the lower one, which std::clamp
        // requires; a pop-up wider than the screen starts at its left edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popup->width())));
    }
    popup->move(at);
    // The pop-up is the timer's context object, so the callback is dropped if the menu has been
    // closed and deleted earlier.
    QTimer::singleShot(kMenuLifetimeMs, popup, [popup] { popup->close(); });
    popup->show();
    return close;
}

// Copies what it needs from the tab but keeps a reference to the controller, which must outlive
// it. The label text is made here once; since the strip reuses widgets by key, a later change of
// the label under the same key does not rebuild it.
TabWidget::TabWidget(DesktopTabController& controller, const TabInfo& tab, const TabStrip::Options& options,
                     QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      key_(tab.key),
      selectedIcon_(tab.selectedIcon),
      unselectedIcon_(tab.unselectedIcon),
      closable_(tab.closable),
      menuBuilder_(options.tabMenuBuilder),
      borderColor_(options.selectedBorderColor)
{
    setObjectName(QStringLiteral("tab"));
    setProperty("tabKey", key_);
    const bool mainWindow = controller.tabType() == DesktopTabType::main;
    // The main window's title row gives one of its 28 pixels to a divider below the tabs.
    tabHeight_ = mainWindow ? 27 : 28;
    setFixedHeight(tabHeight_);
    setMouseTracking(true);

    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("tabIcon"));
    icon_->setFixedSize(kTabIconSize, kTabIconSize);
    // Both pictures are required: a tab with just one of them shows no icon.
    icon_->setVisible(!selectedIcon_.isEmpty() && !unselectedIcon_.isEmpty());

    // The getter sees the raw label and the translation sees the getter's result. Eliding comes
    // last, so the tooltip can still carry the full text.
    QString text = options.labelGetter ? options.labelGetter(tab.label) : tab.label;
    if (options.translate) {
        text = options.translate(text);
    }
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("tabLabel"));
    label_->setAlignment(Qt::AlignCenter);
    // A tab's label is often a peer's name or host name: shown as it came.
    showPlain(label_);
    label_->setText(label_->fontMetrics().elidedText(text, Qt::ElideRight, options.maxLabelWidth));
    label_->setMaximumWidth(options.maxLabelWidth);
    label_->setToolTip(mainWindow ? QString() : plainToolTip(text));

    auto* row = new QHBoxLayout(this);
    // The divider is painted in the last pixel on the right.
    row->setContentsMargins(10, 0, 5 + 1, 0);
    row->setSpacing(0);
    if (options.tabBuilder) {
        row->addWidget(options.tabBuilder(key_, icon_, label_, TabThemeConf{}));
    } else {
        row->addWidget(icon_);
        // The tab itself is not shown yet, so isVisible would be false here for any icon;
        // isVisibleTo asks whether the icon would show along with the tab.
        if (icon_->isVisibleTo(this)) {
            row->addSpacing(5);
        }
        row->addWidget(label_);
    }
    row->addSpacing(10);
    // The slot keeps its width while the button in it is hidden, so a tab does not grow or shrink
    // as the pointer enters and leaves.
    auto* slot = new QWidget(this);
    slot->setFixedSize(kCloseSlot, kCloseSlot);
    close_ = new QToolButton(slot);
    close_->setObjectName(QStringLiteral("tabClose"));
    close_->setFixedSize(kCloseSlot, kCloseSlot);
    close_->setIconSize(QSize(kCloseSlot - 4, kCloseSlot - 4));
    close_->setAutoRaise(true);
    close_->hide();
    connect(close_, &QToolButton::clicked, this, &TabWidget::closeTab);
    row->addWidget(slot);
}

void TabWidget::setLook(bool selected, bool dividerShown, const TabbarTheme& theme)
{
    // styled_ is false until the first call, which forces a full pass even when the arguments
    // happen to equal the members' initial values.
    const bool themeChanged = !styled_ || theme.colors != theme_.colors;
    if (!themeChanged && selected == selected_ && dividerShown == divider_) {
        return;
    }
    const bool selectionChanged = !styled_ || selected != selected_;
    selected_ = selected;
    divider_ = dividerShown;
    // drawLook takes its colours from theme_, so the new theme has to be stored before it is
    // called.
    theme_ = theme;
    if (themeChanged) {
        // Each look is drawn once per theme, when first shown; a selection
        // then only swaps them. Most tabs of a start show one of the two.
        lookDrawn_[false] = lookDrawn_[true] = false;
    }
    if (themeChanged || selectionChanged) {
        drawLook(selected);
        QPalette p = label_->palette();
        p.setColor(QPalette::WindowText,
                   QColor::fromRgba(theme.color(selected ? TabbarColor::selectedText : TabbarColor::unselectedText)));
        label_->setPalette(p);
        // A tab without pictures has a null look and leaves the icon label alone.
        if (!iconLook_[selected].isNull()) {
            icon_->setPixmap(iconLook_[selected]);
        }
        close_->setIcon(closeLook_[selected]);
    }
    if (themeChanged) {
        // Setting a style sheet makes Qt restyle the button, so it is done on a theme change and
        // not on each selection. A radius of 9 on an 18 pixel button gives a round hover mark.
        close_->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 9px; }"
                                             "QToolButton:hover { background: %1; }")
                                  .arg(colorText(theme.color(TabbarColor::closeHover))));
    }
    styled_ = true;
    // The background, the border and the divider are painted in paintEvent from the members set
    // above.
    update();
}

// The argument doubles as the array index: 0 is the unselected look, 1 the selected one. Clearing
// lookDrawn_ is what makes a look be drawn again.
void TabWidget::drawLook(bool selected)
{
    if (lookDrawn_[selected]) {
        return;
    }
    lookDrawn_[selected] = true;
    if (!selectedIcon_.isEmpty() && !unselectedIcon_.isEmpty()) {
        iconLook_[selected] = tintedIcon(selected ? selectedIcon_ : unselectedIcon_, kTabIconSize,
                                         theme_.color(selected ? TabbarColor::selectedTabIcon
                                                               : TabbarColor::unselectedTabIcon));
    }
    // A tab that cannot be closed never shows its close button.
    if (closable_) {
        closeLook_[selected] = QIcon(tintedIcon(QStringLiteral(":/assets/close.svg"), kCloseSlot,
                                                theme_.color(selected ? TabbarColor::selectedIcon
                                                                      : TabbarColor::unselectedIcon)));
    }
}

void TabWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // In a tab 120 wide the background covers pixels 0 to 118 and the divider takes 119. The
    // divider stays 10 clear of top and bottom, which leaves 8 pixels of a 28 high tab.
    const int dividerX = width() - 1;
    if (selected_) {
        p.fillRect(QRect(0, 0, dividerX, height()), QColor::fromRgba(theme_.color(TabbarColor::selectedTabBackground)));
        if (borderColor_) {
            p.fillRect(QRect(0, height() - 1, dividerX, 1), QColor::fromRgba(*borderColor_));
        }
    }
    if (divider_) {
        p.fillRect(QRect(dividerX, 10, 1, std::max(0, height() - 20)),
                   QColor::fromRgba(theme_.color(TabbarColor::divider)));
    }
}

void TabWidget::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    updateClose();
}

void TabWidget::leaveEvent(QEvent*)
{
    hovered_ = false;
    updateClose();
}

void TabWidget::updateClose()
{
    close_->setVisible(hovered_ && closable_);
}

void TabWidget::mousePressEvent(QMouseEvent* event)
{
    // Presses and drags that start on a tab stay here: they neither select
    // through the title row nor drag the window.
    event->accept();
    // The menu opens on the press, not on the release. The lambda carries its own copies of the
    // builder and the key, so it does not depend on this widget.
    if (event->button() == Qt::RightButton && menuBuilder_) {
        const QString key = key_;
        TabMenuBuilder builder = menuBuilder_;
        showRightMenu([builder, key](std::function<void()> close) { return builder(key, std::move(close)); },
                      event->globalPosition().toPoint());
    }
}

void TabWidget::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

void TabWidget::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Qt sends the release to the widget that got the press, wherever the pointer is by then;
    // releasing outside the tab therefore cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        tap();
    }
}

// Finds the tab by key, since its index shifts when tabs before it come or go; a key the
// controller no longer has is ignored.
void TabWidget::tap()
{
    const int index = controller_.indexOf(key_);
    if (index < 0) {
        return;
    }
    // Copied out first: jumpTo notifies listeners, which may change the tab list and invalidate a
    // reference into it.
    const std::function<void()> onTap = controller_.tabs()[index].onTap;
    controller_.jumpTo(index);
    if (onTap) {
        onTap();
    }
}

void TabWidget::closeTab()
{
    const int index = controller_.indexOf(key_);
    if (index < 0) {
        return;
    }
    // A tab's own close handler replaces the removal and has to remove the tab itself if it should
    // go. The copy keeps the function alive while it runs, even if it removes its own entry.
    const std::function<void()> onClose = controller_.tabs()[index].onClose;
    if (onClose) {
        onClose();
    } else {
        controller_.remove(index);
    }
}

TabStrip::TabStrip(DesktopTabController& controller, Options options, Scheduler& scheduler, QWidget* parent)
    : QScrollArea(parent), controller_(controller), options_(std::move(options)), scheduler_(scheduler)
{
    setObjectName(QStringLiteral("tabStrip"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // As wide as its tabs where the title row has room (sizeHint).
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    row_ = new QWidget;
    row_->setObjectName(QStringLiteral("tabRow"));
    row_->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(row_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The row follows its layout's size, so a tab that grows resizes the row, and eventFilter
    // passes the new width on.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setWidget(row_);
    row_->installEventFilter(this);
    connect(&controller_, &DesktopTabController::stateChanged, this, &TabStrip::sync);
    connect(&controller_, &DesktopTabController::scrollIntoViewRequested, this, &TabStrip::scrollIntoView);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &TabStrip::scheduleVisibilityCheck);
    // The signal reports later changes; the tabs already in the controller are laid out here.
    sync();
}

TabStrip::~TabStrip()
{
    if (animation_) {
        animation_->stop();
    }
}

void TabStrip::setTheme(const TabbarTheme& theme)
{
    theme_ = theme;
    restyle();
}

TabWidget* TabStrip::tabWidget(const QString& key) const
{
    const auto it = widgets_.find(key);
    return it == widgets_.end() ? nullptr : it->second;
}

// Read from the layout and not from laidOut_, so that sync can compare the order on screen with
// the one it wants.
QList<TabWidget*> TabStrip::tabWidgets() const
{
    QList<TabWidget*> out;
    QLayout* layout = row_->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* tab = qobject_cast<TabWidget*>(layout->itemAt(i)->widget())) {
            out << tab;
        }
    }
    return out;
}

bool TabStrip::canScroll() const
{
    return horizontalScrollBar()->maximum() > 0;
}

bool TabStrip::isHideSingleItem() const
{
    return controller_.tabType() == DesktopTabType::main && controller_.length() == 1;
}

// Brings the widgets in line with the controller's tabs. With widgets for a, b, c and tabs a, c,
// d, it reuses a and c, creates d and drops b. When the tabs are the same as before, it stops
// after restyling.
void TabStrip::sync()
{
    const QList<TabInfo>& tabs = controller_.tabs();
    const bool hide = isHideSingleItem();
    // While the main window's single tab is hidden, laidOut_ is empty and the sizes differ, so the
    // full pass runs again.
    if (synced_ && hide == syncedHidden_ && sameTabsAsLaidOut()) {
        // Only the selection moved: the tabs around it change their look.
        restyle();
        return;
    }
    synced_ = true;
    syncedHidden_ = hide;
    std::map<QString, TabWidget*> kept;
    QList<TabWidget*> order;
    if (!hide) {
        for (const TabInfo& tab : tabs) {
            TabWidget* w = nullptr;
            if (auto it = widgets_.find(tab.key); it != widgets_.end()) {
                w = it->second;
                // Reused widgets leave widgets_, so what remains after the loop are the tabs that
                // have gone.
                widgets_.erase(it);
            } else {
                w = new TabWidget(controller_, tab, options_, row_);
            }
            kept[tab.key] = w;
            order << w;
        }
    }
    for (auto& [key, gone] : widgets_) {
        row_->layout()->removeWidget(gone);
        gone->hide();
        // Deletion waits for the event loop because sync can run inside the removed tab's own
        // click handler, by way of closeTab and the controller.
        gone->deleteLater();
    }
    widgets_ = std::move(kept);
    laidOut_ = order;
    auto* layout = static_cast<QHBoxLayout*>(row_->layout());
    // Removing tabs alone leaves the rest in order, and nothing is moved. Otherwise the widgets
    // are all taken out first, so that adding them back yields exactly the wanted order.
    if (tabWidgets() != order) {
        for (TabWidget* w : order) {
            layout->removeWidget(w);
        }
        for (TabWidget* w : order) {
            layout->addWidget(w);
            w->show();
        }
    }
    // Tabs came, went or moved: every one is styled for its place.
    restyledAround_ = -1;
    restyle();
    // The strip takes only the room its tabs need; the rest of the title
    // row stays free for dragging the window.
    row_->adjustSize();
    setMaximumWidth(row_->sizeHint().width());
    setFixedHeight(controller_.tabType() == DesktopTabType::main ? 27 : 28);
    // The title row lays the strip out again at its new width.
    updateGeometry();
    scheduleVisibilityCheck();
}

QSize TabStrip::sizeHint() const
{
    return QSize(row_->sizeHint().width(), QScrollArea::sizeHint().height());
}

bool TabStrip::eventFilter(QObject* watched, QEvent* event)
{
    // A tab grows when its connection becomes known: the strip follows.
    if (watched == row_ && event->type() == QEvent::Resize) {
        setMaximumWidth(row_->width());
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

bool TabStrip::sameTabsAsLaidOut() const
{
    const QList<TabInfo>& tabs = controller_.tabs();
    if (tabs.size() != laidOut_.size()) {
        return false;
    }
    for (int i = 0; i < tabs.size(); ++i) {
        // Keys are shared copies of the tab's own: the same text in memory
        // unless the tab changed.
        const QString& key = laidOut_[i]->key();
        if (tabs[i].key.constData() != key.constData() && tabs[i].key != key) {
            return false;
        }
    }
    return true;
}

// Going from tab 1 to tab 5 of eight restyles 0, 1, 2 and 4, 5, 6, and skips 3 and 7. A negative
// restyledAround_ turns the skipping off, which sync uses after changing the layout.
void TabStrip::restyle()
{
    const int s = controller_.selectedIndex();
    const bool themeChanged = styledTheme_.colors != theme_.colors;
    for (int i = 0; i < laidOut_.size(); ++i) {
        // Besides a new theme only the tabs beside the old and the new
        // selection change (the divider of a tab left of a selected one goes).
        if (!themeChanged && restyledAround_ >= 0 && std::abs(i - restyledAround_) > 1 && std::abs(i - s) > 1) {
            continue;
        }
        // With tab 2 selected, tabs 1 and 2 lose their dividers, so the selected background has no
        // line on either side.
        laidOut_[i]->setLook(i == s, i != s && i != s - 1, theme_);
    }
    restyledAround_ = s;
    styledTheme_ = theme_;
}

void TabStrip::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    scheduleVisibilityCheck();
}

// Gathers a burst of scrolls, resizes and syncs into one check on a later turn of the event loop.
// The flag is cleared before the check, so a change made during it can queue another.
void TabStrip::scheduleVisibilityCheck()
{
    if (visibilityCheckPending_) {
        return;
    }
    visibilityCheckPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            visibilityCheckPending_ = false;
            checkVisibility();
        },
        Qt::QueuedConnection);
}

void TabStrip::checkVisibility()
{
    const int offset = horizontalScrollBar()->value();
    const int viewWidth = viewport()->width();
    // Starts from the last list, so keys that stay out of view keep their order and an unchanged
    // result compares equal.
    QStringList next = invisible_;
    for (TabWidget* w : tabWidgets()) {
        const int left = w->x() - offset;
        const int right = left + w->width();
        // A tab 120 wide at x 300 in a view 380 wide shows 80 pixels, a fraction of 0.67, and is
        // listed; with 90 showing it reaches 0.75 and is not. A tab of no width counts as out of
        // view.
        const int shown = std::max(0, std::min(right, viewWidth) - std::max(left, 0));
        const double fraction = w->width() > 0 ? double(shown) / w->width() : 0;
        if (fraction >= kVisibleFraction) {
            next.removeAll(w->key());
        } else if (!next.contains(w->key())) {
            next << w->key();
        }
    }
    const QStringList keys = controller_.keys();
    // Tabs closed while out of view have no widget to clear them from the list, so their keys are
    // dropped here.
    next.erase(std::remove_if(next.begin(), next.end(), [&](const QString& k) { return !keys.contains(k); }),
               next.end());
    if (next != invisible_) {
        // Stored before the signal, so that a slot reading invisibleTabKeys sees the new list.
        invisible_ = next;
        emit invisibleTabKeysChanged(invisible_);
    }
}

void TabStrip::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (!canScroll()) {
        return;
    }
    // One notch of a wheel moves about a tab's width once multiplied.
    const QPoint pixels = event->pixelDelta();
    // A notch down gives an angle of -120, so dy is 40 and the strip moves 100 pixels to the
    // right; a notch up moves it as far left. Pixel deltas, where the device sends them, are used
    // unscaled.
    const double dy = !pixels.isNull() ? -pixels.y() : -event->angleDelta().y() / 120.0 * 40.0;
    // A newer turn makes the waiting ones stale. Their distances are not added up: the last turn
    // alone sets the glide, from where the bar stands when the delay ends.
    const unsigned generation = ++wheelGeneration_;
    QPointer<TabStrip> self(this);
    scheduler_.after(kWheelDebounceMs, [self, generation, dy] {
        if (self && generation == self->wheelGeneration_) {
            self->animateTo(qRound(self->horizontalScrollBar()->value() + kWheelFactor * dy), kWheelGlideMs);
        }
    });
}

// Moves just far enough to show the tab's share. With a view of 400, a maximum of 200 and 6 items,
// a share is 100; index 5 ends at 600, so the bar goes from 0 to 200. From 150, index 1 starts at
// 100 and the bar goes back there. A share already in view causes no movement.
void TabStrip::scrollIntoView(int index)
{
    const int count = controller_.scrollItemCount();
    if (count <= 0 || index < 0 || index >= count) {
        return;
    }
    QScrollBar* bar = horizontalScrollBar();
    // Each tab counts as an equal share of the whole scrollable width.
    const double extent = double(viewport()->width() + bar->maximum()) / count;
    const double start = index * extent;
    const double end = start + extent;
    const int current = bar->value();
    int target = current;
    if (start < current) {
        target = qRound(start);
    } else if (end > current + viewport()->width()) {
        target = qRound(end - viewport()->width());
    }
    if (target != current) {
        animateTo(target, kScrollIntoViewMs);
    }
}

void TabStrip::animateTo(int offset, int durationMs)
{
    QScrollBar* bar = horizontalScrollBar();
    const int target = std::clamp(offset, 0, bar->maximum());
    // Two animations would fight over the bar's value. Stopping the old one also lets it delete
    // itself, and the new one starts from wherever it had got to.
    if (animation_) {
        animation_->stop();
    }
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(durationMs);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace app
