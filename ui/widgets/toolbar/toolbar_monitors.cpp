/*
 * Lets the user switch between the displays of a peer that has more than one. Small functions
 * decide which buttons exist and what a press means, and the two widgets apply them. In
 * ToolbarMonitors, a change of the model or of the peer's shared states leads to refresh(), which
 * takes a snapshot of what the buttons depend on and rebuilds them when it differs from the last
 * one built. The result is either a row of buttons or one button with a menu, and both send
 * presses through choose(). CycleMonitorButton instead steps to the next display on each click.
 */
#include "widgets/toolbar/toolbar_monitors.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "models/session/shared_state.h"
#include "services/theme/my_theme.h"
#include "widgets/base/menu_button.h"
#include "widgets/toolbar/remote_toolbar.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/input/input_model.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/translation.h"
#include "services/windows/window_helpers.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <cmath>

namespace app {
namespace monitors {

// With 2 displays and multiUi this gives indexes 0, 1 and kAllDisplayValue, with the tooltips "#1
// monitor", "#2 monitor" and "all monitors". In row mode the tooltips stay empty. Indexes count
// from 0, the texts from 1.
QList<MonitorButton> monitorButtons(int displayCount, bool multiUi, bool rowMode)
{
    QList<MonitorButton> out;
    for (int i = 0; i < displayCount; ++i) {
        out.append({i, rowMode ? QString() : QStringLiteral("#%1 monitor").arg(i + 1)});
    }
    // With a single display, "all" would be the same as that display.
    if (multiUi && displayCount > 1) {
        out.append({kAllDisplayValue, rowMode ? QString() : QStringLiteral("all monitors")});
    }
    return out;
}

// A non-empty text means that privacy mode is on, which hides the monitors whatever their number.
bool monitorsShown(const QString& privacyState, int displayCount)
{
    return privacyState.isEmpty() && displayCount > 1;
}

// With display 0 current, pressing 0 does nothing; pressing 1 opens an own window if both flags
// are set and otherwise switches within the tab. The test for the current display comes first, so
// it holds in either mode.
Choice choose(int index, int current, bool multiUi, bool individualWindows)
{
    if (index == current) {
        return Choice::nothing;
    }
    return multiUi && individualWindows ? Choice::ownWindow : Choice::sameTab;
}

// Wraps after the last display: with 3 displays, 1 leads to 2, and 2 leads to 3 >= 3 and so back
// to 0. A current index beyond the count also ends at 0.
int nextDisplay(int current, int count)
{
    const int next = current + 1;
    return next >= count ? 0 : next;
}

// Display 0 of 2 reads "1/2" after two leading spaces, which count towards the width that
// sizeHint() measures.
QString cycleLabel(int current, int count)
{
    return QStringLiteral("  %1/%2").arg(current + 1).arg(count);
}

// Gives none when no map can be laid out; the callers then leave their button without a picture.
// `current` is compared with the box positions, so a value outside them highlights no box.
std::optional<QPixmap> drawMonitorMap(const QList<toolbar::DisplayBox>& displays,
                                      const std::optional<QRectF>& bounds, int current, const QColor& highlight)
{
    const std::optional<toolbar::MonitorMap> map = toolbar::monitorMap(displays, bounds);
    if (!map) {
        return std::nullopt;
    }
    // Rounded up so that a fractional size does not lose its right or bottom edge.
    QPixmap pixmap(static_cast<int>(std::ceil(map->size.width())), static_cast<int>(std::ceil(map->size.height())));
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    for (qsizetype i = 0; i < map->boxes.size(); ++i) {
        const QRectF box = map->boxes[i];
        const bool isCurrent = i == current;
        // Pen and brush are set again for each box, since drawing the number changes the pen.
        p.setPen(QPen(Qt::gray, 1));
        p.setBrush(isCurrent ? highlight : QColor(Qt::white));
        p.drawRect(box);
        QFont font = p.font();
        font.setBold(true);
        // The number takes 65 % of the box's shorter side: a 30 x 24 box gives 15.6, cut to 15. At
        // least 1, because Qt refuses a pixel size of 0.
        font.setPixelSize(std::max(1, static_cast<int>(0.65 * std::min(box.width(), box.height()))));
        p.setFont(font);
        p.setPen(isCurrent ? QColor(Qt::white) : RemoteToolbar::inactive);
        p.drawText(box, Qt::AlignCenter, QString::number(i + 1));
    }
    return pixmap;
}

} // namespace monitors

namespace {


// A display's button picture: the screen in white with its number on it.
QIcon displayIcon(int index, bool current)
{
    QPixmap pixmap = tintedPicture(QStringLiteral(":/assets/screen.svg"), Qt::white, RemoteToolbar::iconSize).pixmap(RemoteToolbar::iconSize);
    QPainter p(&pixmap);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(12);
    p.setFont(font);
    p.setPen(current ? RemoteToolbar::blue : RemoteToolbar::inactive);
    // On the screen, above its stand.
    const QSize size = pixmap.deviceIndependentSize().toSize();
    // The painter works in device-independent units, hence the size taken that way. A picture 20
    // high leaves the upper 15 for the number.
    p.drawText(QRect(0, 0, size.width(), size.height() * 3 / 4), Qt::AlignCenter, QString::number(index + 1));
    return QIcon(pixmap);
}

// Keeps the order of the peer's list, so a box's position in the map is also its display index.
QList<toolbar::DisplayBox> boxesOf(const PeerInfo& pi)
{
    QList<toolbar::DisplayBox> out;
    for (const Display& d : pi.displays) {
        out.append({d.x, d.y, static_cast<double>(d.width), static_cast<double>(d.height), d.scale});
    }
    return out;
}

// The model gives edges, so the rectangle is made from two corners rather than from a position and
// a size. Unknown bounds stay none for the map to deal with.
std::optional<QRectF> boundsOf(const FfiModel& model)
{
    const std::optional<DisplayRect> r = model.globalDisplaysRect();
    if (!r) {
        return std::nullopt;
    }
    return QRectF(QPointF(r->left, r->top), QPointF(r->right, r->bottom));
}

// A cell of the row: the row's buttons stand 2 apart sideways and 6 from the
// row's top and bottom.
QWidget* cellFor(QWidget* button, QWidget* parent, QMargins margins)
{
    auto* cell = new QWidget(parent);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(margins);
    // The layout makes the cell the button's parent, so a button created without one is owned by
    // its cell from here on.
    layout->addWidget(button);
    // Counted in the row's size at once, not only once the loop has shown it.
    cell->show();
    return cell;
}

// The row's own spacing is 0, so two neighbouring buttons end up 2 + 2 = 4 apart.
const QMargins kRowMargins(2, 6, 2, 6);
const QMargins kMenuMargins(6, 12, 6, 12);

} // namespace

ToolbarMonitors::ToolbarMonitors(FFI& ffi, std::function<void()> relayout, QWidget* parent)
    : QWidget(parent), ffi_(ffi)
{
    setObjectName(QStringLiteral("toolbarMonitors"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    FfiModel& model = ffi_.ffiModel();
    // Both signals may report the same change; the second refresh then finds an equal key and
    // builds nothing.
    connect(&model, &ChangeNotifier::changed, this, &ToolbarMonitors::refresh);
    connect(&model, &FfiModel::displaysChanged, this, &ToolbarMonitors::refresh);
    // relayout_ is still empty here, so the first rebuild() skips that call.
    refresh();
    // The toolbar lays its row out once it is built.
    relayout_ = std::move(relayout);
}

// The shared state wins once it has been found; until then the peer information's own value stands
// in.
int ToolbarMonitors::currentDisplay() const
{
    return currentState_ ? currentState_->value() : ffi_.ffiModel().pi().currentDisplay;
}

// Collects what decides the look of the buttons. Anything new that they draw has to be part of the
// key, or a change of it will not cause a rebuild. It also subscribes to the shared states, and it
// needs an engine.
ToolbarMonitors::Key ToolbarMonitors::currentKey()
{
    engine::Engine& engine = *ffi_.engine();
    // The peer's states come with its information: follow them once there.
    if (!currentState_) {
        // Looked up again on each call until it exists; keeping the pointer then prevents a second
        // connection.
        if (ObservableInt* state = CurrentDisplayState::find(engine, ffi_.id())) {
            currentState_ = state;
            connect(state, &ObservableInt::changed, this, &ToolbarMonitors::refresh);
        }
    }
    if (!privacyState_) {
        if (ObservableText* state = PrivacyModeState::find(engine, ffi_.id())) {
            privacyState_ = state;
            connect(state, &ObservableText::changed, this, &ToolbarMonitors::refresh);
        }
    }
    const PeerInfo& pi = ffi_.ffiModel().pi();
    Key key;
    key.count = static_cast<int>(pi.displays.size());
    key.current = currentDisplay();
    key.multiUi = pi.isSupportMultiUiSession;
    // A privacy state that has not been found counts as off.
    key.shown = monitors::monitorsShown(privacyState_ ? privacyState_->value() : QString(), key.count);
    // The option is read only when there is something to show and the core can be asked; otherwise
    // the menu form is used.
    key.rowMode = key.shown && engine.registry().get<PlatformFFI>().hasBinding() &&
                  coreOf(engine).mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar")) == QLatin1String("Y");
    // Places and scales are in the key so that moving, resizing or rescaling a display redraws the
    // map though the count stays the same.
    for (const toolbar::DisplayBox& d : boxesOf(pi)) {
        key.places.append(QRectF(d.x, d.y, d.width, d.height));
        key.scales.append(d.scale);
    }
    return key;
}

void ToolbarMonitors::refresh()
{
    if (!ffi_.engine()) {
        return;
    }
    const Key key = currentKey();
    if (built_ != key) {
        rebuild(key);
    }
}

// Finds the cells by name, which rebuild() clears on the old ones, so buttons awaiting deletion
// are left out. In the menu form it returns the single menu button.
QList<MenuButton*> ToolbarMonitors::rowButtons() const
{
    QList<MenuButton*> out;
    for (QWidget* cell : findChildren<QWidget*>(QStringLiteral("monitorCell"), Qt::FindDirectChildrenOnly)) {
        out += cell->findChildren<MenuButton*>(QString(), Qt::FindDirectChildrenOnly);
    }
    return out;
}

// Serves both the row and the menu; rowMode is passed on to choose() when the button is pressed.
MenuButton* ToolbarMonitors::displayButton(const monitors::MonitorButton& b, bool rowMode, QWidget* parent)
{
    const int current = currentDisplay();
    const bool isCurrent = b.index == current;
    auto* button = new MenuButton(QIcon(), isCurrent ? RemoteToolbar::blue : RemoteToolbar::inactive,
                                  isCurrent ? RemoteToolbar::blueHover : RemoteToolbar::inactiveHover, parent);
    button->setObjectName(QStringLiteral("monitor_%1").arg(b.index));
    engine::Engine& engine = *ffi_.engine();
    button->setTooltipText(b.tooltip.isEmpty() ? QString() : translate(engine, b.tooltip));
    int width = RemoteToolbar::buttonSize;
    if (b.index == kAllDisplayValue) {
        const FfiModel& model = ffi_.ffiModel();
        const auto map = monitors::drawMonitorMap(boxesOf(model.pi()), boundsOf(model), current, RemoteToolbar::blue);
        if (map) {
            button->setIcon(QIcon(*map));
            button->setIconSize(map->size());
            // A wide map widens the button, but it does not get narrower than the standard size.
            width = std::max(width, map->width());
        }
    } else {
        button->setIcon(displayIcon(b.index, isCurrent));
        button->setIconSize(QSize(RemoteToolbar::iconSize, RemoteToolbar::iconSize));
    }
    button->setFixedSize(width, RemoteToolbar::buttonSize);
    QPointer<ToolbarMonitors> self(this);
    // Index and mode are captured by value, because `b` belongs to the caller's temporary list.
    button->setOnPressed([self, index = b.index, rowMode] {
        if (self) {
            self->choose(index, rowMode);
        }
    });
    return button;
}

void ToolbarMonitors::rebuild(const Key& key)
{
    // Stored before anything is built, so a refresh arriving meanwhile with the same key does not
    // start over.
    built_ = key;
    // A button of the old set may be the one whose press led here: the set
    // goes once that press is over.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Hidden at once, because a layout gives hidden widgets no room: the old cells take no
        // space beside the new ones until they are deleted.
        child->hide();
        child->setObjectName(QString());
        child->deleteLater();
    }
    // The constructor installs a QHBoxLayout, which this cast relies on.
    auto* row = static_cast<QHBoxLayout*>(layout());
    if (key.shown && key.rowMode) {
        for (const monitors::MonitorButton& b : monitors::monitorButtons(key.count, key.multiUi, true)) {
            QWidget* cell = cellFor(displayButton(b, true, nullptr), this, kRowMargins);
            cell->setObjectName(QStringLiteral("monitorCell"));
            row->addWidget(cell);
        }
    } else if (key.shown) {
        const FfiModel& model = ffi_.ffiModel();
        // The map of the displays is the button's picture, highlighted in a
        // dark shade since the button itself is not coloured by the current
        // display.
        auto* button = new MenuButton(QIcon(), RemoteToolbar::blue, RemoteToolbar::blueHover);
        button->setObjectName(QStringLiteral("toolbar_monitor"));
        button->setTooltipText(translate(*ffi_.engine(), QStringLiteral("Select Monitor")));
        int width = RemoteToolbar::buttonSize;
        // An alpha of 97 out of 255 is black at about 38 %, so the button's blue shows through the
        // highlighted box.
        if (const auto map =
                monitors::drawMonitorMap(boxesOf(model.pi()), boundsOf(model), key.current, QColor(0, 0, 0, 97))) {
            button->setIcon(QIcon(*map));
            button->setIconSize(map->size());
            width = std::max(width, map->width());
        }
        button->setFixedSize(width, RemoteToolbar::buttonSize);
        QPointer<ToolbarMonitors> self(this);
        button->setMenuBuilder([self](QMenu& menu) {
            if (self) {
                self->fillMenu(menu);
            }
        });
        QWidget* cell = cellFor(button, this, kRowMargins);
        cell->setObjectName(QStringLiteral("monitorCell"));
        row->addWidget(cell);
    }
    setVisible(key.shown);
    // The new size has to be in place before relayout_ lets the toolbar arrange its row.
    adjustSize();
    if (relayout_) {
        relayout_();
    }
}

// Reads a fresh key instead of built_, so the menu shows the displays as they are when it is
// filled.
void ToolbarMonitors::fillMenu(QMenu& menu)
{
    const Key key = currentKey();
    menu.setContentsMargins(6, 0, 6, 0);
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("monitorList"));
    auto* row = new QHBoxLayout(list);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const monitors::MonitorButton& b : monitors::monitorButtons(key.count, key.multiUi, false)) {
        MenuButton* button = displayButton(b, false, nullptr);
        // A click on a widget inside a QWidgetAction does not close the menu by itself.
        QPointer<QMenu> open(&menu);
        // A choice ends the menu as any of its entries would.
        connect(button, &QToolButton::clicked, &menu, [open] {
            if (open) {
                open->close();
            }
        });
        row->addWidget(cellFor(button, list, kMenuMargins));
    }
    row->addStretch();
    auto* displays = new QWidgetAction(&menu);
    // The action takes ownership of the list and the menu owns the action, so the buttons go with
    // the menu.
    displays->setDefaultWidget(list);
    menu.addAction(displays);
    // Without multiUi a choice does not open an own window, so the setting would have no effect.
    if (!key.multiUi) {
        return;
    }
    menu.addSeparator();
    engine::Engine& engine = *ffi_.engine();
    QAction* individual = menu.addAction(translate(engine, QStringLiteral("Show displays as individual windows")));
    individual->setCheckable(true);
    // Set before the toggled signal is connected, so showing the stored value does not write it
    // back. A missing answer differs from "Y" and leaves the line unchecked.
    individual->setChecked(coreOf(engine).sessionGetDisplaysAsIndividualWindows(ffi_.sessionId()) ==
                           std::optional<QString>(QStringLiteral("Y")));
    QPointer<FFI> session(&ffi_);
    connect(individual, &QAction::toggled, &menu, [session](bool on) {
        if (session && session->engine()) {
            coreOf(*session->engine())
                .sessionSetDisplaysAsIndividualWindows(session->sessionId(),
                                                       on ? QStringLiteral("Y") : QStringLiteral("N"));
        }
    });
}

