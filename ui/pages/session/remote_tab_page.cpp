/*
 * Runs the tabs of a session window, from the first connection to the closing of the emptied
 * window. buildRemoteTabsScreen creates one RemoteTabsState and puts it in the engine's registry;
 * later builds find it there and only make new widgets around it. Calls from other windows enter
 * at handleCall and are dispatched to the answer overloads, which work on the shared tab
 * controller. The controller reports back through onSelected and onRemoved, which keep the window
 * title, the unread count, the remote count and the closing in step. A peer's connection state has
 * to be initialised before its tab is added, because the tab's content looks that state up once,
 * when it is built, to subscribe to it.
 */
#include "pages/session/remote_tab_page.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/base/common.h"
#include "models/platform/platform_ffi.h"
#include "models/session/shared_state.h"
#include "widgets/session/session_action_dialogs.h"
#include "models/shell/translation.h"
#include "models/shell/window_kind.h"
#include "pages/session/remote_page.h"
#include "pages/session/tab_page_common.h"
#include "widgets/base/material_mod_popup_menu.h"
#include "widgets/tabs/action_panel.h"
#include "widgets/tabs/tabbar_widget.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/session/session_objects.h"
#include "models/shell/formats.h"
#include "models/state_model/state_global.h"
#include "services/windows/desktop_multi_window.h"
#include "models/base/future_coroutine.h"
#include "services/windows/multi_window_manager.h"
#include "services/windows/remote_window_coords.h"
#include "services/windows/window_controller.h"
#include "services/windows/window_frame.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {
namespace {

constexpr int kMenuDividerHeight = 12;
// As the ready-made session lines, so every line of the menu starts in one column.
const QMargins kTabMenuEntryPadding(8, 0, 5, 0);
// Bounds loopCloseWindow: 20 passes with a pause of 100 ms each, so about 2 seconds of waiting
// plus the time the window takes to answer.
constexpr int kCloseLoopPasses = 20;
constexpr int kCloseLoopPauseMs = 100;
// Eight groups of four characters and the seven blanks between them take 39 characters, so the
// 40th is the blank after the eighth group.
constexpr int kFingerprintBreak = 40;

// Waits for `step` and logs its failure after `what`; a step canceled with
// its owner is no failure. `owner` owns the wait.
QFuture<void> logFailure(QObject* owner, QFuture<void> step, QString what)
{
    // The parameter is unused in the body; it stands in the signature for the coroutine machinery,
    // which ties the wait to it.
    Q_UNUSED(owner);
    try {
        co_await step;
    } catch (const coro::Canceled&) {
        // Has to be caught ahead of std::exception, or a step that merely ended with its owner
        // could be logged as a failure.
        co_return;
    } catch (const std::exception& e) {
        qCWarning(lcWindows).noquote() << what + coro::errorText(e);
    }
}

// The form without braces is the one sent to other windows, in the session list and in a request
// to move a tab.
QString sessionIdText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces);
}

