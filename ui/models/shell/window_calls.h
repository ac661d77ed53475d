#pragma once

// The calls windows make to each other, one declaration per call: its name on
// the wire, what it carries and what it answers. The wire forms are the ones
// every window of this build reads and writes (a method name and a QVariant),
// so windows keep understanding each other whichever side was built first.
//
// Sending: callWindow<Call>(owner, windows, target, argument) encodes the
// argument, sends it over the multi-window channel and decodes the reply.
// Answering: a window's handler has one answer(Call, Arg, from) per call of its
// list, and dispatch() picks the one the method names; a handler that lacks an
// answer for a call of its list does not build.

#include "models/shell/consts.h"
#include "models/shell/connect_logic.h"
#include "models/shell/multi_window_requests.h"
#include "models/base/future_coroutine.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace app {

// A call whose argument is not of the form its method reads; the caller
// receives it as an error reply.
class BadCallArgument : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// One screen as the window-geometry plugin reports it, in logical pixels.
struct ScreenInfo {
    QRectF frame;
    // The part of the screen that windows may use.
    QRectF visibleFrame;
    double scaleFactor = 1;

    bool operator==(const ScreenInfo&) const = default;
};

namespace calls {

// Nothing: sent as null, and whatever comes is not read.
struct None {
    bool operator==(const None&) const = default;
};
// Nothing either, but sent as an empty text, as those calls always were.
struct EmptyText {
    bool operator==(const EmptyText&) const = default;
};
// A window's id as the map {"id": n}.
struct WindowId {
    qint64 id = 0;
    bool operator==(const WindowId&) const = default;
};
// The asking window's id as a text; none when the text is no number (the call
// is then answered with nothing).
struct AskingWindow {
    std::optional<qint64> id;
    bool operator==(const AskingWindow&) const = default;
};
// A peer ID as a text.
struct PeerId {
    QString id;
    bool operator==(const PeerId&) const = default;
};
// A peer and one of its displays: the JSON text {"id", "display"}.
struct PeerDisplay {
    QString peerId;
    int display = 0;
    bool operator==(const PeerDisplay&) const = default;
};
// A tab handed to a window of its own: the text "<window id>,<peer ID>,<session
// id>,<kind name>". What cannot be read stays empty (and is logged), and
// nothing opens then.
struct MovedTab {
    std::optional<qint64> windowId;
    QString peerId;
    QString sessionId;
    std::optional<WindowType> kind;
    bool operator==(const MovedTab&) const = default;
};
// One display of a peer to open in a window of its own: the JSON text
// {"window_id", "peer_id", "display", "display_count", "window_type",
// "screen_rect"?: {"l", "t", "r", "b"}}.
struct MonitorSession {
    qint64 windowId = 0;
    QString peerId;
    int display = 0;
    int displayCount = 0;
    int windowType = 0;
    std::optional<QRectF> screenRect;
    bool operator==(const MonitorSession&) const = default;
};
// A new session for a session window: a window request as a JSON text with
// at least the peer's "id"; each kind reads the rest of `fields` itself. The
// text goes as it was written (its keys in the writer's order).
struct SessionRequest {
    QString peerId;
    QJsonObject fields;
    QString text;
    bool operator==(const SessionRequest&) const = default;
};
// A tab's cached session data, and whether the tab closes once it is read:
// the JSON text {"id", "close"}.
struct CachedSessionAsk {
    QString peerId;
    bool close = false;
    bool operator==(const CachedSessionAsk&) const = default;
};
// Full screen on or off: the text "true" or "false" (anything else is off).
struct Fullscreen {
    bool on = false;
    bool operator==(const Fullscreen&) const = default;
};
// The terminals a peer kept, to open again: the JSON text
// {"persistent_sessions": [n, ...]}. None when the text is no JSON object
// (logged; nothing is restored then).
struct KeptTerminals {
    std::optional<QList<qint64>> ids;
    bool operator==(const KeptTerminals&) const = default;
};
// One tab of a window and its session's id.
struct TabSession {
    QString key;
    QString sessionId;
    bool operator==(const TabSession&) const = default;
};

struct Rebuild {
    static constexpr auto name = "rebuild";
    using Arg = None;
    using Reply = None;
};
struct Connect {
    static constexpr auto name = "connect";
    using Arg = ConnectRequest;
    using Reply = None;
};
struct Show {
    static constexpr auto name = "show";
    using Arg = WindowId;
    using Reply = None;
};
struct Hide {
    static constexpr auto name = "hide";
    using Arg = WindowId;
    using Reply = None;
};
struct MainWindowOnTop {
    static constexpr auto name = "main_window_on_top";
    using Arg = EmptyText;
    using Reply = None;
};
// The main window's screen: its JSON text {"frame", "visibleFrame",
// "scaleFactor"}, an empty text when it has none.
struct GetWindowInfo {
    static constexpr auto name = "get_window_info";
    using Arg = EmptyText;
    using Reply = std::optional<ScreenInfo>;
};
// Every screen, as the JSON text of a list of screens.
struct GetScreenList {
    static constexpr auto name = "get_screen_list";
    using Arg = EmptyText;
    using Reply = QList<ScreenInfo>;
};
struct MoveTabToNewWindow {
    static constexpr auto name = "move_tab_to_new_window";
    using Arg = MovedTab;
    using Reply = None;
};
struct OpenMonitorSession {
    static constexpr auto name = "open_monitor_session";
    using Arg = MonitorSession;
    using Reply = None;
};
// One name, two shapes: the main window gathers the other remote-desktop
// windows' coordinates (the JSON text of a list of texts; nothing when the
// asking id is unreadable), a session window gives its own (a text, or
// nothing when it shows no session).
struct OthersWindowCoords {
    static constexpr auto name = "remote_window_coords";
    using Arg = AskingWindow;
    using Reply = std::optional<QStringList>;
};
struct OwnWindowCoords {
    static constexpr auto name = "remote_window_coords";
    using Arg = EmptyText;
    using Reply = std::optional<QString>;
};
// A new tab (or window) for a session; its name is the window kind's
// ("new_remote_desktop", "new_file_transfer", ...): see newSessionCall.
struct NewSession {
    using Arg = SessionRequest;
    using Reply = None;
};
// Answered by every session window, but sent by nothing in this build: kept
// so that a window of another build asking it is still answered.
struct OnDestroy {
    static constexpr auto name = "onDestroy";
    using Arg = None;
    using Reply = None;
};
// Whether the window shows the peer (and brings it forward if so).
struct ActiveSession {
    static constexpr auto name = "active_session";
    using Arg = PeerId;
    using Reply = bool;
};
struct ActiveDisplaySession {
    static constexpr auto name = "active_display_session";
    using Arg = PeerDisplay;
    using Reply = bool;
};
// The peers of the window's tabs, as one comma-separated text.
struct GetRemoteList {
    static constexpr auto name = "get_remote_list";
    using Arg = None;
    using Reply = QStringList;
};
// The text "<key>,<session id>;..." of the window's tabs.
struct GetSessionIdList {
    static constexpr auto name = "get_session_id_list";
    using Arg = None;
    using Reply = QList<TabSession>;
};
struct GetCachedSessionData {
    static constexpr auto name = "get_cached_session_data";
    using Arg = CachedSessionAsk;
    using Reply = std::optional<QString>;
};
struct SetFullscreen {
    static constexpr auto name = "set_fullscreen";
    using Arg = Fullscreen;
    using Reply = None;
};
struct RestoreTerminalSessions {
    static constexpr auto name = "restore_terminal_sessions";
    using Arg = KeptTerminals;
    using Reply = None;
};

// A list of calls; Join puts two together.
template <class... Calls> struct CallList {};
namespace detail {
template <class A, class B> struct JoinLists;
template <class... A, class... B> struct JoinLists<CallList<A...>, CallList<B...>> {
    using type = CallList<A..., B...>;
};
} // namespace detail
template <class A, class B> using Join = typename detail::JoinLists<A, B>::type;

// Who answers what. A window's handler answers every call of its list.
using MainWindowCalls = CallList<Rebuild, Connect, Show, Hide, MainWindowOnTop, GetWindowInfo, GetScreenList,
                                 MoveTabToNewWindow, OpenMonitorSession, OthersWindowCoords>;
using SessionWindowCalls = CallList<Rebuild, OnDestroy, NewSession>; // every session window
using RemoteWindowCalls = Join<SessionWindowCalls, CallList<ActiveSession, ActiveDisplaySession, GetRemoteList,
                                                            GetSessionIdList, GetCachedSessionData, SetFullscreen,
                                                            OwnWindowCoords>>;
using TerminalWindowCalls = Join<SessionWindowCalls, CallList<ActiveSession, RestoreTerminalSessions>>;
using ToolWindowCalls = SessionWindowCalls;
using OtherWindowCalls = CallList<Rebuild>; // the connection manager, the install page

// The name of the call that opens a session in a window of the kind; empty
// for a kind that is no session window.
QString newSessionCall(WindowType kind);

// The wire forms, one pair per argument and reply type (window_call_wire.cpp).
// Reading an argument of another form throws BadCallArgument; reading a reply
// is lenient, as the senders always were.
QVariant toWire(const None&);
void fromWire(const QVariant& wire, None& value);
QVariant toWire(const EmptyText&);
void fromWire(const QVariant& wire, EmptyText& value);
QVariant toWire(const WindowId& value);
void fromWire(const QVariant& wire, WindowId& value);
QVariant toWire(const AskingWindow& value);
void fromWire(const QVariant& wire, AskingWindow& value);
QVariant toWire(const PeerId& value);
void fromWire(const QVariant& wire, PeerId& value);
QVariant toWire(const PeerDisplay& value);
void fromWire(const QVariant& wire, PeerDisplay& value);
QVariant toWire(const MovedTab& value);
void fromWire(const QVariant& wire, MovedTab& value);
QVariant toWire(const MonitorSession& value);
void fromWire(const QVariant& wire, MonitorSession& value);
QVariant toWire(const SessionRequest& value);
void fromWire(const QVariant& wire, SessionRequest& value);
QVariant toWire(const CachedSessionAsk& value);
void fromWire(const QVariant& wire, CachedSessionAsk& value);
QVariant toWire(const Fullscreen& value);
void fromWire(const QVariant& wire, Fullscreen& value);
QVariant toWire(const KeptTerminals& value);
void fromWire(const QVariant& wire, KeptTerminals& value);
QVariant toWire(const ConnectRequest& value);
void fromWire(const QVariant& wire, ConnectRequest& value);
// Replies.
QVariant toWire(bool value);
void fromWire(const QVariant& wire, bool& value);
QVariant toWire(const std::optional<QString>& value);
void fromWire(const QVariant& wire, std::optional<QString>& value);
QVariant toWire(const QStringList& value);
void fromWire(const QVariant& wire, QStringList& value);
QVariant toWire(const std::optional<QStringList>& value);
void fromWire(const QVariant& wire, std::optional<QStringList>& value);
QVariant toWire(const QList<TabSession>& value);
void fromWire(const QVariant& wire, QList<TabSession>& value);
QVariant toWire(const std::optional<ScreenInfo>& value);
void fromWire(const QVariant& wire, std::optional<ScreenInfo>& value);
QVariant toWire(const QList<ScreenInfo>& value);
void fromWire(const QVariant& wire, QList<ScreenInfo>& value);

// Reading a call's argument; each throws BadCallArgument when it is not of
// the form asked for.
QString textArgument(const QVariant& wire);
// A JSON object given as text.
QJsonObject jsonArgument(const QVariant& wire);
QString requiredText(const QJsonObject& object, const char* key);
bool requiredBool(const QJsonObject& object, const char* key);

template <class T> T fromWire(const QVariant& wire)
{
    T value{};
    fromWire(wire, value);
    return value;
}

// A screen as windows tell each other of it: {"frame": {"l", "t", "r", "b"},
// "visibleFrame": {...}, "scaleFactor"}.
QVariantMap screenToMap(const ScreenInfo& screen);
// A rectangle given by its edges {"l", "t", "r", "b"}.
QVariantMap edgesOf(const QRectF& rect);
QRectF rectFromEdges(const QVariantMap& edges);

// Where a call goes: the first active window of a kind (the main window for
// Main), or one window by its id.
struct WindowTarget {
    static WindowTarget main() { return ofKind(WindowType::Main); }
    static WindowTarget ofKind(WindowType kind) { return WindowTarget{kind, 0}; }
    static WindowTarget window(qint64 id) { return WindowTarget{std::nullopt, id}; }

