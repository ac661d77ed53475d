/*
 * Builds the session's floating toolbar, places it over the view and keeps its buttons in step
 * with the session. Presses change shared state such as ToolbarState, StateGlobal or the recording
 * model, and the change signals of these lead back to the refresh methods, so the pictures follow
 * changes made elsewhere too. Changes of place or visibility go through handleChanged() to
 * placeAll(), which sets geometry and mask together. A drag of the grip moves a picture of the
 * handle, and on release the new place becomes `fraction_`, a share of the free width that is
 * stored and read back by loadDragX().
 */
#include "widgets/toolbar/remote_toolbar.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "services/theme/my_theme.h"
#include "widgets/dialog/msgbox.h"
#include "widgets/toolbar/control_menu.h"
#include "widgets/toolbar/display_menu.h"
#include "widgets/base/menu_button.h"
#include "widgets/toolbar/toolbar_chat_buttons.h"
#include "widgets/toolbar/toolbar_keyboard_menu.h"
#include "widgets/toolbar/toolbar_mobile_actions.h"
#include "widgets/toolbar/toolbar_monitors.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/input/input_model.h"
#include "models/session/session_dialogs.h"
#include "models/session/session_notifiers.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/translation.h"
#include "models/state_model/state_global.h"
#include "models/state_model/toolbar_state.h"
#include "models/base/future_coroutine.h"

#include <QCursor>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace app {
namespace {

constexpr int kHandleHeight = 20;

QString picture(const char* name)
{
    return QStringLiteral(":/assets/") + QLatin1String(name) + QStringLiteral(".svg");
}

} // namespace

// Pairs of resting and hover colour. Blue marks an available action or a pinned toolbar, grey an
// unpinned one, red closing and a running recording.
const QColor RemoteToolbar::blue = QColor::fromRgba(0xFF2C8CFF);
const QColor RemoteToolbar::blueHover = QColor::fromRgba(0xFF0071FF);
const QColor RemoteToolbar::inactive = QColor::fromRgba(0xFF424242);
const QColor RemoteToolbar::inactiveHover = QColor::fromRgba(0xFF303030);
const QColor RemoteToolbar::red = QColor::fromRgba(0xFFF44336);
const QColor RemoteToolbar::redHover = QColor::fromRgba(0xFFD32F2F);

