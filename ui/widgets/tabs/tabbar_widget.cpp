/*
 * Assembles a window's frame of title row, tab strip, action panel and page area, and carries out
 * what the window does: maximize, drag, save its frame and close. Controller signals drive the
 * pages through syncPages and showPage, while window events arrive through the onWindow handlers
 * and update the shared StateGlobal. Main windows are reached through firstWindowCall and session
 * windows through a WindowController. Slow steps are futures owned by the tab, and delays go
 * through the scheduler. Closing asks first where a callback is set, then leaves full screen, and
 * hides the window last.
 */
#include "widgets/tabs/tabbar_widget.h"

#include "widgets/tabs/window_manager_events.h"

#include "bridge/pellora_impl.h"
#include "widgets/base/common.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "models/platform/core_access.h"
#include "models/base/log_categories.h"
#include "models/shell/debouncer.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"
#include "models/state_model/state_global.h"
#include "services/windows/desktop_multi_window.h"
#include "models/base/future_coroutine.h"
#include "services/windows/multi_window_manager.h"
#include "services/windows/plugin_call.h"
#include "services/windows/window_controller.h"
#include "services/windows/window_frame.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <vector>

namespace app {
namespace {

// Fills the widget it watches with black before the widget paints itself.
class BlackGround : public QObject {
public:
    explicit BlackGround(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* widget = static_cast<QWidget*>(watched);
            QPainter(widget).fillRect(widget->rect(), Qt::black);
        }
        // The event is passed on, not swallowed, so the widget's own painting follows on top of
        // the black.
        return QObject::eventFilter(watched, event);
    }
};

constexpr int kFrameSaveDebounceMs = 1000;
constexpr int kMaximizedCheckMs = 500;
constexpr int kClosePollMs = 30;
constexpr int kClosePollLimit = 30;
constexpr int kHideAfterFullScreenMs = 700;
constexpr int kBlankLeft = 78;

// The last tap on any title row of the window, to tell a double click.
struct TitleTaps {
    // Kept in the engine's registry. Starting from 0 makes the first tap look very old, so it
    // cannot count as the second half of a double click.
    qint64 lastMs = 0;
};

// A future that finishes when the scheduler's time has come, or is
// canceled when `owner` goes first.
QFuture<void> after(QObject* owner, Scheduler& scheduler, int ms)
{
    return coro::fromCallback<void>(owner, [&](auto resolve, auto) { scheduler.after(ms, resolve); });
}

// A window query that fails, is dropped or answers nothing counts as false.
// (Qt 6.4's onFailed reads a result that a dropped query never had; the
// await tells a dropped query by its missing result and never reads one.)
QFuture<bool> falseOnFailure(QObject* owner, QFuture<bool> query)
{
    Q_UNUSED(owner); // owns the coroutine
    try {
        co_return co_await query;
    } catch (...) {
        co_return false;
    }
}

QFuture<bool> truthOf(QObject* owner, QFuture<QVariant> reply)
{
    // A reply dropped with its window is a canceled future: false, as a
    // failed one.
    Q_UNUSED(owner); // owns the coroutine
    try {
        // An empty reply converts to false as well.
        co_return (co_await reply).toBool();
    } catch (...) {
        co_return false;
    }
}

// Waits for a window call whatever its end.
QFuture<void> settled(QObject* owner, QFuture<void> call)
{
    Q_UNUSED(owner); // owns the coroutine
    try {
        co_await call;
    } catch (...) {
    }
}

// Logs `what` with the failure of `step`; a canceled step is no failure.
QFuture<void> warnOnFailure(QObject* owner, QFuture<void> step, QString what)
{
    Q_UNUSED(owner); // owns the coroutine
    try {
        co_await step;
    } catch (const coro::Canceled&) {
    } catch (const std::exception& e) {
        // The error goes no further than the log, so callers can drop the returned future.
        qCWarning(lcWindows).noquote() << what + coro::errorText(e);
    }
}

} // namespace

// The title row: reports taps and drags on its free parts; a press on a tab
// or a button never reaches it.
class TitleRow : public QWidget {
public:
    std::function<void()> onTap;
    std::function<void()> onDragStart;
    std::function<void()> onDragEnd;

