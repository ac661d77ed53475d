/*
 * Turns session requests into JSON texts and gets each one to a suitable window, whose ids it
 * keeps in per-kind lists beside an active and a hidden list. A request first may ask the existing
 * windows whether they show the peer, then openInWindow picks a window or newSessionWindow creates
 * and records one. Changes to the active list run the listeners, and onActiveWindowChanged uses an
 * empty list as the signal to close everything and end the process. Most methods are coroutines
 * without locks, so the lists can differ after every co_await; the walks therefore use copies from
 * findWindowsByType, except the closing walk.
 */
#include "services/windows/multi_window_manager.h"

#include "models/platform/core_access.h"
#include "models/platform/platform_channel.h"

#include "bridge/pellora_impl.h"
#include "models/shell/window_kind.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/shell/app_options.h"
#include "models/shell/window_role.h"
#include "services/windows/desktop_multi_window.h"
#include "models/base/future_coroutine.h"
#include "services/windows/plugin_call.h"
#include "services/windows/window_controller.h"
#include "services/windows/window_frame.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace app {
namespace {

using Json = nlohmann::ordered_json;

// The constructor makes a list for exactly these kinds. A kind left out here would have no list,
// so its windows would be created but never found, re-used or closed by kind.
constexpr WindowType kSessionKinds[] = {WindowType::RemoteDesktop, WindowType::FileTransfer, WindowType::ViewCamera,
                                        WindowType::PortForward, WindowType::Terminal};
// How often the host shell is asked again to end the process.
constexpr int kTerminateEveryMs = 30;
// Size of a new window, grown in both directions by kNewWindowGrowth times its id: window 3 gets
// 1280 + 60 = 1340 by 720 + 60 = 780.
constexpr int kNewWindowWidth = 1280;
constexpr int kNewWindowHeight = 720;
constexpr int kNewWindowGrowth = 20;

// The JSON library expects its strings in UTF-8, which toStdString produces.
std::string utf8(const QString& text)
{
    return text.toStdString();
}

// An absent value becomes an explicit JSON null, so the key stays in the request and the reader
// can tell that nothing was given.
Json optionalText(const std::optional<QString>& value)
{
    return value ? Json(utf8(*value)) : Json(nullptr);
}

Json optionalBool(const std::optional<bool>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Json is the ordered variant, so the keys come out in the order they were assigned, on one line
// without spaces.
QString dumped(const Json& object)
{
    return QString::fromStdString(object.dump());
}

// The way the ids are written in the log: {0, 3}.
QString idsText(const QList<qint64>& ids)
{
    QStringList parts;
    for (qint64 id : ids) {
        parts << QString::number(id);
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// A kind's name as the log writes it.
QString kindNameForLog(WindowType type)
{
    const WindowKind* kind = kindOf(type);
    return kind ? kind->name : QStringLiteral("Unknown");
}

// The session window kind of a role; none for the windows that hold no session.
std::optional<WindowType> windowTypeOfRole(std::optional<DesktopType> role)
{
    // Two ways lead to none: no role or no kind for it, and a kind that is not a session window.
    const WindowKind* kind = role ? kindOfRole(*role) : nullptr;
    return kind && kind->isSessionWindow() ? std::optional<WindowType>(kind->type) : std::nullopt;
}

} // namespace

PelloraMultiWindowManager::PelloraMultiWindowManager(engine::Engine& engine) : engine_(engine)
{
    // Indexing the map creates the empty list. No entry is erased later, so from here on listOf
    // finds a list for these kinds and null for the others.
    for (WindowType type : kSessionKinds) {
        windows_[type];
    }
}

PelloraMultiWindowManager::~PelloraMultiWindowManager() = default;

DesktopMultiWindow& PelloraMultiWindowManager::channel() const
{
    return engine_.registry().get<DesktopMultiWindow>();
}

bridge::PelloraImpl& PelloraMultiWindowManager::core() const
{
    return coreOf(engine_);
}

// The pointer stays valid across waits, because a std::map does not move its elements and this
// class never erases one. Callers must handle null, which is the result for Main.
QList<qint64>* PelloraMultiWindowManager::listOf(WindowType type)
{
    const auto it = windows_.find(type);
    return it == windows_.end() ? nullptr : &it->second;
}

// Returns a copy, so a caller can walk it across waits while windows are added or cleared. Main
// has no list and is answered with window 0; a kind without a list gives an empty result.
QList<qint64> PelloraMultiWindowManager::findWindowsByType(WindowType type) const
{
    if (type == WindowType::Main) {
        return {0};
    }
    const auto it = windows_.find(type);
    return it == windows_.end() ? QList<qint64>() : it->second;
}

void PelloraMultiWindowManager::clearWindowType(WindowType type)
{
    // Empties the list but keeps its map entry, so pointers from listOf stay usable and later
    // windows of the kind can still be recorded.
    if (QList<qint64>* list = listOf(type)) {
        list->clear();
    }
}

std::optional<qint64> PelloraMultiWindowManager::currentWindowId() const
{
    // The engine has an id in any case; it is given out only when the role is a session window's.
    // Callers take the empty result to mean the first window.
    if (!currentWindowType()) {
        return std::nullopt;
    }
    return engine_.windowId();
}

std::optional<WindowType> PelloraMultiWindowManager::currentWindowType() const
{
    return windowTypeOfRole(engine_.registry().get<WindowRole>().role());
}

// Writes the text a window reads to start its session. Key order and the choice between null and a
// missing key are part of the format: "password" and "forceRelay" are present for every kind,
// while the keys further down appear only under their conditions. A camera request for peer "42"
// with nothing else set holds type, id "42", password null and forceRelay null.
QString PelloraMultiWindowManager::requestText(WindowType type, const SessionWindowRequest& r)
{
    Json o;
    o["type"] = static_cast<int>(type);
    o["id"] = utf8(r.peerId);
    o["password"] = optionalText(r.password);
    o["forceRelay"] = optionalBool(r.forceRelay);
    if (type == WindowType::Terminal) {
        // A terminal window reads every key, null or not.
        o["isSharedPassword"] = optionalBool(r.isSharedPassword);
        o["connToken"] = optionalText(r.connToken);
        return dumped(o);
    }
    if (type == WindowType::RemoteDesktop && r.switchUuid) {
        o["switch_uuid"] = utf8(*r.switchUuid);
    }
    if (type == WindowType::PortForward) {
        o["isRDP"] = r.isRDP;
    }
    if (r.isSharedPassword) {
        o["isSharedPassword"] = *r.isSharedPassword;
    }
    // A remote-desktop session is never started with a connection token.
    if (r.connToken && type != WindowType::RemoteDesktop) {
        o["connToken"] = utf8(*r.connToken);
    }
    return dumped(o);
}

QFuture<void> PelloraMultiWindowManager::openSession(const SessionWindowRequest& request)
{
    // Terminals branch off before the check below because they do not go through newSession: they
    // get a window each instead of a tab.
    if (request.kind == WindowType::Terminal) {
        return newTerminal(request);
    }
    // A kind without a new-session call could not be delivered to an existing window. The error
    // travels in the future, so the caller meets it when waiting and not as a direct throw.
    if (calls::newSessionCall(request.kind).isEmpty()) {
        return QtFuture::makeExceptionalFuture(
            std::make_exception_ptr(std::invalid_argument("a session request needs a session window kind")));
    }
    return openedSession(request);
}

// Takes the request by value because a coroutine can outlive the reference its caller was given.
// It also drops the empty QVariant to fit the interface's QFuture<void>.
QFuture<void> PelloraMultiWindowManager::openedSession(SessionWindowRequest request)
{
    co_await newSession(request.kind, std::move(request));
}

QFuture<QVariant> PelloraMultiWindowManager::newSession(WindowType type, SessionWindowRequest request)
{
    const QString text = requestText(type, request);
    // Only remote desktop can be switched to separate windows by the option; every other kind that
    // comes here uses tabs.
    const bool openInTabs =
        type != WindowType::RemoteDesktop || engine_.registry().get<AppOptions>().get(kEnableOpenNewConnectionsInTabs);
    const QList<qint64> ids = findWindowsByType(type);
    // With tabs on and a single window there is no choice to make, so the session goes to it
    // unasked. With windows 3 and 5, or with tabs off, each is asked in turn and the first that
    // answers true ends the request.
    if (ids.size() > 1 || !openInTabs) {
        // A window that shows the peer already brings its tab to the front itself.
        if (co_await anyWindowAnswersTrue<calls::ActiveSession>(ids, calls::PeerId{request.peerId})) {
            co_return QVariant();
        }
    }
    co_return co_await openInWindow(openInTabs, type, request.peerId, text);
}

QFuture<void> PelloraMultiWindowManager::newTerminal(SessionWindowRequest request)
{
    QList<qint64> ids = findWindowsByType(WindowType::Terminal);
    // Creation order reversed, so the newest terminal window is asked first.
    std::reverse(ids.begin(), ids.end());
    if (co_await anyWindowAnswersTrue<calls::ActiveSession>(ids, calls::PeerId{request.peerId})) {
        co_return;
    }
    co_await newSessionWindow(WindowType::Terminal, request.peerId, requestText(WindowType::Terminal, request), false);
}

// Asks one window at a time and stops at the first true, so later windows never get the call. This
// matters for calls with a side effect, such as bringing a tab to the front. List and argument are
// values because they must survive the waits; an empty list gives false.
template <class Call>
QFuture<bool> PelloraMultiWindowManager::anyWindowAnswersTrue(QList<qint64> windowIds, typename Call::Arg argument)
{
    for (qint64 id : windowIds) {
        try {
            if (co_await calls::callWindow<Call>(channel(), id, argument)) {
                co_return true;
            }
        } catch (const std::exception& e) {
            // A window that cannot answer does not show the session.
            qCDebug(lcWindows).noquote() << calls::callName<Call>() + QStringLiteral(" to window ") +
                                                QString::number(id) + QStringLiteral(" failed: ") +
                                                QString::fromUtf8(e.what());
        }
    }
    co_return false;
}

// Decides between the three places a session can go. With openInTabs the kind's existing window
// takes it and hidden windows are not looked at separately; without it, a hidden window of the
// kind is re-used if there is one, and otherwise a new window is made. screenRect is used only in
// the second case.
QFuture<QVariant> PelloraMultiWindowManager::openInWindow(bool openInTabs, WindowType type, QString remoteId,
                                                          QString requestText, std::optional<QRectF> screenRect)
{
    // Read here and not passed in, since the callers may have waited for answers and the list may
    // have changed meanwhile.
    const QList<qint64> ids = findWindowsByType(type);
    if (openInTabs) {
        if (!ids.isEmpty()) {
            // The window adds the tab and shows itself; its "show" makes it active again.
            co_await calls::callNewSession(*this, *this, calls::WindowTarget::ofKind(type), type,
                                           calls::SessionRequest{remoteId, {}, requestText});
            co_return QVariant();
        }
        co_await newSessionWindow(type, remoteId, requestText, false);
        co_return QVariant();
    }
    if (!inactive_.isEmpty()) {
        // The walk follows creation order, not the order of hiding: with windows 2, 4, 6 and
        // hidden ones 6, 4, window 4 is taken.
        for (qint64 id : ids) {
            if (!inactive_.contains(id)) {
                continue;
            }
            // A given screen rectangle decides the position, so the stored one must not be put
            // back over it.
            if (!screenRect) {
                co_await restoreWindowPosition(engine_, type, id, remoteId);
            }
            co_await calls::callNewSession(*this, *this, calls::WindowTarget::window(id), type,
                                           calls::SessionRequest{remoteId, {}, requestText});
            // A remote-desktop window shows itself once its tab is set up.
            const WindowKind* kind = kindOf(type);
            if (!kind || !kind->showsItselfWhenReady) {
                co_await WindowController::fromWindowId(engine_, id).show();
            }
            // Takes the window out of the hidden list, so that the next request does not re-use it
            // while it is in use.
            co_await registerActiveWindow(id);
            co_return QVariant();
        }
    }
    // The rectangle itself is not applied here; the flag only keeps newSessionWindow from sizing
    // and centring the window. The rectangle reaches the window inside the request text.
    co_await newSessionWindow(type, remoteId, requestText, screenRect.has_value());
    co_return QVariant();
}

// The window receives its request text at creation, so no separate new-session call follows. The
// id is known only after that wait, and frame size and bookkeeping both depend on it.
QFuture<qint64> PelloraMultiWindowManager::newSessionWindow(WindowType type, QString remoteId, QString requestText,
                                                            bool withScreenRect)
{
    const QString title = getWindowNameWithId(remoteId, type);
    WindowController window = co_await channel().createWindow(requestText);
    const qint64 id = window.windowId();
    // None of these is waited for; the plugin carries them out in this order.
    if (!withScreenRect) {
        window.setFrame(QRectF(0, 0, kNewWindowWidth + kNewWindowGrowth * id, kNewWindowHeight + kNewWindowGrowth * id));
        // Has to follow setFrame, because centring depends on the size.
        window.center();
    }
    window.setTitle(title);
    window.show();
    registerActiveWindow(id);
    // From here the window can be found by kind. Appending keeps the list in creation order, on
    // which the choice of target in call and the closing of terminals rely.
    if (QList<qint64>* list = listOf(type)) {
        list->append(id);
    }
    co_return id;
}

QFuture<QVariant> PelloraMultiWindowManager::call(WindowType type, const QString& methodName, const QVariant& arguments)
{
    const QList<qint64> ids = findWindowsByType(type);
    if (ids.isEmpty()) {
        return QtFuture::makeReadyFuture(QVariant());
    }
    // The first window is the fallback when none is active. With windows 2 and 5, an active list
    // of 0, 5 selects 5; with both active it is 2, since the kind's order counts and not the
    // active list's.
    qint64 target = ids.first();
    for (qint64 id : ids) {
        if (active_.contains(id)) {
            target = id;
            break;
        }
    }
    return channel().invokeMethod(target, methodName, arguments);
}

QFuture<QVariant> PelloraMultiWindowManager::callWindow(qint64 windowId, const QString& methodName,
                                                       const QVariant& arguments)
{
    return channel().invokeMethod(windowId, methodName, arguments);
}

// Repeating the call for a window already active leaves its place in the list unchanged, but still
// runs the listeners. The future finishes only after they have all run.
QFuture<void> PelloraMultiWindowManager::registerActiveWindow(qint64 windowId)
{
    if (!active_.contains(windowId)) {
        active_.append(windowId);
    }
    inactive_.removeAll(windowId);
    co_await runListeners();
}

QFuture<void> PelloraMultiWindowManager::unregisterActiveWindow(qint64 windowId)
{
    active_.removeAll(windowId);
    // The main window is never put among the hidden ones, because those are candidates for a new
    // session.
    if (windowId != 0 && !inactive_.contains(windowId)) {
        inactive_.append(windowId);
    }
    co_await runListeners();
}

void PelloraMultiWindowManager::registerActiveWindowListener(ActiveWindowListener listener)
{
    listeners_.push_back(std::move(listener));
}

QFuture<void> PelloraMultiWindowManager::runListeners()
{
    // A copy, because a listener may register another one while this loop waits, which could move
    // the vector's storage. One added meanwhile runs from the next change on.
    const std::vector<ActiveWindowListener> listeners = listeners_;
    for (const ActiveWindowListener& listener : listeners) {
        // Listeners run one after another, and one that fails must not keep the rest from hearing
        // of the change.
        try {
            co_await listener();
        } catch (const std::exception& e) {
            qCWarning(lcWindows).noquote() << QStringLiteral("active window listener failed: ") +
                                                  QString::fromUtf8(e.what());
        }
    }
}

QFuture<bool> PelloraMultiWindowManager::isMinimized(qint64 windowId)
{
    return WindowController::fromWindowId(engine_, windowId).isMinimized();
}

// Without an id the first window is meant and each step is waited for, so it is restored before it
// is shown and focused. With an id the calls are only sent off, and the main window is told by a
// Show call carrying that id.
QFuture<void> PelloraMultiWindowManager::windowOnTop(std::optional<qint64> windowId)
{
    qCDebug(lcWindows).noquote() << QStringLiteral("Bring window '") +
                                        (windowId ? QString::number(*windowId) : QStringLiteral("null")) +
                                        QStringLiteral("' on top");
    if (!windowId) {
        if ((co_await firstWindowCall(engine_, QStringLiteral("isMinimized"))).toBool()) {
            co_await firstWindowCall(engine_, QStringLiteral("restore"));
        }
        co_await firstWindowCall(engine_, QStringLiteral("show"));
        co_await firstWindowCall(engine_, QStringLiteral("focus"));
        co_await registerActiveWindow(0);
        co_return;
    }
    WindowController window = WindowController::fromWindowId(engine_, *windowId);
    window.focus();
    window.show();
    calls::callWindow<calls::Show>(*this, calls::WindowTarget::main(), calls::WindowId{*windowId});
}

QFuture<void> PelloraMultiWindowManager::closeThisWindow()
{
    // Only session windows have an id here; any other window is closed through the first-window
    // calls.
    if (const std::optional<qint64> id = currentWindowId()) {
        co_await WindowController::fromWindowId(engine_, *id).close();
        co_return;
    }
    co_await firstWindowCall(engine_, QStringLiteral("close"));
}

QFuture<void> PelloraMultiWindowManager::closeAllSubWindows()
{
    std::vector<QFuture<void>> closing;
    // Walks the enum's whole numeric range, so a new session kind between Main and Unknown is
    // covered without a change here. Kinds without a list return at once. closeWindows catches its
    // own errors, so a failure in one kind does not stop the waiting for the others.
    for (int type = static_cast<int>(WindowType::Main); type <= static_cast<int>(WindowType::Unknown); ++type) {
        closing.push_back(closeWindows(static_cast<WindowType>(type)));
    }
    for (QFuture<void>& kind : closing) {
        co_await kind;
    }
}

QFuture<void> PelloraMultiWindowManager::closeWindows(WindowType type)
{
    // Works on the live list, not a copy, and by index, because an append during a wait would
    // invalidate iterators.
    QList<qint64>* list = listOf(type);
    if (!list || list->isEmpty()) {
        co_return;
    }
    try {
        // Windows opened meanwhile are closed as well.
        for (qsizetype i = 0; i < list->size(); ++i) {
            const qint64 id = list->at(i);
            // Of several terminal windows the last one's frame is the one kept.
            if (type != WindowType::Terminal || id == list->last()) {
                qCDebug(lcWindows).noquote() << QStringLiteral("closing multi window, type: WindowType.") +
                                                    kindNameForLog(type) + QStringLiteral(" id: ") + QString::number(id);
                co_await saveWindowPosition(engine_, type, id);
            }
            WindowController window = WindowController::fromWindowId(engine_, id);
            // Must come before close, since a window that still prevents closing would stay open.
            co_await window.setPreventClose(false);
            co_await window.close();
            // Edits the list directly instead of through unregisterActiveWindow, so the listeners
            // do not run for each window closed here.
            active_.removeAll(id);
        }
        // Reached only when every window of the kind was closed; an exception ends the walk and
        // leaves the ids in the list.
        clearWindowType(type);
    } catch (const std::exception& e) {
        qCWarning(lcWindows).noquote() << QStringLiteral("Failed to close windows of type WindowType.") +
                                              kindNameForLog(type) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    }
}

QFuture<void> PelloraMultiWindowManager::onActiveWindowChanged()
{
    qCDebug(lcWindows).noquote() << QStringLiteral("[MultiWindowHandler] active window changed: ") + idsText(active_);
    // Windows closed while the process ends report it too; the end runs once.
    if (!active_.isEmpty() || ending_) {
        co_return;
    }
    // Set before the first wait, because closing the windows can bring this listener back while
    // the steps below are still under way.
    ending_ = true;
    try {
        co_await closeAllSubWindows();
    } catch (const std::exception& e) {
        qCWarning(lcWindows).noquote() << QStringLiteral("closing the session windows failed: ") +
                                              QString::fromUtf8(e.what());
    }
    qCDebug(lcWindows) << "Start closing Pellora...";
    const QVariantMap allowClose{{QStringLiteral("isPreventClose"), false}};
    // The main window also prevents its close by default of this flag, so it is lifted first and
    // the close request follows.
    co_await firstWindowCall(engine_, QStringLiteral("setPreventClose"), allowClose);
    co_await firstWindowCall(engine_, QStringLiteral("close"));
    // Asked again until the host shell has ended the process.
    auto terminate = [this] { engine_.registry().get<PePlatformChannel>().terminate(); };
    terminate();
    // A repeating timer owned by the manager: it goes on until the process ends or the manager is
    // destroyed.
    auto* again = new QTimer(this);
    connect(again, &QTimer::timeout, this, terminate);
    again->start(kTerminateEveryMs);
}

QFuture<void> PelloraMultiWindowManager::moveTabToNewWindow(qint64 windowId, QString peerId, QString sessionId,
                                                            WindowType type)
{
    // Requests for other kinds are dropped without an error.
    if (type != WindowType::RemoteDesktop && type != WindowType::ViewCamera) {
        co_return;
    }
    Json o;
    o["type"] = static_cast<int>(type);
    o["id"] = utf8(peerId);
    // Names the window the tab comes from; together with "session_id" it lets the receiving window
    // identify the existing session.
    o["tab_window_id"] = windowId;
    o["session_id"] = utf8(sessionId);
    // Never into another visible window: a hidden one of the kind or a new one.
    co_await openInWindow(false, type, peerId, dumped(o));
}

QFuture<void> PelloraMultiWindowManager::openMonitorSession(qint64 windowId, QString peerId, int display,
                                                            int displayCount, std::optional<QRectF> screenRect,
                                                            int windowTypeNumber)
{
    const WindowType type = windowTypeFromInt(windowTypeNumber);
    if (type != WindowType::RemoteDesktop && type != WindowType::ViewCamera) {
        // Any other kind would open a window that shows nothing and that no
        // list holds, so the process could never end through it.
        qCWarning(lcWindows).noquote() << QStringLiteral("open_monitor_session: no display window of type ") +
                                              QString::number(windowTypeNumber);
        co_return;
    }
    const QList<qint64> ids = findWindowsByType(type);
    // The question is put only when several windows of the kind exist; with one or none a window
    // is sought or made straight away.
    if (ids.size() > 1) {
        if (co_await anyWindowAnswersTrue<calls::ActiveDisplaySession>(ids, calls::PeerDisplay{peerId, display})) {
            co_return;
        }
    }
    Json displays = Json::array();
    // Display -1 is expanded to all indexes: with a count of 3 "displays" becomes [0,1,2], while
    // display 2 gives [2]. "display" itself keeps the -1.
    if (display == -1) {
        for (int i = 0; i < displayCount; ++i) {
            displays.push_back(i);
        }
    } else {
        displays.push_back(display);
    }
    Json o;
    o["type"] = windowTypeNumber;
    o["id"] = utf8(peerId);
    o["tab_window_id"] = windowId;
    o["display"] = display;
    o["displays"] = displays;
    if (screenRect) {
        // Edges, not sizes: a rectangle at 100, 50 that is 800 wide and 600 high gives r 900 and b
        // 650. The JSON library makes an object of this list because every element is a pair
        // starting with a string.
        o["screen_rect"] = Json{{"l", screenRect->left()},
                                {"t", screenRect->top()},
                                {"r", screenRect->right()},
                                {"b", screenRect->bottom()}};
    }
    co_await openInWindow(false, type, peerId, dumped(o), screenRect);
}

QFuture<QStringList> PelloraMultiWindowManager::getOtherRemoteWindowCoords(qint64 windowId)
{
    QStringList coords;
    const QList<qint64> ids = findWindowsByType(WindowType::RemoteDesktop);
    for (qint64 id : ids) {
        // Activity is checked at each window's turn, so one hidden while an earlier window was
        // answering is left out.
        if (id == windowId || !active_.contains(id)) {
            continue;
        }
        try {
            // A window may answer without coordinates, which adds nothing; one that fails is
            // logged and skipped, so the others' answers are still returned.
            if (const std::optional<QString> own = co_await calls::callWindow<calls::OwnWindowCoords>(channel(), id)) {
                coords.append(*own);
            }
        } catch (const std::exception& e) {
            qCDebug(lcWindows).noquote() << QStringLiteral("remote_window_coords of window ") + QString::number(id) +
                                                QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
        }
    }
    co_return coords;
}

QFuture<QList<QJsonObject>> PelloraMultiWindowManager::getOtherRemoteWindowCoordsFromMain()
{
    // Only the main window knows the other windows, so window 0 is asked. The own id goes along so
    // that it can leave the asking window out.
    const std::optional<QStringList> texts = co_await calls::callWindow<calls::OthersWindowCoords>(
        channel(), 0, calls::AskingWindow{currentWindowId().value_or(0)});
    QList<QJsonObject> coords;
    for (const QString& text : texts.value_or(QStringList())) {
        const QJsonDocument one = QJsonDocument::fromJson(text.toUtf8());
        if (!one.isObject()) {
            // Unlike a missing reply, which gives an empty list, one malformed text fails the
            // whole call and the caller gets the error from the future.
            throw std::runtime_error("remote_window_coords: a window's coordinates are no object");
        }
        coords.append(one.object());
    }
    co_return coords;
}

QString PelloraMultiWindowManager::getWindowName(std::optional<WindowType> overrideType)
{
    // The given kind wins over this window's own; if neither is there, the title is the
    // application name alone.
    const std::optional<WindowType> type = overrideType ? overrideType : currentWindowType();
    const QString app = engine_.registry().get<AppOptions>().appName();
    const WindowKind* kind = type ? kindOf(*type) : nullptr;
    return kind ? kind->title(app) : app;
}

// Joins peer label and window name: alias "desk", host "srv1" and application name "App" give
// "desk@srv1 - Remote Desktop - App" for a remote desktop window.
QString PelloraMultiWindowManager::getWindowNameWithId(const QString& peerId, std::optional<WindowType> overrideType)
{
    bridge::PelloraImpl& api = core();
    return getDesktopTabLabel(api, peerId, api.mainGetPeerOptionSync(peerId, QStringLiteral("alias"))) +
           QStringLiteral(" - ") + getWindowName(overrideType);
}

// The host name is an extra that must never cost the label: text that does not parse, a missing
// "info" or a host name that is no string all end in the plain label. Alias "Office-PC1" with host
// "pc1" stays as it is, since the label already contains it; alias "Office" becomes "Office@pc1".
QString getDesktopTabLabel(bridge::PelloraImpl& core, const QString& peerId, const QString& alias)
{
    const QString label = alias.isEmpty() ? peerId : alias;
    try {
        const nlohmann::json peer = nlohmann::json::parse(utf8(core.mainGetPeerSync(peerId)));
        const nlohmann::json& info = peer.at("info");
        const auto host = info.find("hostname");
        if (host != info.end() && host->is_string()) {
            const QString hostName = QString::fromStdString(host->get<std::string>());
            if (!hostName.isEmpty() && !label.toLower().contains(hostName.toLower())) {
                return label + QLatin1Char('@') + hostName;
            }
        }
    } catch (const std::exception& e) {
        qCDebug(lcWindows).noquote() << QStringLiteral("Failed to get hostname:") + QString::fromUtf8(e.what());
    }
    return label;
}

} // namespace app