RemoteToolbar::RemoteToolbar(FFI& ffi, ToolbarState& state, RemoteToolbarHost& host,
                             std::shared_ptr<SessionTimers> timers, QWidget* parent)
    : QWidget(parent), ffi_(ffi), state_(state), host_(host),
      autoHide_(std::make_unique<ToolbarAutoHide>(state, std::move(timers)))
{
    setObjectName(QStringLiteral("remoteToolbar"));
    // The engine has to exist while the toolbar is built, as the pointer is followed without a
    // test here and in the refresh methods.
    engine::Engine& engine = *ffi_.engine();

    rowArea_ = new QScrollArea(this);
    rowArea_->setObjectName(QStringLiteral("toolbarRowArea"));
    rowArea_->setFrameShape(QFrame::NoFrame);
    rowArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    rowFrame_ = new QFrame;
    rowFrame_->setObjectName(QStringLiteral("toolbarRow"));
    rowLayout_ = new QHBoxLayout(rowFrame_);
    rowLayout_->setContentsMargins(4, 0, 4, 0);
    rowLayout_->setSpacing(0);
    // The scroll area takes ownership of the frame. It doesn't resize the frame to fit itself, so
    // placeAll() has to do that whenever the buttons change.
    rowArea_->setWidget(rowFrame_);

    // Each button goes to the end of the row, so the order of these calls is the order on screen.
    pin_ = addButton(QStringLiteral("pin"));
    // Capturing the reference `engine` by reference binds the engine object, not the constructor's
    // local name, so the lambda works after the constructor returns for as long as the engine
    // lives.
    pin_->setOnPressed([this, &engine] { state_.switchPin(coreOf(engine)); });
    bindMobileActionsButton(*addButton(QStringLiteral("mobile_actions")), ffi_, [this] { placeAll(); });
    rowLayout_->addWidget(new ToolbarMonitors(ffi_, [this] { placeAll(); }, rowFrame_));
    control_ = addButton(QStringLiteral("control"));
    control_->setIcon(tintedPicture(picture("actions"), Qt::white, RemoteToolbar::iconSize));
    control_->setTooltipText(translate(engine, QStringLiteral("Control Actions")));
    control_->setColors(blue, blueHover);
    control_->setMenuBuilder([this](QMenu& menu) { fillControlMenu(menu, ffi_); });
    // One adjustor serves the toolbar's whole life, so its last screen record is still there when
    // the display menu is built again.
    adjustor_ = new ScreenAdjustor(
        ffi_, [this] { ffi_.engine()->registry().get<StateGlobal>().setFullscreen(false); }, this);
    display_ = addButton(QStringLiteral("display"));
    display_->setIcon(tintedPicture(picture("display"), Qt::white, RemoteToolbar::iconSize));
    display_->setTooltipText(translate(engine, QStringLiteral("Display Settings")));
    display_->setColors(blue, blueHover);
    display_->setMenuBuilder([this](QMenu& menu) { fillDisplayMenu(menu, ffi_, *adjustor_); });
    bindKeyboardMenuButton(*addButton(QStringLiteral("keyboard")), ffi_, [this] { placeAll(); });
    new ToolbarChatButtons(ffi_, *this, [this](const QString& name) { return addButton(name); },
                           [this] { placeAll(); });
    record_ = addButton(QStringLiteral("record"));
    record_->setOnPressed([this] { ffi_.recordingModel().toggle(); });
    close_ = addButton(QStringLiteral("close"));
    close_->setIcon(tintedPicture(picture("close"), Qt::white, RemoteToolbar::iconSize));
    close_->setTooltipText(translate(engine, QStringLiteral("Close")));
    close_->setColors(red, redHover);
    close_->setOnPressed([this] {
        // The press can come when the engine is already gone, so it is looked up anew instead of
        // being captured.
        if (engine::Engine* engine = ffi_.engine()) {
            closeConnection(*engine, ffi_.id());
        }
    });

    handle_ = new QFrame(this);
    handle_->setObjectName(QStringLiteral("toolbarHandle"));
    auto* handleRow = new QHBoxLayout(handle_);
    handleRow->setContentsMargins(1, 0, 1, 0);
    handleRow->setSpacing(0);
    grip_ = new QLabel(handle_);
    grip_->setObjectName(QStringLiteral("toolbarGrip"));
    grip_->setCursor(Qt::OpenHandCursor);
    // The grip is a plain label; its mouse events become a drag in eventFilter().
    grip_->installEventFilter(this);
    fullscreen_ = new QToolButton(handle_);
    fullscreen_->setObjectName(QStringLiteral("toolbarFullscreen"));
    showHide_ = new QToolButton(handle_);
    showHide_->setObjectName(QStringLiteral("toolbarShowHide"));
    for (QToolButton* b : {fullscreen_, showHide_}) {
        b->setIconSize(QSize(RemoteToolbar::iconSize, RemoteToolbar::iconSize));
        b->setAutoRaise(true);
        b->setCursor(Qt::PointingHandCursor);
    }
    handleRow->addWidget(grip_);
    handleRow->addWidget(new CycleMonitorButton(ffi_, handle_));
    handleRow->addWidget(fullscreen_);
    handleRow->addWidget(showHide_);
    handle_->setFixedHeight(kHandleHeight);
    // The row and the handle with their pictures in the colours of the
    // window's theme, now and after every change of it.
    followPalette(this, [this] { paintGround(); });

    StateGlobal& global = ffi_.engine()->registry().get<StateGlobal>();
    // Flips only the shared flag. The button's picture follows from the flag's signal below, which
    // also covers full screen being switched by other means.
    connect(fullscreen_, &QToolButton::clicked, this,
            [&global] { global.setFullscreen(!global.fullscreen.value()); });
    connect(showHide_, &QToolButton::clicked, this, [this, &engine] {
        // Without a binding there is no core to hand the switch to, and the press does nothing.
        if (engine.registry().get<PlatformFFI>().hasBinding()) {
            state_.switchShow(coreOf(engine), ffi_.sessionId());
        }
    });
    connect(&global.fullscreen, &ObservableBool::changed, this, [this] { refreshHandle(); });
    connect(&state_.show, &ObservableBool::changed, this, [this] {
        // The handle stands elsewhere now and reads its bounds again.
        loadBounds();
        handleChanged();
    });
    connect(&state_.pin, &ObservableBool::changed, this, [this] { refreshPin(); });
    // The record button depends on both the permission and the recording state, so either model's
    // change refreshes it.
    connect(&ffi_.ffiModel(), &ChangeNotifier::changed, this, [this] { refreshRecord(); });
    connect(&ffi_.recordingModel(), &ChangeNotifier::changed, this, [this] { refreshRecord(); });

    // Taken from the widget's address so that toolbars alive together tend to have different keys.
    // The destructor must pass the same key to remove the callback.
    hoverKey_ = static_cast<int>(qHash(static_cast<const void*>(this)));
    QPointer<RemoteToolbar> self(this);
    host_.registerImageHoverCallback(hoverKey_, [self](bool entered) {
        if (self) {
            self->autoHide_->pointerOverImage(entered);
        }
    });

    if (parent) {
        // The toolbar spans its parent's width, so it has to hear of the parent's resizing.
        parent->installEventFilter(this);
    }
    // The signals connected above tell only of later changes, so the first state is set by hand.
    refreshPin();
    refreshRecord();
    refreshHandle();
    loadBounds();
    // The stored place is read once the toolbar has been shown.
    trackMenuButtons();
    QMetaObject::invokeMethod(this, [this] { loadDragX(); }, Qt::QueuedConnection);
    handleChanged();
}

