/*
 * Runs the tabs of a remote terminal window: it opens them, closes the remote shell behind them
 * and gives a peer further terminals. Start parameters, calls from other windows, shortcuts, the
 * add button and the tab menu all lead to addTerminalTab(), which stores the request and hands the
 * tab to the shared tab controller. The key "<peer>_<terminal id>" ties a tab to its stored
 * request and to its terminal model, and is taken apart again wherever the peer or the id is
 * needed. The state has to exist before its body is built, as its constructor registers the
 * controller the body shows.
 */
#include "pages/terminal/terminal_tab_page.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "pages/session/tab_page_common.h"
#include "widgets/base/material_mod_popup_menu.h"
#include "widgets/tabs/action_panel.h"
#include "widgets/tabs/tabbar_widget.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/platform/platform_ffi.h"
#include "models/session/ffi.h"
#include "models/base/observable.h"
#include "models/session/session_objects.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"
#include "models/terminal/terminal_connection_manager.h"
#include "models/terminal/terminal_model.h"
#include "models/base/future_coroutine.h"
#include "services/windows/multi_window_manager.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app {
namespace {

constexpr int kRestorePauseMs = 300;
constexpr int kTerminalMenuDividerHeight = 3;
// As the ready-made session lines, so every line of the menu starts in one column.
const QMargins kTerminalMenuEntryPadding(8, 0, 5, 0);

// The peer of a tab: its key before the first "_".
QString peerOfKey(const QString& key)
{
    // A key without "_" comes back whole, as its own peer: "123_4" gives "123", and "123" gives
    // "123" too. Callers that need a real terminal key therefore look for the "_" themselves.
    return key.section(QLatin1Char('_'), 0, 0);
}

// Turned into JSON so that the start parameters are read by the same integer reader as a
// new-session call. None means the request names no terminal.
std::optional<int> terminalIdOf(const QVariantMap& request)
{
    return optionalInteger(QJsonObject::fromVariantMap(request), "terminalId");
}

} // namespace

// The callbacks are set before the first tab is added, so they are in place for whatever adding it
// sets off. Key events and window calls are taken up last, when there is already a tab for them to
// act on.
TerminalTabsState::TerminalTabsState(engine::Engine& engine, const QVariantMap& params)
    : SessionWindowAnswers(engine, calls::newSessionCall(WindowType::Terminal)), engine_(engine), windowId_(params.value(QStringLiteral("windowId")).toLongLong())
{
    tabs_ = &registerTabController(engine, DesktopTabType::terminal);
    tabs_->onSelected = [this](const QString& key) { setWindowTitleForTab(engine_, windowId_, key); };
    // A request goes together with its tab, then the window is checked for being out of tabs.
    // addNewTerminal() counts on a stored request belonging to a tab that is still open.
    tabs_->onRemoved = [this](int, const QString& key) {
        requests_.erase(key);
        closeWindowWithoutTabs(engine_, *tabs_, windowId_);
    };
    // A malformed id does not cost the window its first tab: it is logged, and the tab takes the
    // next number of the counter as if no id had been given.
    std::optional<int> given;
    try {
        given = terminalIdOf(params);
    } catch (const BadCallArgument& e) {
        qCWarning(lcWindows).noquote() << QStringLiteral("[Remote Terminal] ") + QString::fromUtf8(e.what());
    }
    addTerminalTab(params, given ? *given : nextTerminalId_++);
    // Installed on the application, so it sees the events of widgets in other windows too;
    // eventFilter() narrows them down to this window.
    qApp->installEventFilter(this);
    answerWindowCallsWith<TerminalTabsState>(engine);
}

// Both callbacks capture this object and are called by the controller, so they are emptied before
// the object goes. The controller itself must still be alive here.
TerminalTabsState::~TerminalTabsState()
{
    qApp->removeEventFilter(this);
    tabs_->onSelected = nullptr;
    tabs_->onRemoved = nullptr;
}