    explicit TitleRow(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("titleRow")); }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            pressedAt_ = event->position().toPoint();
            pressed_ = true;
            // Each press starts undecided; the movement that follows makes it a drag or leaves it
            // a tap.
            dragging_ = false;
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // The distance is the sum of both axes: 6 across and 4 down count as 10. Once it has
        // started, further moves do not report the drag again.
        if (pressed_ && !dragging_ &&
            (event->position().toPoint() - pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
            dragging_ = true;
            if (onDragStart) {
                onDragStart();
            }
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || !pressed_) {
            return;
        }
        pressed_ = false;
        // A gesture ends as a drag or as a tap, not both, so moving the window cannot count
        // towards a double click.
        if (dragging_) {
            dragging_ = false;
            if (onDragEnd) {
                onDragEnd();
            }
        } else if (onTap) {
            onTap();
        }
    }

private:
    QPoint pressedAt_;
    bool pressed_ = false;
    bool dragging_ = false;
};

// options_ has to be initialised before scheduler_, which reads the stored options and not the
// moved-from parameter. Without a scheduler in the options the event loop's own is used. The
// engine and the controller are held by reference and must outlive the tab.
DesktopTab::DesktopTab(engine::Engine& engine, DesktopTabController& controller, Options options, QWidget* parent)
    : QWidget(parent),
      engine_(engine),
      controller_(controller),
      options_(std::move(options)),
      scheduler_(options_.scheduler ? *options_.scheduler : loopScheduler())
{
    setObjectName(QStringLiteral("DesktopTab"));
    build();
    if (isMainWindow()) {
        listenToWindowManager();
    } else {
        engine_.registry().get<DesktopMultiWindow>().addListener(this);
    }
    checkMaximizedLater();
}

DesktopTab::~DesktopTab()
{
    if (isMainWindow()) {
        // Looked up with find, which may come back empty, so the tab can also be destroyed when
        // the service is no longer registered.
        if (auto events = engine_.registry().find<WindowManagerEvents>()) {
            events->remove(this);
        }
    } else if (auto windows = engine_.registry().find<DesktopMultiWindow>()) {
        windows->removeListener(this);
    }
    // The pages belong to their tabs, which outlive a rebuild of the window.
    for (const QPointer<QObject>& page : std::as_const(pageCache_)) {
        // Pages since moved to another parent are left alone. removeWidget takes a page out of the
        // stack but leaves the stack as its parent, so without setParent the page would be deleted
        // along with it.
        if (auto* w = qobject_cast<QWidget*>(page.data()); w && w->parentWidget() == pages_) {
            pages_->removeWidget(w);
            w->setParent(nullptr);
        }
    }
}

// The getter may outlive the engine, so it checks a guarded pointer on each call. Without an
// engine or a core binding, or when the core throws, the peer's id serves as the label.
LabelGetter DesktopTab::tablabelGetter(engine::Engine& engine)
{
    QPointer<engine::Engine> enginePtr(&engine);
    return [enginePtr](const QString& peerId) -> QString {
        if (!enginePtr || !enginePtr->registry().get<PlatformFFI>().hasBinding()) {
            return peerId;
        }
        try {
            bridge::PelloraImpl& core = coreOf(*enginePtr);
            return getDesktopTabLabel(core, peerId, core.mainGetPeerOptionSync(peerId, QStringLiteral("alias")));
        } catch (const std::exception& e) {
            qCWarning(lcWindows).noquote() << QStringLiteral("tab label of ") + peerId + QStringLiteral(": ") +
                                                  QString::fromUtf8(e.what());
            return peerId;
        }
    };
}

QWidget* DesktopTab::titleRow() const
{
    return titleRow_;
}

// Chooses between firstWindowCall and a WindowController for the engine's window id. Where main
// and cm differ, the code compares the tab type itself.
bool DesktopTab::isMainWindow() const
{
    return isMainTabType(controller_.tabType());
}