// The destructor is defined here, where ToolbarAutoHide is a complete type as its unique_ptr
// requires. The host is called once more and so must outlive the toolbar.
RemoteToolbar::~RemoteToolbar()
{
    host_.removeImageHoverCallback(hoverKey_);
}

QWidget* RemoteToolbar::row() const
{
    return rowArea_;
}

QWidget* RemoteToolbar::handle() const
{
    return handle_;
}

// Wraps the button in a cell that carries the spacing: 32 + 2 * 2 = 36 wide and 32 + 2 * 6 = 44
// high.
MenuButton* RemoteToolbar::addButton(const QString& name)
{
    auto* button = new MenuButton(QIcon(), inactive, inactiveHover, rowFrame_);
    button->setObjectName(QStringLiteral("toolbar_") + name);
    button->setFixedSize(buttonSize, buttonSize);
    button->setIconSize(QSize(RemoteToolbar::iconSize, RemoteToolbar::iconSize));
    auto* cell = new QWidget(rowFrame_);
    auto* margins = new QHBoxLayout(cell);
    margins->setContentsMargins(2, 6, 2, 6);
    // Adding the button to the cell's layout makes the cell its parent. refreshRecord() relies on
    // this when it hides the parent.
    margins->addWidget(button);
    rowLayout_->addWidget(cell);
    return button;
}