// The individual-windows setting is read at each press, so a change made in the menu counts from
// the next choice without a rebuild.
void ToolbarMonitors::choose(int index, bool rowMode)
{
    if (!ffi_.engine()) {
        return;
    }
    if (!rowMode) {
        ffi_.inputModel().refreshMousePos();
    }
    engine::Engine& engine = *ffi_.engine();
    const PeerInfo& pi = ffi_.ffiModel().pi();
    const bool individual = engine.registry().get<PlatformFFI>().hasBinding() &&
                            coreOf(engine).sessionGetDisplaysAsIndividualWindows(ffi_.sessionId()) ==
                                std::optional<QString>(QStringLiteral("Y"));
    switch (monitors::choose(index, currentDisplay(), pi.isSupportMultiUiSession, individual)) {
    case monitors::Choice::nothing:
        break;
    case monitors::Choice::ownWindow:
        openMonitorInNewTabOrWindow(engine, index, ffi_.id(), static_cast<int>(pi.displays.size()));
        break;
    case monitors::Choice::sameTab:
        openMonitorInTheSameTab(index, ffi_, pi, !rowMode);
        break;
    }
}

CycleMonitorButton::CycleMonitorButton(FFI& ffi, QWidget* parent) : QToolButton(parent), ffi_(ffi)
{
    setObjectName(QStringLiteral("toolbarCycleMonitor"));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    connect(&ffi_.ffiModel(), &ChangeNotifier::changed, this, &CycleMonitorButton::follow);
    connect(&ffi_.ffiModel(), &FfiModel::displaysChanged, this, &CycleMonitorButton::follow);
    // The next display is worked out at the click from the current state, not from the label last
    // painted.
    connect(this, &QToolButton::clicked, this, [this] {
        if (!ffi_.engine()) {
            return;
        }
        const int next = monitors::nextDisplay(current(), count());
        openMonitorInTheSameTab(next, ffi_, ffi_.ffiModel().pi(), true);
        update();
    });
    follow();
}