void DesktopTab::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const bool mainType = controller_.tabType() == DesktopTabType::main;

    auto* titleBox = new QWidget(this);
    titleBox->setObjectName(QStringLiteral("titleBox"));
    titleBox->setFixedHeight(28);
    auto* titleColumn = new QVBoxLayout(titleBox);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(0);
    titleRow_ = new TitleRow(titleBox);
    // The main window's row of 27 and its divider of 1 fill the same 28 pixels that the row has
    // elsewhere.
    titleRow_->setFixedHeight(mainType ? 27 : 28);
    titleColumn->addWidget(titleRow_);
    if (mainType) {
        auto* divider = new QFrame(titleBox);
        divider->setObjectName(QStringLiteral("titleDivider"));
        divider->setFixedHeight(1);
        divider->setFrameShape(QFrame::HLine);
        titleColumn->addWidget(divider);
    }

    TabStrip::Options stripOptions;
    stripOptions.tabBuilder = options_.tabBuilder;
    stripOptions.tabMenuBuilder = options_.tabMenuBuilder;
    stripOptions.labelGetter = options_.labelGetter;
    stripOptions.maxLabelWidth = options_.maxLabelWidth;
    stripOptions.selectedBorderColor = options_.selectedBorderColor;
    QPointer<engine::Engine> enginePtr(&engine_);
    stripOptions.translate = [enginePtr](const QString& text) { return enginePtr ? translate(*enginePtr, text) : text; };
    // The strip comes before the panel, which is given a reference to it.
    strip_ = new TabStrip(controller_, std::move(stripOptions), scheduler_, titleRow_);
    panel_ = new WindowActionPanel(controller_, *strip_, options_.tail, options_.labelGetter, titleRow_);

    auto* row = new QHBoxLayout(titleRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(kBlankLeft);
    row->addWidget(strip_);
    // The stretch takes up what the tabs leave free, and that is the part of the row where taps
    // and drags reach TitleRow.
    row->addStretch(1);
    row->addSpacing(10);
    row->addWidget(panel_);
    titleRow_->onTap = [this] { titleTapped(); };
    titleRow_->onDragStart = [this] { titleDragged(); };
    titleRow_->onDragEnd = [this] { titleDragEnded(); };
    column->addWidget(titleBox);

    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("pageArea"));
    if (controller_.tabType() == DesktopTabType::remoteScreen) {
        // Painted, not set by a style sheet or a palette: either would reach
        // every page of the area (a sheet's style keeps the palette a page
        // had when it was polished, away from the window's theme).
        pages_->installEventFilter(new BlackGround(pages_));
    }
    // A builder may wrap the page area in something larger. The wrapper goes into the column,
    // while pages_ stays the stack that syncPages fills.
    QWidget* area = options_.pageViewBuilder ? options_.pageViewBuilder(pages_) : pages_;
    column->addWidget(area, 1);

    StateGlobal& state = engine_.registry().get<StateGlobal>();
    // The signal reports later changes, so the current value is applied by hand first.
    titleBox->setVisible(state.showTabBar.value());
    connect(&state.showTabBar, &ObservableBool::changed, titleBox, &QWidget::setVisible);
    connect(&controller_, &DesktopTabController::stateChanged, this, &DesktopTab::syncPages);
    connect(&controller_, &DesktopTabController::pageJumpRequested, this, &DesktopTab::showPage);
    // showPage looks the index up in pageCache_, which is empty until syncPages has run. The same
    // order is needed whenever a new tab is to be shown.
    syncPages();
    showPage(controller_.selectedIndex());
    followTheme();
}

void DesktopTab::followTheme()
{
    auto apply = [this](ThemeMode mode) {
        const TabbarTheme theme = mode == ThemeMode::dark ? TabbarTheme::dark() : TabbarTheme::light();
        strip_->setTheme(theme);
        // Finds the icons anew on each theme change, at any depth, including those added since the
        // last one.
        for (ActionIcon* icon : findChildren<ActionIcon*>()) {
            icon->setTheme(theme);
        }
    };
    apply(engine_.registry().get<Theme>().effectiveThemeMode());
    QPointer<engine::Engine> enginePtr(&engine_);
    connect(&engine_.registry().get<Theme>(), &Theme::themeModeChanged, this, [apply, enginePtr](ThemeMode) {
        if (enginePtr) {
            // Reads the effective mode again instead of the signal's argument, so that a change is
            // resolved the same way as the first call.
            apply(enginePtr->registry().get<Theme>().effectiveThemeMode());
        }
    });
}