// The request is taken by value because it is changed below. Peer "123" with terminal 2 becomes
// the key "123_2" and the label "123 #2".
void TerminalTabsState::addTerminalTab(QVariantMap request, int terminalId)
{
    const QString peer = request.value(QStringLiteral("id")).toString();
    const QString key = peer + QLatin1Char('_') + QString::number(terminalId);
    // A request reused from another tab of the peer still carries that tab's id; without
    // overwriting it the new page would be asked for the old terminal.
    request.insert(QStringLiteral("terminalId"), terminalId);
    TabInfo tab;
    tab.key = key;
    tab.label = peer + QStringLiteral(" #") + QString::number(terminalId);
    tab.selectedIcon = QStringLiteral(":/assets/tab_terminal.svg");
    tab.unselectedIcon = QStringLiteral(":/assets/tab_terminal_outline.svg");
    // The tab keeps this handler and may call it late, so it holds a guarded pointer and does
    // nothing once the state is gone.
    tab.onClose = [self = QPointer<TerminalTabsState>(this), key] {
        if (self) {
            self->closeTerminalTab(key);
        }
    };
    // A key that already has a tab keeps the request it was first opened with. The call below is
    // made either way.
    if (tabs_->indexOf(key) < 0) {
        requests_[key] = request;
    }
    addTabWithPage(engine_, *tabs_, std::move(tab), WindowType::Terminal, request, false);
}

// Looks the model up through the peer's shared connection without creating one:
// getExistingConnection() may come back empty, and then there is no remote shell to close.
void TerminalTabsState::closeTerminalTab(const QString& key)
{
    const QString peer = peerOfKey(key);
    bool idOk = false;
    // Everything behind the first "_" has to be a number. If it is not, idOk stays false, no model
    // is looked up and the tab is closed without a remote call.
    const int terminalId = key.section(QLatin1Char('_'), 1).toInt(&idOk);
    // A shared copy, so the model outlives its entry in the session's map for as long as this
    // function uses it.
    std::shared_ptr<TerminalModel> model;
    if (const auto session = engine_.registry().get<TerminalConnectionManager>().getExistingConnection(peer);
        session && idOk) {
        const auto& models = session->terminalModels();
        if (const auto it = models.find(terminalId); it != models.end()) {
            model = it->second;
        }
    }
    // The answer to closing the shell can come after the controller has gone, hence a guarded
    // pointer rather than tabs_ itself.
    QPointer<DesktopTabController> tabs(tabs_);
    if (!model) {
        tabs->closeBy(key);
        return;
    }
    // The remote shell is closed first; the tab goes whatever the answer.
    auto closeTab = [tabs, key] {
        if (tabs) {
            tabs->closeBy(key);
        }
    };
    // Success and error end in the same lambda and the error text is dropped, so an unreachable
    // peer cannot keep the tab open.
    coro::onResult(this, model->closeTerminal(), closeTab, [closeTab](const QString&) { closeTab(); });
}

// A further terminal needs a tab of the same peer in this window, because it connects with that
// tab's stored request. The first matching tab serves as the source, whichever tab is selected.
void TerminalTabsState::addNewTerminal(const QString& peerId, std::optional<int> terminalId)
{
    // The "_" belongs to the prefix: without it peer "12" would also match the key "123_1" and
    // borrow another peer's request.
    const QString prefix = peerId + QLatin1Char('_');
    const QStringList keys = tabs_->keys();
    const auto it = std::find_if(keys.begin(), keys.end(), [&](const QString& k) { return k.startsWith(prefix); });
    // With no tab of the peer, or none of its values stored, there is nothing to connect with, and
    // the call ends without a tab and without taking a number.
    if (it == keys.end() || !requests_.count(*it)) {
        return;
    }
    int id = 0;
    if (terminalId) {
        id = *terminalId;
        // The counter moves forward only. At 3, an explicit 7 makes it 8, while an explicit 1
        // leaves it at 3, so the numbers handed out later do not meet the explicit one.
        nextTerminalId_ = std::max(nextTerminalId_, id + 1);
    } else {
        id = nextTerminalId_++;
    }
    // Passed by value, so writing the new id into the request leaves the source tab's stored one
    // as it was.
    addTerminalTab(requests_.at(*it), id);
}