// A tab's content once its connection is known: icon, connection icon,
// label and unread badge; before that the icon and the label only. A
// secondary click opens the tab's menu once the peer has introduced itself.
class RemoteTabContent : public QWidget {
public:
    // Lays out icon, connection icon, label and badge in one row, then subscribes to the peer's
    // observable states. A state that does not exist at this moment is not subscribed to later, so
    // its changes would go unseen. The closing refresh gives the first look from whatever values
    // are already there.
    RemoteTabContent(engine::Engine& engine, RemoteTabsState& state, const QString& key, QWidget* icon,
                     QWidget* label)
        : engine_(engine), state_(&state), key_(key)
    {
        setObjectName(QStringLiteral("remoteTabContent"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(icon);
        row->addSpacing(5);
        connection_ = new QLabel(this);
        connection_->setObjectName(QStringLiteral("connectionIcon"));
        connection_->setFixedSize(18, 18);
        row->addWidget(connection_);
        // A widget instead of layout spacing, so that refresh can hide the gap together with the
        // icon; fixed spacing would stay and push the label 5 pixels to the right.
        connectionGap_ = new QWidget(this);
        connectionGap_->setFixedWidth(5);
        row->addWidget(connectionGap_);
        row->addWidget(label);
        badge_ = new QLabel(this);
        badge_->setObjectName(QStringLiteral("unreadBadge"));
        badge_->setAlignment(Qt::AlignCenter);
        badge_->setStyleSheet(QStringLiteral("QLabel { background: #E53935; color: white; border-radius: 8px;"
                                             " font-size: 10px; min-width: 16px; min-height: 16px; margin-left: 4px; }"));
        row->addWidget(badge_);
        if (ConnectionType* type = ConnectionTypeState::find(engine, key)) {
            for (ObservableText* value : {&type->secure, &type->direct, &type->streamType}) {
                connect(value, &ObservableText::changed, this, [this] { refresh(); });
            }
        }
        if (ObservableText* fingerprint = FingerprintState::find(engine, key)) {
            connect(fingerprint, &ObservableText::changed, this, [this] { refresh(); });
        }
        if (ObservableInt* unread = UnreadChatCountState::find(engine, key)) {
            connect(unread, &ObservableInt::changed, this, [this] { refresh(); });
        }
        refresh();
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Null once the state is gone or when the tab has no session page; the press then falls
        // through to ignore().
        SessionPage* page = state_ ? state_->pageOf(key_) : nullptr;
        // button() is the one that caused the press and buttons() all that are held, so a right
        // press during a left drag opens no menu.
        if (event->button() == Qt::RightButton && event->buttons() == Qt::RightButton && page &&
            page->session().ffiModel().pi().isSet) {
            QPointer<RemoteTabsState> state = state_;
            const QString key = key_;
            // The builder runs through a weak pointer and its own copy of the key, so it does not
            // depend on this tab widget, which a rebuild may replace while the pop-up is open.
            showRightMenu(
                [state, key](std::function<void()> close) -> QWidget* {
                    return state ? state->tabMenu(key, std::move(close)) : nullptr;
                },
                event->globalPosition().toPoint());
            event->accept();
            return;
        }
        // An ignored press goes on to the parent widget, which can then handle it; accepting it
        // here would keep plain clicks from the tab around this content.
        event->ignore();
    }

private:
    // Brings icon, tooltip and badge in line with the current states. They are looked up again by
    // key on each run instead of being kept, since onRemoveId removes the connection state while
    // this widget may still exist.
    void refresh()
    {
        ConnectionType* type = ConnectionTypeState::find(engine_, key_);
        const bool known = type && type->isValid();
        connection_->setVisible(known);
        connectionGap_->setVisible(known);
        ObservableInt* unread = UnreadChatCountState::find(engine_, key_);
        // The badge waits for a valid connection type as well: with 3 unread messages and no known
        // connection it stays hidden, though its text is already set to 3.
        badge_->setVisible(known && unread && unread->value() > 0);
        if (unread) {
            badge_->setText(QString::number(unread->value()));
        }
        // Icon and tooltip are built from the connection's values, so there is nothing to draw
        // before these are valid.
        if (!known) {
            return;
        }
        // The file name is the two values joined: "secure" with an empty direct value gives
        // ":/assets/secure.svg". A new value for either one therefore needs an icon of the
        // matching name.
        const QString asset = QStringLiteral(":/assets/") + type->secure.value() + type->direct.value() +
                              QStringLiteral(".svg");
        connection_->setPixmap(QIcon(asset).pixmap(18, 18));
        connection_->setProperty("asset", asset);
        engine::Engine& engine = engine_;
        const auto translate = [&engine](const QString& text) { return app::translate(engine, text); };
        ObservableText* fingerprint = FingerprintState::find(engine_, key_);
        // An empty direct value is what counts as a direct connection here. A missing fingerprint
        // is passed as an empty string, which connectionTooltip turns into "N/A".
        connection_->setToolTip(connectionTooltip(
            getConnectionText(type->secure.value() == QLatin1String("secure"), type->direct.value().isEmpty(),
                              type->streamType.value(), translate),
            translate(QStringLiteral("Fingerprint")), fingerprint ? fingerprint->value() : QString()));
    }

    engine::Engine& engine_;
    QPointer<RemoteTabsState> state_;
    QString key_;
    QLabel* connection_ = nullptr;
    QWidget* connectionGap_ = nullptr;
    QLabel* badge_ = nullptr;
};

} // namespace

// Joins the parts with line breaks and splits the fingerprint at most once. For 16 groups of four,
// 79 characters in all, left(39) takes the first eight groups and mid(40) the last eight; the
// blank at index 39 is dropped for the break. A text of exactly 40 characters stays on one line.
QString connectionTooltip(const QString& connectionText, const QString& fingerprintWord, const QString& fingerprint)
{
    QString shown = fingerprint.isEmpty() ? QStringLiteral("N/A") : fingerprint;
    if (shown.size() > kFingerprintBreak) {
        // The blank between the eighth and the ninth group becomes the break.
        shown = shown.left(kFingerprintBreak - 1) + QLatin1Char('\n') + shown.mid(kFingerprintBreak);
    }
    return connectionText + QLatin1Char('\n') + fingerprintWord + QStringLiteral(":\n") + shown;
}

// Takes type, method and name from the shared window kinds, so that they agree with what other
// windows use; an entry for RemoteDesktop has to exist there, as the result is dereferenced at
// once.
RemoteTabsKind remoteDesktopTabs()
{
    const WindowKind& kind = *kindOf(WindowType::RemoteDesktop);
    return RemoteTabsKind{DesktopTabType::remoteScreen, kind.type, kind.newSessionMethod,
                          QStringLiteral("[Remote Page]"), kind.name, false};
}

// Built like remoteDesktopTabs, but with camera set, which later drops the restart and keyboard
// lines from the tab menu and is handed on when a display is looked for.
RemoteTabsKind viewCameraTabs()
{
    const WindowKind& kind = *kindOf(WindowType::ViewCamera);
    return RemoteTabsKind{DesktopTabType::viewCamera, kind.type, kind.newSessionMethod,
                          QStringLiteral("[View Camera Page]"), kind.name, true};
}

// The base class is initialised first, so kind.newTabMethod is read before kind is moved into
// kind_. A missing "windowId" gives 0. The window starts answering calls only at the end, when the
// controller and its callbacks are in place.
RemoteTabsState::RemoteTabsState(engine::Engine& engine, RemoteTabsKind kind, const QVariantMap& params)
    : SessionWindowAnswers(engine, kind.newTabMethod), engine_(engine), kind_(std::move(kind)), windowId_(params.value(QStringLiteral("windowId")).toLongLong())
{
    tabs_ = &registerTabController(engine, kind_.tabType);
    RemoteCountState::init(engine);
    // Lets the controller ask a page which display it shows; a page that is no SessionPage has
    // none.
    tabs_->setDisplayOfPage([](QObject* page, bool) -> std::optional<int> {
        auto* host = qobject_cast<SessionPage*>(page);
        return host ? std::optional<int>(host->session().ffiModel().pi().currentDisplay) : std::nullopt;
    });

    const std::optional<QRectF> screenRect = parseParamScreenRect(params);
    // Not awaited, as a constructor cannot wait: the move runs on beside the setup below, and a
    // failure is only logged.
    if (screenRect) {
        logFailure(this, tryMoveToScreenAndSetFullscreen(engine, screenRect), QStringLiteral("going full screen failed: "));
    }
    const QVariant id = params.value(QStringLiteral("id"));
    if (id.isValid() && !id.isNull()) {
        // Has to come before addTab, so that the tab's content finds the state and can subscribe
        // to it.
        ConnectionTypeState::init(engine, id.toString());
        // A window started without a peer leaves later selections alone.
        tabs_->onSelected = [this](const QString& key) { onSelected(key); };
        addTab(params);
        updateRemoteCount();
    }
    // Set whether or not a first peer was given, since tabs may also arrive later through a
    // NewSession call.
    tabs_->onRemoved = [this](int, const QString& key) { onRemoveId(key); };

    answerWindowCallsWith<RemoteTabsState>(engine);
}

// Both callbacks capture this object, so they are taken off the controller before it goes. The
// display function captures nothing and can stay.
RemoteTabsState::~RemoteTabsState()
{
    tabs_->onSelected = nullptr;
    tabs_->onRemoved = nullptr;
}

// The peer id serves as both key and label; the whole request goes along for the page to be made
// from. Callers initialise the connection state before and update the remote count after.
void RemoteTabsState::addTab(const QVariantMap& request)
{
    TabInfo tab;
    tab.key = request.value(QStringLiteral("id")).toString();
    tab.label = tab.key;
    tab.selectedIcon = QStringLiteral(":/assets/tab_desktop.svg");
    tab.unselectedIcon = QStringLiteral(":/assets/tab_desktop_outline.svg");
    addTabWithPage(engine_, *tabs_, std::move(tab), kind_.windowType, request);
}

// Gives null when the tab's widget is missing or of another type, so callers have to check the
// result before using the session.
SessionPage* RemoteTabsState::pageOf(const QString& key) const
{
    return qobject_cast<SessionPage*>(tabs_->widget(key));
}

// Tells the core which session is current, retitles the window and marks the chat as read. Without
// a page or a bound core only the first step is skipped.
void RemoteTabsState::onSelected(const QString& key)
{
    if (SessionPage* page = pageOf(key)) {
        if (coreBound(engine_)) {
            logFailure(this, coreOf(engine_).setCurSessionId(page->session().sessionId()),
                       QStringLiteral("set_cur_session_id failed: "));
        }
    }
    setWindowTitleForTab(engine_, windowId_, key);
    if (ObservableInt* unread = UnreadChatCountState::find(engine_, key)) {
        // The change signal reaches the tab's content, whose refresh then hides the badge.
        unread->setValue(0);
    }
}

// Expects the controller to have dropped the tab already: length() is 0 here when the last one
// went, and the count written below is that of the tabs left.
void RemoteTabsState::onRemoveId(const QString& key)
{
    if (tabs_->length() == 0) {
        // The loop runs on by itself after its first wait; the cleanup below does not wait for the
        // window to close.
        loopCloseWindow();
    }
    ConnectionTypeState::remove(engine_, key);
    updateRemoteCount();
}

void RemoteTabsState::updateRemoteCount()
{
    if (ObservableInt* count = RemoteCountState::find(engine_)) {
        count->setValue(tabs_->length());
    }
}

// Asks the window to close again and again until it reports itself hidden, a tab has arrived, or
// the passes run out. The checks are repeated in each pass because both the tabs and the window
// can change during the waits.
QFuture<void> RemoteTabsState::loopCloseWindow()
{
    WindowController window = WindowController::fromWindowId(engine_, windowId_);
    for (int pass = 0; pass < kCloseLoopPasses; ++pass) {
        // A tab that came meanwhile keeps the window.
        if (tabs_->length() > 0) {
            co_return;
        }
        bool hidden = false;
        try {
            hidden = co_await window.isHidden();
        } catch (const std::exception&) {
            // A window that cannot be asked counts as still visible, so the close request is sent
            // once more instead of the loop ending early.
            hidden = false;
        }
        if (hidden) {
            co_return;
        }
        window.close();
        co_await coro::delay(this, kCloseLoopPauseMs);
    }
}

QFuture<bool> RemoteTabsState::handleWindowCloseButton()
{
    return closeTabsOnWindowClose(engine_, *tabs_);
}

// The method's name selects the call type, and with it the answer overload that receives the
// decoded argument; a name outside RemoteWindowCalls ends in unknown(). To add a call, it needs
// both an entry in that list and an overload here.
QFuture<QVariant> RemoteTabsState::handleCall(QString method, QVariant arguments, qint64 fromWindowId)
{
    logWindowCall(kind_.logPrefix, method, arguments, fromWindowId);
    return calls::dispatch(*this, calls::RemoteWindowCalls{}, method, arguments, fromWindowId);
}

// The window is raised only when the peer has a tab here; otherwise nothing changes and the caller
// gets false.
bool RemoteTabsState::answer(calls::ActiveSession, calls::PeerId peer, qint64)
{
    const bool found = tabs_->jumpToByKey(peer.id);
    if (found) {
        engine_.registry().get<PelloraMultiWindowManager>().windowOnTop(windowId_);
    }
    return found;
}

// Like the answer to ActiveSession, but the tab also has to match the asked display, which the
// controller reads through the function set in the constructor.
bool RemoteTabsState::answer(calls::ActiveDisplaySession, calls::PeerDisplay asked, qint64)
{
    const bool found = tabs_->jumpToByKeyAndDisplay(asked.peerId, asked.display, kind_.camera);
    if (found) {
        engine_.registry().get<PelloraMultiWindowManager>().windowOnTop(windowId_);
    }
    return found;
}

QStringList RemoteTabsState::answer(calls::GetRemoteList, calls::None, qint64)
{
    return tabs_->keys();
}

// Keeps the order of the tabs. A tab without a session page is still listed, with an empty session
// id, so the list has as many entries as there are tabs.
QList<calls::TabSession> RemoteTabsState::answer(calls::GetSessionIdList, calls::None, qint64)
{
    QList<calls::TabSession> entries;
    for (const TabInfo& tab : tabs_->tabs()) {
        auto* page = qobject_cast<SessionPage*>(tab.page.data());
        entries.append({tab.key, page ? sessionIdText(page->session().sessionId()) : QString()});
    }
    return entries;
}

// Reads the request in full first, then queues the placing of the window, and adds the tab last.
// This order lets a malformed field fail the call while the tabs are still untouched.
void RemoteTabsState::answer(calls::NewSession, calls::SessionRequest request, qint64)
{
    const QString peer = request.peerId;
    const std::optional<QString> sessionId = optionalSessionId(request.fields);
    const std::optional<int> display = optionalInteger(request.fields, "display");
    // Read for its check alone; the value itself is not used here.
    optionalInteger(request.fields, "tab_window_id");
    QVariantMap values = request.fields.toVariantMap();
    if (sessionId) {
        // Puts the session id that was read above into the values the page is made from, replacing
        // the raw one.
        values.insert(QStringLiteral("session_id"), *sessionId);
    }
    const std::optional<QRectF> screenRect = parseParamScreenRect(values);
    // Taken before addTab, because the queued step runs later, when length() already includes the
    // new tab: a window with 2 tabs passes on 2, not 3.
    const int tabsBefore = tabs_->length();
    // The frame follows once the tab is in.
    QPointer<RemoteTabsState> self(this);
    // A queued call runs only after control is back in the event loop, hence after the addTab
    // below, even though it is posted first.
    QMetaObject::invokeMethod(
        this,
        [self, peer, tabsBefore, display, screenRect] {
            if (self) {
                logFailure(self.data(), self->frameForNewTab(peer, tabsBefore, display, screenRect),
                           QStringLiteral("placing the window failed: "));
            }
        },
        Qt::QueuedConnection);
    ConnectionTypeState::init(engine_, peer);
    addTab(values);
    updateRemoteCount();
}

// The base class does the work; the count follows because the tabs may differ afterwards.
void RemoteTabsState::answer(calls::Rebuild rebuild, calls::None none, qint64 fromWindowId)
{
    SessionWindowAnswers::answer(rebuild, none, fromWindowId);
    updateRemoteCount();
}

void RemoteTabsState::answer(calls::OnDestroy destroy, calls::None none, qint64 fromWindowId)
{
    SessionWindowAnswers::answer(destroy, none, fromWindowId);
    updateRemoteCount();
}

std::optional<QString> RemoteTabsState::answer(calls::GetCachedSessionData, calls::CachedSessionAsk asked, qint64)
{
    const std::optional<QString> data = cachedSessionData(asked.peerId, asked.close);
    updateRemoteCount();
    return data;
}

void RemoteTabsState::answer(calls::SetFullscreen, calls::Fullscreen fullscreen, qint64)
{
    engine_.registry().get<StateGlobal>().setFullscreen(fullscreen.on);
    updateRemoteCount();
}

// Only the page's session is passed on, and the page pointer is not touched after the wait, during
// which the tab could close. With no tab selected, value() yields an empty key instead of failing
// on the index.
QFuture<std::optional<QString>> RemoteTabsState::answer(calls::OwnWindowCoords, calls::EmptyText, qint64)
{
    // The selected tab's session, as another window's drag needs it.
    SessionPage* page = pageOf(tabs_->keys().value(tabs_->selectedIndex()));
    const QVariant coords = co_await answerRemoteWindowCoords(engine_, page ? &page->session() : nullptr);
    updateRemoteCount();
    co_return calls::fromWire<std::optional<QString>>(coords);
}

QFuture<QVariant> RemoteTabsState::unknown(const QString& method, qint64 fromWindowId)
{
    updateRemoteCount();
    return SessionWindowAnswers::unknown(method, fromWindowId);
}

// Leaves full screen, sets the frame, then raises the window, each step waiting for the one
// before. The arguments are taken by value because the coroutine outlives the call that started
// it.
QFuture<void> RemoteTabsState::frameForNewTab(QString peerId, int tabsBefore, std::optional<int> display,
                                              std::optional<QRectF> screenRect)
{
    StateGlobal& state = engine_.registry().get<StateGlobal>();
    // The window leaves full screen first and the shared state is updated after, so a failure of
    // the first step ends the coroutine with the state unchanged.
    if (state.fullscreen.value()) {
        co_await WindowController::fromWindowId(engine_, windowId_).setFullscreen(false);
        state.setFullscreen(false, false);
    }
    co_await setNewConnectWindowFrame(engine_, windowId_, peerId, tabsBefore, kind_.windowType, display, screenRect);
    // A delay of 0 gives the event loop a turn to handle what the new frame has queued before the
    // window is raised.
    co_await coro::delay(this, 0);
    co_await engine_.registry().get<PelloraMultiWindowManager>().windowOnTop(windowId_);
}

// The data is copied into a string before the tab closes, since the page and its session may go
// with the tab. Closing the last tab this way also leads, through onRemoved, to the closing of the
// window.
std::optional<QString> RemoteTabsState::cachedSessionData(const QString& peer, bool close)
{
    SessionPage* page = pageOf(peer);
    if (!page) {
        qCDebug(lcWindows).noquote() << QStringLiteral("Failed to get cached session data: no tab of ") + peer;
        return std::nullopt;
    }
    const QString data = page->session().ffiModel().cachedPeerData().toString();
    // The flag has to be cleared before closeBy; set afterwards, it could come too late to keep
    // the session from ending with its page.
    if (close) {
        // The session goes on in the window that takes the tab.
        engine_.registry().get<SessionObjects>().closeOnDisposeOf(page->isCamera())[peer] = false;
        tabs_->closeBy(peer);
    }
    return data;
}

// Builds the lines from the session's state at this moment, so permissions that change while the
// menu is open show only the next time. The handlers hold copies of the ids and weak pointers to
// page and controller, as either may go before a line is clicked. Gives null when the key has no
// session page.
QWidget* RemoteTabsState::tabMenu(const QString& key, std::function<void()> close)
{
    SessionPage* page = pageOf(key);
    if (!page) {
        return nullptr;
    }
    FFI& session = page->session();
    const QUuid sessionId = session.sessionId();
    MenuEntries entries;
    QPointer<SessionPage> pagePtr(page);
    QPointer<DesktopTabController> tabs(tabs_);
    QPointer<engine::Engine> alive(&engine_);
    // Filled once the menu is built: a request the menu waits for ends with it.
    auto built = std::make_shared<QPointer<QWidget>>();
    // Captures the local list by reference, so it may be used only while the menu is being built.
    // The returned line lets the caller set how a click dismisses the menu.
    const auto entry = [&entries](const QString& text, std::function<void()> proc) {
        auto line = std::make_shared<MenuEntryButton>();
        line->text = text;
        line->proc = std::move(proc);
        line->padding = kTabMenuEntryPadding;
        entries.append(line);
        return line;
    };

    ToolbarState& toolbar = page->toolbarState();
    auto toolbarText = [alive](bool shown) {
        const QString text = shown ? QStringLiteral("Hide Toolbar") : QStringLiteral("Show Toolbar");
        return alive ? translate(*alive, text) : text;
    };
    // Must remain the first line: the live update at the end of this method finds it by index 0.
    entry(toolbarText(toolbar.show.value()), [pagePtr, alive, sessionId, close] {
        if (pagePtr && alive && coreBound(*alive)) {
            pagePtr->toolbarState().switchShow(coreOf(*alive), sessionId);
        }
        close();
    });

    // A single tab already has a window to itself, so moving it is offered from two tabs on.
    if (tabs_->length() > 1) {
        const calls::MovedTab moved{windowId_, key, sessionIdText(sessionId), kind_.windowType};
        engine::Engine* engine = &engine_;
        // Whether the request succeeds or fails, the menu closes. The wait belongs to the menu
        // widget, so a menu dismissed early ends it.
        entry(translate(engine_, QStringLiteral("Move tab to new window")), [engine, moved, close, built] {
            // The menu stays until the main window has taken the request.
            coro::onResult(
                built->data(),
                calls::callWindow<calls::MoveTabToNewWindow>(engine->registry().get<PelloraMultiWindowManager>(),
                                                             calls::WindowTarget::main(), moved),
                [close](calls::None) { close(); }, [close](const QString&) { close(); });
        });
    }

    const FfiModel& model = session.ffiModel();
    const QString platform = model.pi().platform;
    // The names are compared exactly, including case and the blank in "Mac OS"; another platform
    // gets no restart line even with the permission.
    const bool desktopPlatform = platform == QLatin1String("Linux") || platform == QLatin1String("Windows") ||
                                 platform == QLatin1String("Mac OS");
    if (!kind_.camera) {
        if (model.permission(QStringLiteral("restart")) && desktopPlatform) {
            const QString peer = key;
            const QString text = translate(engine_, QStringLiteral("Restart remote device"));
            auto restart = entry(text, [pagePtr, alive, peer, sessionId] {
                if (pagePtr && alive) {
                    FFI& s = pagePtr->session();
                    showRestartRemoteDevice(*alive, s.ffiModel().pi(), peer, sessionId,
                                            s.dialogManager());
                }
            });
            restart->dismissOnClicked = true;
            restart->dismissCallback = close;
        }
        // These lines send keys to the peer, so they need the keyboard permission and a session
        // that is not view-only. A Windows peer, for example, gets Ctrl+Alt+Del only with
        // sasEnabled, a Linux peer in any case.
        if (model.keyboard() && !model.viewOnly()) {
            entries.append(RemoteMenuEntry::insertLock(engine_, sessionId, close));
            if (platform == QLatin1String("Linux") || model.pi().sasEnabled) {
                entries.append(
                    RemoteMenuEntry::insertCtrlAltDel(engine_, sessionId, close));
            }
        }
    }

    entries.append(std::make_shared<MenuEntryDivider>());

    engine::Engine* engine = &engine_;
    const QString peer = key;
    auto copy = entry(translate(engine_, QStringLiteral("Copy Fingerprint")), [engine, alive, peer, pagePtr] {
        ObservableText* fingerprint = FingerprintState::find(*engine, peer);
        // The toast goes over the session's window: the menu is closing.
        QWidget* where = pagePtr ? pagePtr->window() : nullptr;
        if (alive) {
            onCopyFingerprint(*alive, where,
                              fingerprint ? fingerprint->value() : QString());
        }
    });
    // This handler does not call close itself; the dismiss settings do it, unlike in the toolbar
    // and Close lines.
    copy->dismissOnClicked = true;
    copy->dismissCallback = close;

    entry(translate(engine_, QStringLiteral("Close")), [tabs, peer, close] {
        // The controller closes the tab by key, so the order of the tabs may have changed since
        // the menu opened.
        if (tabs) {
            tabs->closeBy(peer);
        }
        close();
    });

    auto* menu = new PopupMenu(entries, MenuConfig{20, kMenuDividerHeight, std::nullopt},
                               close);
    menu->setObjectName(QStringLiteral("tabMenu"));
    menu->followTheme(page);
    *built = menu;
    // Keeps the wording right when the toolbar is switched by other means while the menu is open.
    // The button is the connection's receiver, so the connection ends with the menu.
    if (auto* toolbarLine = qobject_cast<QPushButton*>(menu->line(0))) {
        connect(&toolbar.show, &ObservableBool::changed, toolbarLine,
                [toolbarLine, toolbarText](bool shown) { toolbarLine->setText(toolbarText(shown)); });
    }
    return menu;
}

QWidget* RemoteTabsState::buildTab(const QString& key, QWidget* icon, QWidget* label)
{
    return new RemoteTabContent(engine_, *this, key, icon, label);
}

// Makes new widgets around the existing controller and can be called again after a rebuild. The
// callbacks hold the state weakly, because the widgets do not own it.
QWidget* RemoteTabsState::buildBody()
{
    QPointer<RemoteTabsState> self(this);
    DesktopTab::Options options = sessionTabOptions(engine_, [self] {
        // With the state gone there are no tabs left to ask about, so the window is allowed to
        // close.
        return self ? self->handleWindowCloseButton() : QtFuture::makeReadyFuture(true);
    });
    options.tabBuilder = [self](const QString& key, QWidget* icon, QWidget* label, TabThemeConf) -> QWidget* {
        return self->buildTab(key, icon, label);
    };
    return new DesktopTab(engine_, *tabs_, std::move(options));
}

// Kind and params matter only for the first build; once a state exists they are ignored and just
// the widgets are made anew.
QWidget* buildRemoteTabsScreen(engine::Engine& engine, const RemoteTabsKind& kind, const QVariantMap& params)
{
    auto state = engine.registry().find<RemoteTabsState>();
    if (!state) {
        if (coreBound(engine)) {
            // A failing input source is logged and no more, so the window still opens with its
            // session.
            try {
                coreOf(engine).mainInitInputSource();
                engine.registry().get<StateGlobal>().getInputSource(true);
            } catch (const std::exception& e) {
                qCWarning(lcWindows).noquote() << QStringLiteral("keyboard input source: ") +
                                                      QString::fromUtf8(e.what());
            }
        }
        // The constructor already adds the first tab, so code run from there cannot find the state
        // in the registry yet; it is put there only when complete.
        state = std::make_shared<RemoteTabsState>(engine, kind, params);
        engine.registry().put<RemoteTabsState>(state);
    }
    return borderedPage(engine, state->buildBody());
}

} // namespace app