// Keeps the page stack in step with the tabs, at the same indexes. For types other than cm an
// equal count means there is nothing to do; one tab more appends its page, so a cache of A, B
// becomes A, B, C; other changes rebuild the list. The cm type rebuilds it on each call.
void DesktopTab::syncPages()
{
    const QList<TabInfo>& tabs = controller_.tabs();
    QList<QPointer<QObject>> next;
    if (controller_.tabType() != DesktopTabType::cm && pageCache_.size() == tabs.size()) {
        return;
    }
    if (controller_.tabType() != DesktopTabType::cm && !pageCache_.isEmpty() &&
        tabs.size() == pageCache_.size() + 1) {
        // Pages already shown keep their place, and with it their state.
        next = pageCache_;
        next << tabs.last().page;
    } else {
        for (const TabInfo& tab : tabs) {
            next << tab.page;
        }
    }
    for (const QPointer<QObject>& old : std::as_const(pageCache_)) {
        auto* w = qobject_cast<QWidget*>(old.data());
        if (w && !next.contains(old)) {
            // Takes the page out of the stack without deleting it, since it belongs to its tab.
            pages_->removeWidget(w);
        }
    }
    for (int i = 0; i < next.size(); ++i) {
        auto* w = qobject_cast<QWidget*>(next[i].data());
        // Pages already at their index are not touched.
        if (w && pages_->indexOf(w) != i) {
            pages_->insertWidget(i, w);
        }
    }
    pageCache_ = next;
}

void DesktopTab::showPage(int index)
{
    // A page jump for a tab that has no page yet is ignored, and a page that has been destroyed
    // leaves the current one showing.
    if (index < 0 || index >= pageCache_.size()) {
        return;
    }
    if (auto* w = qobject_cast<QWidget*>(pageCache_[index].data())) {
        pages_->setCurrentWidget(w);
    }
}

void DesktopTab::listenToWindowManager()
{
    engine_.registry().get<WindowManagerEvents>().add(this);
}

// Asks the window once, shortly after construction, whether it is maximized, to catch a state for
// which no event reached this tab. The guarded pointer covers the delay; after that the tab owns
// the query.
void DesktopTab::checkMaximizedLater()
{
    QPointer<DesktopTab> self(this);
    scheduler_.after(kMaximizedCheckMs, [self] {
        if (!self) {
            return;
        }
        const bool mainWindow = self->isMainWindow();
        DesktopTab* tab = self.data();
        QFuture<bool> query =
            mainWindow ? truthOf(tab, firstWindowCall(tab->engine_, QStringLiteral("isMaximized")))
                       : falseOnFailure(tab, WindowController::fromWindowId(tab->engine_, tab->engine_.windowId())
                                                 .isMaximized());
        coro::onResult(tab, query, [tab, mainWindow](bool maximized) {
            if (!mainWindow) {
                qCDebug(lcWindows).noquote() << QStringLiteral("isMaximized ") +
                                                    (maximized ? QStringLiteral("true") : QStringLiteral("false"));
            }
            StateGlobal& state = tab->engine_.registry().get<StateGlobal>();
            // The state is set just when it differs, so an answer that agrees with it changes
            // nothing.
            if (maximized != state.isMaximized.value()) {
                state.setMaximized(maximized);
            }
        });
    });
}

void DesktopTab::onWindowFocus()
{
    engine_.registry().get<StateGlobal>().isFocused.setValue(true);
}

void DesktopTab::onWindowBlur()
{
    engine_.registry().get<StateGlobal>().isFocused.setValue(false);
}

void DesktopTab::onWindowMaximize()
{
    engine_.registry().get<StateGlobal>().isMinimized = false;
    setMaximizedAndSave(true);
}

void DesktopTab::onWindowUnmaximize()
{
    engine_.registry().get<StateGlobal>().isMinimized = false;
    setMaximizedAndSave(false);
}

void DesktopTab::onWindowMinimize()
{
    StateGlobal& state = engine_.registry().get<StateGlobal>();
    state.isMinimized = true;
    // Unlike maximizing and restoring, minimizing does not schedule a save of the frame.
    state.setMaximized(false);
}

void DesktopTab::onWindowMoved()
{
    saveFrameLater();
}

void DesktopTab::onWindowResized()
{
    saveFrameLater();
}

void DesktopTab::setMaximizedAndSave(bool value)
{
    engine_.registry().get<StateGlobal>().setMaximized(value);
    saveFrameLater();
}