void RemoteToolbar::paintGround()
{
    // A style sheet's palette(...) is the application's palette at the time
    // the sheet is applied, not the theme of this window: the colours go in
    // by value, taken from the theme in force here.
    const QString ground = QColor::fromRgba(themePaletteAt(this).windowBackground).name();
    const ColorThemeExtension theme = colorAt(this);
    // HexArgb keeps the border's alpha, which the plain name() used for the ground drops.
    const QString border = QColor::fromRgba(theme.border).name(QColor::HexArgb);
    rowFrame_->setStyleSheet(QStringLiteral("#toolbarRow { background: %1; border: 1px solid %2; border-radius: 4px; }")
                                 .arg(ground, border));
    // The id selector keeps the ground and border to the handle itself, while the QToolButton
    // rules reach the buttons inside it. The hover colour is the toolbar's blue with alpha 0x26,
    // 38 of 255 or about 15 percent.
    handle_->setStyleSheet(QStringLiteral("#toolbarHandle { background: %1; border: 1px solid %2;"
                                          " border-bottom-left-radius: 5px; border-bottom-right-radius: 5px; }"
                                          "QToolButton { border: none; padding: 0; }"
                                          "QToolButton:hover { background: #262C8CFF; }")
                               .arg(ground, border));
    grip_->setPixmap(tintedPicture(picture("drag_indicator"), QColor::fromRgba(theme.dragIndicator), iconSize)
                         .pixmap(iconSize, iconSize));
    // The strokes of the handle's pictures depend on whether the theme is dark, so they are tinted
    // again with the ground.
    refreshHandle();
}

void RemoteToolbar::refreshPin()
{
    engine::Engine& engine = *ffi_.engine();
    const bool pinned = state_.pin.value();
    pin_->setIcon(tintedPicture(picture(pinned ? "pinned" : "unpinned"), Qt::white, RemoteToolbar::iconSize));
    // The tooltip names what a press will do, while the picture shows the present state.
    pin_->setTooltipText(translate(engine, pinned ? QStringLiteral("Unpin Toolbar") : QStringLiteral("Pin Toolbar")));
    pin_->setColors(pinned ? blue : inactive, pinned ? blueHover : inactiveHover);
}

void RemoteToolbar::refreshRecord()
{
    engine::Engine& engine = *ffi_.engine();
    const bool recording = ffi_.recordingModel().start();
    const bool allowed = ffi_.ffiModel().permission(QStringLiteral("recording"));
    // A running recording keeps its button even if the permission is withdrawn, so it can still be
    // stopped. The whole cell is hidden, since hiding the button alone would leave the cell's
    // margins as a gap.
    record_->parentWidget()->setVisible(recording || allowed);
    record_->setIcon(tintedPicture(picture("rec"), Qt::white, RemoteToolbar::iconSize));
    record_->setTooltipText(translate(engine, recording ? QStringLiteral("Stop session recording")
                                                    : QStringLiteral("Start session recording")));
    record_->setColors(recording ? red : blue, recording ? redHover : blueHover);
}

// Reads everything from the present state and keeps none of its own, so it can run after a change
// of theme, full screen or `show` in any order.
void RemoteToolbar::refreshHandle()
{
    engine::Engine& engine = *ffi_.engine();
    const bool full = ffi_.engine()->registry().get<StateGlobal>().fullscreen.value();
    // The thin strokes of these pictures in the toolbar's blue stand out
    // from a light ground by less than 3:1; its deeper hover blue does.
    const QColor stroke = themePaletteAt(this).isDark ? blue : blueHover;
    fullscreen_->setIcon(tintedPicture(picture(full ? "fullscreen_exit" : "fullscreen"), stroke, RemoteToolbar::iconSize));
    fullscreen_->setToolTip(translate(engine, full ? QStringLiteral("Exit Fullscreen") : QStringLiteral("Fullscreen")));
    const bool shown = state_.show.value();
    showHide_->setIcon(tintedPicture(picture(shown ? "expand_less" : "expand_more"), stroke, RemoteToolbar::iconSize));
    showHide_->setToolTip(translate(engine, shown ? QStringLiteral("Hide Toolbar") : QStringLiteral("Show Toolbar")));
}

// Every change of what the handle shows or where: the row follows `show`,
// and the wait for collapsing restarts while the row is out and no drag runs.
void RemoteToolbar::handleChanged()
{
    refreshHandle();
    // placeAll() reads the same flag, so the row's visibility, the widget's height and the mask
    // agree.
    rowArea_->setVisible(state_.show.value());
    placeAll();
    if (state_.show.value() && !dragging_) {
        autoHide_->trigger();
    }
}