void TerminalTabsState::addNewTerminalForCurrentPeer(std::optional<int> terminalId)
{
    const QStringList keys = tabs_->keys();
    const int selected = tabs_->selectedIndex();
    // Covers a window without a selected tab, an index past the keys and a key that names no
    // terminal; the shortcut and the add button then do nothing.
    if (selected < 0 || selected >= keys.size() || !keys[selected].contains(QLatin1Char('_'))) {
        return;
    }
    addNewTerminal(peerOfKey(keys[selected]), terminalId);
}

QFuture<void> TerminalTabsState::restoreSessions(QString json)
{
    // This overload is no coroutine: the text is read here, before the restoring starts.
    return restoreSessions(calls::fromWire<calls::KeptTerminals>(json));
}

// The list is taken by value since the coroutine goes on after its caller has returned, and a
// reference would dangle after the first pause.
QFuture<void> TerminalTabsState::restoreSessions(calls::KeptTerminals kept)
{
    // No list at all finishes at once; an empty one falls through both loops to the same end.
    if (!kept.ids) {
        co_return;
    }
    QList<int> ids;
    for (qint64 id : *kept.ids) {
        ids << static_cast<int>(id);
    }
    // Sorted so that the tabs open in the order of their numbers: 5, 2, 3 open as 2, 3, 5, and a
    // counter that stood at 1 then stands at 6.
    std::sort(ids.begin(), ids.end());
    for (int i = 0; i < ids.size(); ++i) {
        // The pause comes before each terminal but the first, so one terminal opens without delay
        // and three take two pauses, 600 ms.
        if (i > 0) {
            co_await coro::delay(this, kRestorePauseMs);
        }
        addNewTerminalForCurrentPeer(ids[i]);
    }
}

// Logs the call, then lets dispatch() turn the method name and its arguments into one of the typed
// answer() overloads. A new call therefore needs its type in TerminalWindowCalls and an overload
// here.
QFuture<QVariant> TerminalTabsState::handleCall(QString method, QVariant arguments, qint64 fromWindowId)
{
    logWindowCall(QStringLiteral("[Remote Terminal]"), method, arguments, fromWindowId);
    return calls::dispatch(*this, calls::TerminalWindowCalls{}, method, arguments, fromWindowId);
}

void TerminalTabsState::answer(calls::NewSession, calls::SessionRequest request, qint64)
{
    // Read before the window is raised, so a malformed id fails the call while the window is still
    // where it was.
    const std::optional<int> given = optionalInteger(request.fields, "terminalId");
    engine_.registry().get<PelloraMultiWindowManager>().windowOnTop(windowId_);
    addTerminalTab(request.fields.toVariantMap(), given ? *given : nextTerminalId_++);
}

void TerminalTabsState::answer(calls::RestoreTerminalSessions, calls::KeptTerminals kept, qint64)
{
    // The future is not waited for: restoring runs up to its first pause, the calling window gets
    // its answer, and the remaining terminals open afterwards.
    restoreSessions(std::move(kept));
}

bool TerminalTabsState::answer(calls::ActiveSession, calls::PeerId peer, qint64)
{
    const QStringList keys = tabs_->keys();
    const int selected = tabs_->selectedIndex();
    // The selected tab's own peer: a peer whose ID begins another's is
    // not that other peer.
    const bool mine = selected >= 0 && selected < keys.size() && peerOfKey(keys[selected]) == peer.id;
    // The window comes forward only on a match, so asking several windows for a peer does not
    // bring up those that show another one.
    if (mine) {
        engine_.registry().get<PelloraMultiWindowManager>().windowOnTop(windowId_);
    }
    return mine;
}