// Each call makes the earlier ones stale, so a drag is saved once, after it has rested. Moves at
// 0, 400 and 900 ms lead to a single save at 1900 ms.
void DesktopTab::saveFrameLater()
{
    const unsigned generation = ++frameSaveGeneration_;
    QPointer<DesktopTab> self(this);
    scheduler_.after(kFrameSaveDebounceMs, [self, generation] {
        if (self && generation == self->frameSaveGeneration_) {
            self->saveFrame();
        }
    });
}

// The main window is saved by type alone, a session window by type and id. A cm window is not
// saved, nor is a session window whose type or id is unknown.
void DesktopTab::saveFrame()
{
    QFuture<void> saved;
    if (controller_.tabType() == DesktopTabType::main) {
        saved = saveWindowPosition(engine_, WindowType::Main);
    } else if (controller_.tabType() == DesktopTabType::cm) {
        return;
    } else {
        auto& windows = engine_.registry().get<PelloraMultiWindowManager>();
        const std::optional<WindowType> type = windows.currentWindowType();
        const std::optional<qint64> id = windows.currentWindowId();
        if (!type || !id) {
            return;
        }
        saved = saveWindowPosition(engine_, *type, *id);
    }
    warnOnFailure(this, saved, QStringLiteral("saving the window's frame failed: "));
}

// The window itself is asked, not StateGlobal, and a failed query counts as not maximized. The
// request is sent without waiting for its end, so the result is the state asked for and not a
// confirmed one.
QFuture<bool> DesktopTab::toggleMaximize()
{
    const bool mainWindow = isMainWindow();
    WindowController window = WindowController::fromWindowId(engine_, engine_.windowId());
    QFuture<bool> asked = mainWindow ? truthOf(this, firstWindowCall(engine_, QStringLiteral("isMaximized")))
                                     : falseOnFailure(this, window.isMaximized());
    const bool maximized = co_await asked;
    const QString request = maximized ? QStringLiteral("unmaximize") : QStringLiteral("maximize");
    if (mainWindow) {
        firstWindowCall(engine_, request);
    } else if (maximized) {
        window.unmaximize();
    } else {
        window.maximize();
    }
    co_return !maximized;
}

void DesktopTab::titleTapped()
{
    bool incomingOnly = false;
    // These defaults stand when there is no core binding or the core throws, so a double click
    // still works then.
    int doubleClickMs = 500;
    if (engine_.registry().get<PlatformFFI>().hasBinding()) {
        try {
            incomingOnly = coreOf(engine_).isIncomingOnly();
            doubleClickMs = coreOf(engine_).getDoubleClickTime();
        } catch (const std::exception& e) {
            qCWarning(lcWindows).noquote() << QStringLiteral("title row: ") + QString::fromUtf8(e.what());
        }
    }
    if (!options_.showMaximize || (incomingOnly && isInHomePage(engine_))) {
        return;
    }
    TitleTaps& taps = engine_.registry().get<TitleTaps>();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 since = now - taps.lastMs;
    // The time is recorded whatever the outcome. With a limit of 500 ms, taps at 0 and 300 toggle
    // the window, and a third at 600 toggles it back.
    taps.lastMs = now;
    if (since >= doubleClickMs) {
        return;
    }
    coro::onResult(this, toggleMaximize(),
                   [this](bool maximized) { engine_.registry().get<StateGlobal>().setMaximized(maximized); });
}

void DesktopTab::titleDragged()
{
    if (isMainWindow()) {
        firstWindowCall(engine_, QStringLiteral("startDragging"));
    } else {
        WindowController::fromWindowId(engine_, engine_.windowId()).startDragging();
    }
}

void DesktopTab::titleDragEnded()
{
    // The window stays unmovable by the system's own title area.
    if (isMainWindow()) {
        firstWindowCall(engine_, QStringLiteral("setMovable"), {{QStringLiteral("isMovable"), false}});
    } else {
        WindowController::fromWindowId(engine_, engine_.windowId()).setMovable();
    }
}

void DesktopTab::onWindowClose()
{
    // A close that arrives while one runs (the last tab's repeated close
    // requests) joins it.
    if (closing_) {
        return;
    }
    closing_ = true;
    QFuture<void> done = isMainWindow() ? closeMainWindow() : closeSessionWindow();
    // A close that ends this tab takes these handlers along with it.
    coro::onResult(
        this, done, [this] { closing_ = false; },
        [this](const QString& failure) {
            qCWarning(lcWindows).noquote() << QStringLiteral("closing the window failed: ") + failure;
            closing_ = false;
        });
}