// Every menu line the pointer moves onto stores where the pointer is, so the
// position a menu action sends to the peer first is the one it was chosen at.
void RemoteToolbar::trackMenuButtons()
{
    for (MenuButton* button : findChildren<MenuButton*>()) {
        // placeAll() comes here on every run, and the unique connection keeps a button from being
        // connected twice. Qt can only recognise a repeated connection to a member function, so
        // trackPointer() can't be turned into a lambda here.
        connect(button, &MenuButton::menuHovered, this, &RemoteToolbar::trackPointer, Qt::UniqueConnection);
    }
}

void RemoteToolbar::trackPointer()
{
    // The position is stored relative to the top-level window, not to the toolbar or the menu.
    ffi_.inputModel().setLastPointerPos(QPointF(window()->mapFromGlobal(QCursor::pos())));
}

// Lays out the row, the handle below it and the widget around both, then cuts the mask to match.
// Anything that changes the row's width, the handle's place or the drag copy has to end up here.
void RemoteToolbar::placeAll()
{
    // Buttons may have joined the row since the last run, so new ones are connected first.
    trackMenuButtons();
    QWidget* view = parentWidget();
    if (!view) {
        return;
    }
    const int width = view->width();
    int top = 0;
    if (state_.show.value()) {
        // The frame takes the size of its present buttons before it is measured against the view.
        rowFrame_->adjustSize();
        const QSize wanted = rowFrame_->sizeHint();
        const bool narrow = wanted.width() > width;
        // When the row is wider than the view it scrolls, and the bar's height is added so that it
        // doesn't cover the buttons.
        const int barHeight = narrow ? rowArea_->horizontalScrollBar()->sizeHint().height() : 0;
        const QSize size(std::min(wanted.width(), width), wanted.height() + barHeight);
        rowArea_->setGeometry((width - size.width()) / 2, 0, size.width(), size.height());
        top = size.height();
    }
    handle_->adjustSize();
    // The room the handle can move in, at least 0 if the handle is wider than the view. In a view
    // of 1000 with a handle of 100 it is 900, and a fraction of 0.5 puts the handle at 450.
    const int free = std::max(0, width - handle_->width());
    handle_->move(qRound(fraction_ * free), top);
    setGeometry(0, 0, width, top + handle_->height());
    // The widget spans the whole width, so without the mask it would keep the pointer from the
    // image beside the row and handle.
    QRegion mask(handle_->geometry());
    if (state_.show.value()) {
        mask += rowArea_->geometry();
    }
    if (dragCopy_) {
        // What lies outside the mask isn't painted, so the copy must be part of it to be seen
        // during a drag.
        mask += dragCopy_->geometry();
    }
    setMask(mask);
    raise();
    emit placed();
}

void RemoteToolbar::loadBounds()
{
    engine::Engine& engine = *ffi_.engine();
    // Without a binding the bounds keep their former values, 0 and 1 at the start.
    if (!engine.registry().get<PlatformFFI>().hasBinding()) {
        return;
    }
    leftBound_ = toolbar_drag::loadBound(coreOf(engine), QStringLiteral("remote-menubar-drag-left"),
                                         toolbar_drag::defaultLeftBound);
    rightBound_ = toolbar_drag::loadBound(coreOf(engine), QStringLiteral("remote-menubar-drag-right"),
                                          toolbar_drag::defaultRightBound);
}

void RemoteToolbar::loadDragX()
{
    engine::Engine& engine = *ffi_.engine();
    if (!engine.registry().get<PlatformFFI>().hasBinding()) {
        return;
    }
    // A failed read places the toolbar as an unset one.
    const auto place = [this](const std::optional<QString>& stored) {
        const double next = toolbar_drag::placedFraction(stored);
        // An unchanged place needs no new layout, and skipping it doesn't restart the wait for
        // collapsing.
        if (next != fraction_) {
            fraction_ = next;
            handleChanged();
        }
    };
    // The answer comes later, so until then the toolbar stands at the initial fraction, 0.5, the
    // middle.
    coro::onResult(this, coreOf(engine).sessionGetOption(ffi_.sessionId(), QStringLiteral("remote-menubar-drag-x")), place,
                   [place](const QString&) { place(std::nullopt); });
}