QFuture<bool> TerminalTabsState::handleWindowCloseButton()
{
    return closeTabsOnWindowClose(engine_, *tabs_);
}

// Modifiers are compared for equality, so Ctrl+Shift+Alt+T is not the new-tab shortcut. False lets
// the key travel on to the terminal, which is why a shortcut that has nothing to act on has to
// choose its answer with care.
bool TerminalTabsState::handleKey(const QKeyEvent& event)
{
    // Keys of the number pad carry a modifier of their own; left in, Alt+1 typed there would fail
    // the comparisons below.
    const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
    const int key = event.key();
    const Qt::KeyboardModifiers command = Qt::ControlModifier | Qt::ShiftModifier;
    // Taken even if no terminal could be added, so the combination does not reach the remote
    // shell.
    if (mods == command && key == Qt::Key_T) {
        addNewTerminalForCurrentPeer();
        return true;
    }
    if (mods == command && key == Qt::Key_W) {
        // The last tab is not closed from the keyboard; the key is passed on instead.
        if (tabs_->length() <= 1) {
            return false;
        }
        // Only the tab goes, unlike its close button: a shell the peer keeps
        // can be taken up again.
        tabs_->closeBy(tabs_->keys().value(tabs_->selectedIndex()));
        return true;
    }
    // At either end there is no tab to move to, yet the key still counts as taken, so the terminal
    // does not receive it.
    if (mods == Qt::AltModifier && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        const int selected = tabs_->selectedIndex();
        if (key == Qt::Key_Left && selected > 0) {
            tabs_->jumpTo(selected - 1);
        } else if (key == Qt::Key_Right && selected < tabs_->length() - 1) {
            tabs_->jumpTo(selected + 1);
        }
        return true;
    }
    if (mods == Qt::AltModifier && key >= Qt::Key_1 && key <= Qt::Key_9) {
        // Alt+1 is index 0. With two tabs open, Alt+3 gives index 2, which is past the end, and
        // the key goes on to the page.
        const int index = key - Qt::Key_1;
        if (index >= tabs_->length()) {
            return false;
        }
        tabs_->jumpTo(index);
        return true;
    }
    return false;
}

// body_ is null until buildBody() has run and again once the body is destroyed; in both cases no
// shortcut is taken.
bool TerminalTabsState::eventFilter(QObject* watched, QEvent* event)
{
    // The window's shortcuts come before its pages'; keys of other windows
    // and keys no shortcut takes pass on.
    // A key reaches the focused widget first; what no shortcut takes goes
    // on to it (and, ignored there, to its parents, seen here again).
    if (event->type() == QEvent::KeyPress && body_ && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == body_->window()) {
        return handleKey(*static_cast<QKeyEvent*>(event));
    }
    return QObject::eventFilter(watched, event);
}