    std::optional<WindowType> kind;
    qint64 id = 0;
};

// The method name a call is sent and answered under.
template <class Call> QString callName()
{
    return QString::fromLatin1(Call::name);
}

namespace detail {
template <class Call>
QFuture<typename Call::Reply> send(QObject& owner, MultiWindowRequests& windows, WindowTarget to, QString method,
                                   typename Call::Arg argument)
{
    const QVariant wire = toWire(argument);
    const QVariant reply = co_await (to.kind ? windows.call(*to.kind, method, wire)
                                             : windows.callWindow(to.id, method, wire));
    co_return fromWire<typename Call::Reply>(reply);
}
} // namespace detail

// Sends a call and reads its reply. `owner` owns the wait: when it goes first,
// the future is canceled.
template <class Call>
QFuture<typename Call::Reply> callWindow(QObject& owner, MultiWindowRequests& windows, WindowTarget to,
                                         typename Call::Arg argument = {})
{
    static_assert(!std::is_same_v<Call, NewSession>, "a new session is sent with callNewSession");
    return detail::send<Call>(owner, windows, to, callName<Call>(), std::move(argument));
}

// A new session for a window of `kind`, under that kind's new-session call.
inline QFuture<None> callNewSession(QObject& owner, MultiWindowRequests& windows, WindowTarget to, WindowType kind,
                                    SessionRequest request)
{
    return detail::send<NewSession>(owner, windows, to, newSessionCall(kind), std::move(request));
}

// The answering side ---------------------------------------------------------

namespace detail {
template <class T> struct IsFuture : std::false_type {};
template <class T> struct IsFuture<QFuture<T>> : std::true_type {};

template <class Handler, class Call>
concept Answers = requires(Handler& handler, typename Call::Arg argument, qint64 from) {
    handler.answer(Call{}, std::move(argument), from);
};

template <class Call, class Handler> QString nameFor(const Handler& handler)
{
    if constexpr (std::is_same_v<Call, NewSession>) {
        return handler.newSessionCall();
    } else {
        return callName<Call>();
    }
}

// Reads the argument, answers, and writes the reply; a call without a reply
// answers null. A handler's answer returns the reply or a future of it (void
// or QFuture<void> for calls without a reply).
template <class Call, class Handler> QFuture<QVariant> answerOne(Handler& handler, QVariant argument, qint64 from)
{
    using Result = decltype(handler.answer(Call{}, std::declval<typename Call::Arg>(), from));
    auto read = fromWire<typename Call::Arg>(argument);
    if constexpr (std::is_void_v<Result>) {
        handler.answer(Call{}, std::move(read), from);
        co_return QVariant();
    } else if constexpr (std::is_same_v<Result, QFuture<void>>) {
        co_await handler.answer(Call{}, std::move(read), from);
        co_return QVariant();
    } else if constexpr (IsFuture<Result>::value) {
        co_return toWire(co_await handler.answer(Call{}, std::move(read), from));
    } else {
        co_return toWire(handler.answer(Call{}, std::move(read), from));
    }
}

template <class Handler>
QFuture<QVariant> dispatchIn(Handler& handler, CallList<>, const QString& method, const QVariant&, qint64 from)
{
    return handler.unknown(method, from);
}

template <class Handler, class Call, class... Rest>
QFuture<QVariant> dispatchIn(Handler& handler, CallList<Call, Rest...>, const QString& method,
                             const QVariant& argument, qint64 from)
{
    if (method == nameFor<Call>(handler)) {
        return answerOne<Call>(handler, argument, from);
    }
    return dispatchIn(handler, CallList<Rest...>{}, method, argument, from);
}
} // namespace detail

// Answers `method` with the handler's answer to the call of its list that has
// that name; any other method goes to handler.unknown(method, from). The
// handler is a QObject: it owns the answers that wait. A handler without an
// answer for a call of its list does not build.
template <class Handler, class... Calls>
QFuture<QVariant> dispatch(Handler& handler, CallList<Calls...> calls, const QString& method,
                           const QVariant& argument, qint64 from)
{
    static_assert(std::is_base_of_v<QObject, Handler>, "a window's handler is a QObject: it owns its answers");
    static_assert((detail::Answers<Handler, Calls> && ...), "the handler lacks an answer for a call of its list");
    return detail::dispatchIn(handler, calls, method, argument, from);
}

} // namespace calls
} // namespace app