// Handles two sources: the parent's resizing, which is passed on after the layout, and the grip's
// mouse events, which are consumed when they belong to a drag.
bool RemoteToolbar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        placeAll();
    } else if (watched == grip_) {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Global positions don't depend on where the toolbar or grip lies, so the distance
            // from the press can be taken from them directly.
            const QPoint at = mouse->globalPosition().toPoint();
            if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
                startDrag(at);
                return true;
            }
            // Qt sends the moves of a held button to the widget it was pressed on, so the drag
            // goes on when the pointer leaves the grip.
            if (type == QEvent::MouseMove && dragging_) {
                moveDrag(at);
                return true;
            }
            if (type == QEvent::MouseButtonRelease && dragging_ && mouse->button() == Qt::LeftButton) {
                endDrag(at);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RemoteToolbar::startDrag(const QPoint& globalPos)
{
    // The start of handle and pointer stays fixed for the whole drag. Each move is reckoned from
    // it, so no error adds up from step to step.
    dragStart_ = handle_->pos();
    handleSize_ = handle_->size();
    pressGlobal_ = globalPos;
    // What follows the pointer is a picture of the handle.
    dragCopy_ = new QLabel(this);
    dragCopy_->setObjectName(QStringLiteral("toolbarDragCopy"));
    // The picture must be taken before the opacity effect below is set, or the copy would be
    // invisible too.
    dragCopy_->setPixmap(handle_->grab());
    dragCopy_->setGeometry(handle_->geometry());
    dragCopy_->show();
    dragging_ = true;
    autoHide_->setDragging(true);
    // Kept where it was, not painted, while its copy is dragged.
    auto* invisible = new QGraphicsOpacityEffect(handle_);
    invisible->setOpacity(0);
    // The handle takes ownership of the effect, and endDrag() has it deleted by setting none.
    handle_->setGraphicsEffect(invisible);
    // With `dragging_` already set, this places the copy in the mask but doesn't start the wait
    // for collapsing.
    handleChanged();
}

void RemoteToolbar::moveDrag(const QPoint& globalPos)
{
    if (dragCopy_) {
        // Moves sideways only. With the handle at 450 and the press at 800, a pointer at 860 puts
        // the copy at 450 + 860 - 800 = 510.
        dragCopy_->move(dragStart_.x() + globalPos.x() - pressGlobal_.x(), dragStart_.y());
        // The mask has to follow the copy, which would otherwise be cut off at its former place.
        placeAll();
    }
}

void RemoteToolbar::endDrag(const QPoint& globalPos)
{
    // The drop place is not limited here; the bounds go into droppedFraction() together with it.
    const int dropX = dragStart_.x() + globalPos.x() - pressGlobal_.x();
    const double viewWidth = parentWidget() ? parentWidget()->width() : width();
    fraction_ = toolbar_drag::droppedFraction(fraction_, dropX, dragStart_.x(), viewWidth, handleSize_.width(),
                                              leftBound_, rightBound_);
    engine::Engine& engine = *ffi_.engine();
    // Without a binding the handle still moves, but the place isn't stored.
    if (engine.registry().get<PlatformFFI>().hasBinding()) {
        // Stored under the key that loadDragX() reads when a toolbar is built.
        coreOf(engine).sessionPeerOption(ffi_.sessionId(), QStringLiteral("remote-menubar-drag-x"),
                                     toolbar_drag::storedText(fraction_));
    }
    // The copy goes, and its pointer is cleared, before handleChanged() computes the mask, which
    // would otherwise use a deleted widget.
    delete dragCopy_;
    dragCopy_ = nullptr;
    handle_->setGraphicsEffect(nullptr);
    // Cleared before handleChanged(), so that the wait for collapsing starts again if the row is
    // out.
    dragging_ = false;
    autoHide_->setDragging(false);
    handleChanged();
}

} // namespace app