QWidget* TerminalTabsState::tabMenu(const QString& peerId, std::function<void()> close)
{
    QPointer<TerminalTabsState> self(this);
    // An empty box for the menu, filled at the end of this method: the entry's action is made
    // before the menu exists but has to reach it when clicked.
    auto shown = std::make_shared<QPointer<QWidget>>();
    auto newTab = std::make_shared<MenuEntryButton>();
    newTab->text = translate(engine_, QStringLiteral("New tab"));
    newTab->padding = kTerminalMenuEntryPadding;
    newTab->proc = [self, peerId, close, shown] {
        if (self) {
            self->addNewTerminal(peerId);
        }
        close();
        // What the window has open over it goes, the menu with it.
        if (*shown) {
            (*shown)->window()->close();
        }
    };
    const std::shared_ptr<FFI> session =
        engine_.registry().get<SessionObjects>().find(QStringLiteral("terminal_") + peerId);
    // Settled once, when the menu is built. The switch's two lambdas ask for the core again,
    // because the engine or the core can go while the menu is open.
    const bool live = session && coreBound(engine_);
    // Without a session this is a null id, which stays unused because live is false then.
    const QUuid sessionId = session ? session->sessionId() : QUuid();
    QPointer<engine::Engine> alive(&engine_);
    // The core flips the option whatever the switch asks, so the switch reads it back.
    auto keep = std::make_shared<MenuEntrySwitch>(
        translate(engine_, QStringLiteral("Keep terminal sessions on disconnect")),
        [alive, sessionId, live] {
            return QtFuture::makeReadyFuture(live && alive && coreBound(*alive) &&
                                             coreOf(*alive).sessionGetToggleOptionSync(
                                                 sessionId, QStringLiteral("terminal-persistent")));
        },
        [alive, sessionId, live](bool) -> QFuture<void> {
            // Without a live session the switch reports a finished change and touches nothing, as
            // its reader reports "off".
            if (!live || !alive || !coreBound(*alive)) {
                return coro::ready();
            }
            return coreOf(*alive).sessionToggleOption(sessionId, QStringLiteral("terminal-persistent"));
        });
    keep->padding = kTerminalMenuEntryPadding;
    // Greys the switch out when there is no session to ask, rather than leaving it clickable
    // without effect.
    keep->enabled = std::make_shared<ObservableBool>(live);
    auto* menu = new PopupMenu({newTab, std::make_shared<MenuEntryDivider>(), keep},
                               MenuConfig{20, kTerminalMenuDividerHeight, std::nullopt}, close);
    menu->setObjectName(QStringLiteral("tabMenu"));
    menu->followTheme(body_);
    *shown = menu;
    return menu;
}

QWidget* TerminalTabsState::buildBody()
{
    QPointer<TerminalTabsState> self(this);
    // Should the state be gone when the window asks, the answer is a ready true, so the closing is
    // not held up by tabs nobody manages.
    DesktopTab::Options options = sessionTabOptions(engine_, [self] {
        return self ? self->handleWindowCloseButton() : QtFuture::makeReadyFuture(true);
    });
    ActionIcon::Options add;
    add.message = QStringLiteral("New tab");
    add.icon = addButtonIcon();
    add.onTap = [self] {
        if (self) {
            self->addNewTerminalForCurrentPeer();
        }
    };
    // The shared options come with a tail of their own. It is replaced before a DesktopTab has
    // taken it over, so it is deleted here.
    delete options.tail;
    const bool dark = engine_.registry().get<Theme>().effectiveThemeMode() == ThemeMode::dark;
    options.tail = new ActionIcon(std::move(add), dark ? TabbarTheme::dark() : TabbarTheme::light(),
                                  &engine_);
    options.tail->setObjectName(QStringLiteral("newTerminalTab"));
    // A key without a terminal gets an empty widget, so the builder returns a widget in every case
    // and never null.
    options.tabMenuBuilder = [self](const QString& key, std::function<void()>) -> QWidget* {
        if (!self || !key.contains(QLatin1Char('_'))) {
            return new QWidget;
        }
        return self->tabMenu(peerOfKey(key), [] {});
    };
    auto* body = new DesktopTab(engine_, *tabs_, std::move(options));
    // From here on the shortcuts know which window is theirs and the tab menu knows whose theme to
    // follow.
    body_ = body;
    return body;
}

QWidget* buildTerminalTabsScreen(engine::Engine& engine, const QVariantMap& params)
{
    // A state already in the window's registry is used again with its tabs, and params are then
    // ignored; they matter for the first build only. Only the body is made anew.
    auto state = engine.registry().find<TerminalTabsState>();
    if (!state) {
        state = std::make_shared<TerminalTabsState>(engine, params);
        engine.registry().put<TerminalTabsState>(state);
    }
    return borderedPage(engine, state->buildBody());
}

} // namespace app