QFuture<void> DesktopTab::closeMainWindow()
{
    if (controller_.tabType() == DesktopTabType::cm) {
        // The connection manager's page decides: it may ask first, and its
        // close ends every connection and the process.
        if (options_.onWindowCloseButton) {
            // The answer is not used here: whatever the page decides, nothing more happens in this
            // function.
            co_await options_.onWindowCloseButton();
        }
        co_return;
    }
    auto& windows = engine_.registry().get<PelloraMultiWindowManager>();
    // Window 0 is taken off the active list before it is hidden, and just when it is on it.
    if (windows.activeWindows().contains(0)) {
        co_await windows.unregisterActiveWindow(0);
    }
    if (co_await isFullScreen(true)) {
        const QVariantMap off{{QStringLiteral("isFullScreen"), false}};
        // Awaited without settled: if leaving full screen fails, the close ends here, and
        // onWindowClose logs it and clears its flag.
        co_await firstWindowCall(engine_, QStringLiteral("setFullScreen"), off);
        co_await leaveFullScreenThenClose(true);
    } else {
        co_await mainWindowClose();
    }
}

QFuture<void> DesktopTab::closeSessionWindow()
{
    // A session window without this callback closes unasked. A false answer ends the close before
    // anything has changed.
    if (options_.onWindowCloseButton) {
        const bool mayClose = co_await options_.onWindowCloseButton();
        if (!mayClose) {
            co_return;
        }
    }
    if (co_await isFullScreen(false)) {
        // A failed request does not stop the close, since settled swallows it.
        co_await settled(this, WindowController::fromWindowId(engine_, engine_.windowId()).setFullscreen(false));
        // The native window has left already; only the state follows.
        engine_.registry().get<StateGlobal>().setFullscreen(false, false);
        co_await leaveFullScreenThenClose(false);
    } else {
        co_await notMainWindowClose();
    }
}

// A failed query counts as not full screen, so the close goes on instead of getting stuck on it.
QFuture<bool> DesktopTab::isFullScreen(bool mainWindow)
{
    return mainWindow ? truthOf(this, firstWindowCall(engine_, QStringLiteral("isFullScreen")))
                      : falseOnFailure(this, WindowController::fromWindowId(engine_, engine_.windowId()).isFullScreen());
}

// Polls until the window reports that it has left, up to 30 times at 30 ms, then waits another 700
// ms. The pauses add up to 730 ms at the least and 1600 ms at the most, besides the time the
// queries take. After the last poll the window is hidden even if it still reports full screen.
QFuture<void> DesktopTab::leaveFullScreenThenClose(bool mainWindow)
{
    // The window manager takes a while to bring the window out of full
    // screen; hiding it before then would leave an empty full-screen space.
    for (closePollCount_ = 0; closePollCount_ < kClosePollLimit;) {
        co_await after(this, scheduler_, kClosePollMs);
        ++closePollCount_;
        const bool stillFullScreen = co_await isFullScreen(mainWindow);
        if (!stillFullScreen) {
            break;
        }
    }
    co_await after(this, scheduler_, kHideAfterFullScreenMs);
    // Awaited from a variable: GCC 12 mishandles a conditional's
    // temporary future in a co_await.
    QFuture<void> closing = mainWindow ? mainWindowClose() : notMainWindowClose();
    co_await closing;
}

QFuture<void> DesktopTab::mainWindowClose()
{
    co_await firstWindowCall(engine_, QStringLiteral("hide"));
}

QFuture<void> DesktopTab::notMainWindowClose()
{
    // Closing the window from outside its tabs can leave some open; they are removed before the
    // window is hidden.
    if (controller_.length() > 0) {
        qCDebug(lcWindows) << "close not empty multiwindow from taskbar";
        controller_.clear();
    }
    const qint64 id = engine_.windowId();
    // The main window is told afterwards even if hiding failed, because settled ends normally
    // either way.
    co_await settled(this, WindowController::fromWindowId(engine_, id).hide());
    // Sent after the attempt to hide has ended, with the id that tells the main window which one
    // it was.
    calls::callWindow<calls::Hide>(engine_.registry().get<PelloraMultiWindowManager>(), calls::WindowTarget::main(),
                                   calls::WindowId{id});
}

} // namespace app