// Runs on each model change and picks up the shared state once it exists. The geometry is updated
// too, since another display count can change the label's width.
void CycleMonitorButton::follow()
{
    if (!currentState_ && ffi_.engine()) {
        if (ObservableInt* state = CurrentDisplayState::find(*ffi_.engine(), ffi_.id())) {
            currentState_ = state;
            connect(state, &ObservableInt::changed, this, qOverload<>(&QWidget::update));
        }
    }
    updateGeometry();
    update();
}

int CycleMonitorButton::count() const
{
    return static_cast<int>(ffi_.ffiModel().pi().displays.size());
}

int CycleMonitorButton::current() const
{
    return currentState_ ? currentState_->value() : ffi_.ffiModel().pi().currentDisplay;
}

QString CycleMonitorButton::label() const
{
    return monitors::cycleLabel(current(), count());
}

QSize CycleMonitorButton::sizeHint() const
{
    // Must be the same font size as in paintEvent(), or the label would not fit the width measured
    // here.
    QFont small = font();
    small.setPointSize(8);
    return QSize(std::max(RemoteToolbar::iconSize, QFontMetrics(small).horizontalAdvance(label())), RemoteToolbar::iconSize);
}

void CycleMonitorButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Centres the picture: a width of 40 and an icon of 20 give x = 10.
    const QRect iconRect((width() - RemoteToolbar::iconSize) / 2, (height() - RemoteToolbar::iconSize) / 2, RemoteToolbar::iconSize, RemoteToolbar::iconSize);
    tintedPicture(QStringLiteral(":/assets/monitor_outline.svg"), RemoteToolbar::blue, RemoteToolbar::iconSize).paint(&p, iconRect);
    QFont small = font();
    small.setPointSize(8);
    p.setFont(small);
    p.setPen(RemoteToolbar::blue);
    // The label stands a little above the picture's middle.
    const int lift = static_cast<int>(0.4 * height() / 2);
    // With a height of 40 the lift is 0.4 * 40 / 2 = 8, so the text is centred 8 above the middle.
    p.drawText(rect().translated(0, -lift), Qt::AlignCenter, label());
}

} // namespace app
