// The calls between windows: each argument and reply against the wire text
// windows exchange, what a malformed argument answers, and the dispatcher's
// choice of answer.

#include "models/shell/window_calls.h"
#include "test_support/qt_helpers.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>

namespace app {
namespace {

using test_support::S;
using namespace calls;

// Both ways: the value writes the wire form, and the wire form reads back
// as the value.
template <class T> void expectWire(const T& value, const QVariant& wire, const char* row)
{
    EXPECT_EQ(toWire(value), wire) << row;
    // Qt 6 can call two variants of different numeric types equal, for example int and qint64
    // holding 7. The type is therefore compared on its own, since the receiving window depends on
    // it.
    EXPECT_EQ(toWire(value).typeId(), wire.typeId()) << row;
    EXPECT_TRUE(fromWire<T>(wire) == value) << row;
}

// Each argument type has its own wire form: a null, a bare text, a map, a comma-joined text or
// JSON.
TEST(WindowCallWire, ArgumentsAreWrittenAndReadAsWindowsExchangeThem)
{
    const QJsonObject request{{S("id"), S("p1")}, {S("display"), 1}};
    // The rows are functions because each one calls the template with a different type, which a
    // table of plain values could not hold.
    const std::function<void()> rows[] = {
        [] { expectWire(None{}, QVariant(), "none"); },
        [] { expectWire(EmptyText{}, QVariant(QString()), "empty text"); },
        [] { expectWire(WindowId{7}, QVariantMap{{S("id"), qint64(7)}}, "window id"); },
        [] { expectWire(AskingWindow{2}, QVariant(S("2")), "asking window"); },
        [] { expectWire(PeerId{S("p1")}, QVariant(S("p1")), "peer"); },
        [] { expectWire(PeerDisplay{S("p1"), 1}, QVariant(S(R"({"id":"p1","display":1})")), "peer display"); },
        [] {
            // A moved tab is four fields joined by commas, and its kind travels by name, whereas
            // the monitor session below writes its window type as a number.
            expectWire(MovedTab{1, S("p1"), S("5f0c"), WindowType::ViewCamera}, QVariant(S("1,p1,5f0c,ViewCamera")),
                       "moved tab");
        },
        [] {
            // QRectF takes position and size, but the wire carries edges: left 10 and width 300
            // give right 310, top 20 and height 200 give bottom 220. These edges are written with
            // a decimal point, the ids and counts without.
            expectWire(MonitorSession{1, S("c1"), -1, 2, 3, QRectF(10, 20, 300, 200)},
                       QVariant(S(R"({"window_id":1,"peer_id":"c1","display":-1,"display_count":2,"window_type":3,)"
                                  R"("screen_rect":{"l":10.0,"t":20.0,"r":310.0,"b":220.0}})")),
                       "monitor session with a screen");
        },
        [] {
            // Without a screen the "screen_rect" key is left out altogether, not written as null.
            expectWire(MonitorSession{4, S("p1"), 0, 1, 1, std::nullopt},
                       QVariant(S(R"({"window_id":4,"peer_id":"p1","display":0,"display_count":1,"window_type":1})")),
                       "monitor session");
        },
        [request] {
            // The "id" comes before "display" here, while QJsonObject sorts its keys. Getting this
            // exact text back shows that the request passes on the original text and does not
            // rebuild it from the fields.
            const QString text = S(R"({"id":"p1","display":1})");
            expectWire(SessionRequest{S("p1"), request, text}, QVariant(text), "session request kept as written");
        },
        [] {
            expectWire(CachedSessionAsk{S("p1"), true}, QVariant(S(R"({"close":true,"id":"p1"})")), "cached data");
        },
        [] { expectWire(Fullscreen{true}, QVariant(S("true")), "full screen"); },
        [] { expectWire(Fullscreen{false}, QVariant(S("false")), "not full screen"); },
        [] {
            // The ids keep their order and are not sorted.
            expectWire(KeptTerminals{QList<qint64>{3, 1}}, QVariant(S(R"({"persistent_sessions":[3,1]})")),
                       "kept terminals");
        },
    };
    for (const auto& row : rows) {
        row();
    }
    // Written without its text, a request is its fields.
    EXPECT_EQ(toWire(SessionRequest{S("p1"), request, QString()}), QVariant(S(R"({"display":1,"id":"p1"})")));
}

TEST(WindowCallWire, RepliesAreWrittenAndReadAsWindowsExchangeThem)
{
    // Both rectangles are built from two corner points, so the numbers match the wire's edges
    // directly. The visible part starts 25 lower than the frame, which tells the two apart if they
    // are swapped.
    const ScreenInfo screen{QRectF(QPointF(0, 0), QPointF(1920, 1080)), QRectF(QPointF(0, 25), QPointF(1920, 1080)), 2};
    // Keys are in alphabetical order and whole numbers have no decimal point here, unlike the
    // edges in a monitor session.
    const QString screenText = S(R"({"frame":{"b":1080,"l":0,"r":1920,"t":0},"scaleFactor":2,)"
                                 R"("visibleFrame":{"b":1080,"l":0,"r":1920,"t":25}})");
    // The empty replies differ by type: a missing text is a null variant, a missing screen an
    // empty text, and an empty peer list an empty text as well.
    const std::function<void()> rows[] = {
        [] { expectWire(true, QVariant(true), "yes"); },
        [] { expectWire(false, QVariant(false), "no"); },
        [] { expectWire(std::optional<QString>(S("data")), QVariant(S("data")), "a text"); },
        [] { expectWire(std::optional<QString>(), QVariant(), "no text"); },
        [] { expectWire(QStringList{S("p1"), S("p2")}, QVariant(S("p1,p2")), "peers"); },
        [] { expectWire(QStringList{}, QVariant(S("")), "no peers"); },
        [] {
            // The reply is a JSON list of texts. Each text is JSON itself, hence the escaped
            // quotes.
            expectWire(std::optional<QStringList>(QStringList{S(R"({"w":1})")}), QVariant(S(R"(["{\"w\":1}"])")),
                       "coordinates");
        },
        [] {
            // A comma joins peer and session, a semicolon joins the pairs. An empty session keeps
            // its comma, so "p2," still reads back as a pair.
            expectWire(QList<TabSession>{{S("p1"), S("a-1")}, {S("p2"), S("")}}, QVariant(S("p1,a-1;p2,")),
                       "tab sessions");
        },
        [screen, screenText] { expectWire(std::optional<ScreenInfo>(screen), QVariant(screenText), "a screen"); },
        [] { expectWire(std::optional<ScreenInfo>(), QVariant(QString()), "no screen"); },
        [screen, screenText] {
            expectWire(QList<ScreenInfo>{screen}, QVariant(QLatin1Char('[') + screenText + QLatin1Char(']')),
                       "screens");
        },
    };
    for (const auto& row : rows) {
        row();
    }
    // Nothing from a window that cannot answer reads as no.
    EXPECT_FALSE(fromWire<bool>(QVariant()));
    // A reply counts as yes only when it is a real boolean. QVariant's own conversion would turn
    // the text "true" into true.
    EXPECT_FALSE(fromWire<bool>(QVariant(S("true"))));
    EXPECT_EQ(fromWire<QStringList>(QVariant()), QStringList());
    EXPECT_EQ(toWire(std::optional<QStringList>()), QVariant()) << "an unreadable asking id is answered with nothing";
}

// These arguments are refused with BadCallArgument. Types are not converted: a number is no text,
// and a display of 1.5 is neither rounded nor cut to an integer.
TEST(WindowCallWire, MalformedArgumentsFailWithTheReason)
{
    const struct {
        const char* row;
        std::function<void()> read;
        const char* reason; // null: any reason
    } rows[] = {
        {"window id of text", [] { fromWire<WindowId>(QVariantMap{{S("id"), S("x")}}); }, "no window id"},
        {"no window id", [] { fromWire<WindowId>(QVariant()); }, "no window id"},
        {"peer of a number", [] { fromWire<PeerId>(QVariant(5)); }, "the argument is not a text"},
        {"display: no JSON", [] { fromWire<PeerDisplay>(QVariant(S("{"))); }, "the argument is not a JSON object"},
        {"display: no id", [] { fromWire<PeerDisplay>(QVariant(S(R"({"display":1})"))); }, "\"id\" is not a text"},
        {"display: none", [] { fromWire<PeerDisplay>(QVariant(S(R"({"id":"p"})"))); }, "\"display\" is not an integer"},
        {"display: a fraction",
         [] { fromWire<PeerDisplay>(QVariant(S(R"({"id":"p","display":1.5})"))); },
         "\"display\" is not an integer"},
        {"monitor: no JSON", [] { fromWire<MonitorSession>(QVariant(S("{"))); }, nullptr},
        {"monitor: no peer", [] { fromWire<MonitorSession>(QVariant(S(R"({"window_id":1,"display":0})"))); }, nullptr},
        {"monitor: a text id",
         [] {
             // The window id is a text here while the other fields are well formed, so the id
             // alone must cause the refusal.
             fromWire<MonitorSession>(QVariant(
                 S(R"({"window_id":"1","peer_id":"p","display":0,"display_count":1,"window_type":1})")));
         },
         nullptr},
        {"request: a list", [] { fromWire<SessionRequest>(QVariant(S("[]"))); }, "the argument is not a JSON object"},
        {"request: a number id", [] { fromWire<SessionRequest>(QVariant(S(R"({"id":3})"))); }, "\"id\" is not a text"},
        {"request: no text", [] { fromWire<SessionRequest>(QVariant(QVariantMap())); }, "the argument is not a text"},
        {"cached: no close",
         [] { fromWire<CachedSessionAsk>(QVariant(S(R"({"id":"p"})"))); },
         "\"close\" is not a boolean"},
        {"full screen of a bool", [] { fromWire<Fullscreen>(QVariant(true)); }, "the argument is not a text"},
    };
    for (const auto& row : rows) {
        try {
            row.read();
            // Returning normally means the malformed value was accepted, which is itself a
            // failure.
            ADD_FAILURE() << row.row << ": read";
        } catch (const BadCallArgument& e) {
            // Rows without a reason leave the message open, but they must still throw this
            // exception type.
            if (row.reason) {
                EXPECT_STREQ(e.what(), row.reason) << row.row;
            }
        } catch (const std::exception& e) {
            // Another exception, such as one from a JSON parser, must not get out of the read in
            // place of BadCallArgument.
            ADD_FAILURE() << row.row << ": another error: " << e.what();
        }
    }
}

// Unlike the arguments above, these do not throw. What cannot be read becomes nothing, and the
// rest is kept where it can be.
TEST(WindowCallWire, UnreadableButHarmlessArgumentsAreReadAsNothing)
{
    EXPECT_EQ(fromWire<AskingWindow>(QVariant(S("two"))).id, std::nullopt);
    // The fields are read independently, so an unreadable window id does not cost the tab its
    // kind.
    const MovedTab badId = fromWire<MovedTab>(QVariant(S("x,p1,sid,RemoteDesktop")));
    EXPECT_EQ(badId.windowId, std::nullopt);
    EXPECT_EQ(badId.kind, WindowType::RemoteDesktop);
    // The kind must match a whole name; "Remote" does not pass for "RemoteDesktop". With the
    // fourth field missing, the kind is nothing too.
    EXPECT_EQ(fromWire<MovedTab>(QVariant(S("1,p1,sid,Remote"))).kind, std::nullopt);
    EXPECT_EQ(fromWire<MovedTab>(QVariant(S("1,p1,sid"))).kind, std::nullopt);
    // Unreadable JSON gives no list at all, which differs from a list with no ids in it.
    EXPECT_EQ(fromWire<KeptTerminals>(QVariant(S("{"))).ids, std::nullopt);
    // Entries that are not integers are skipped one by one: 1.5 and "x" drop out, 3 and 2 stay in
    // order.
    EXPECT_EQ(fromWire<KeptTerminals>(QVariant(S(R"({"persistent_sessions":[3,1.5,"x",2]})"))).ids,
              (QList<qint64>{3, 2}));
    // A screen list keeps what it read before a screen without a frame.
    const QList<ScreenInfo> screens = fromWire<QList<ScreenInfo>>(
        QVariant(S(R"([{"frame":{"l":0,"t":0,"r":10,"b":10}},{"scaleFactor":1},{"frame":{"l":1,"t":1,"r":2,"b":2}}])")));
    // The third screen is well formed but is lost, because reading stops at the second instead of
    // skipping it. The check is fatal since front() needs an element.
    ASSERT_EQ(screens.size(), 1);
    EXPECT_EQ(screens.front().frame, QRectF(0, 0, 10, 10));
    // A scale factor missing from the wire reads as 1.
    EXPECT_EQ(screens.front().scaleFactor, 1.0);
    EXPECT_TRUE(fromWire<QList<ScreenInfo>>(QVariant(S("{}"))).isEmpty());
    // The frame alone is not enough here, although the list above accepts a screen with just a
    // frame.
    EXPECT_EQ(fromWire<std::optional<ScreenInfo>>(QVariant(S(R"({"frame":{"l":0,"t":0,"r":1,"b":1}})"))),
              std::nullopt)
        << "one screen is all of it or nothing";
}

// The main window is not a session, so its call name is empty.
TEST(WindowCallWire, EachSessionKindHasItsNewSessionCall)
{
    const struct {
        WindowType kind;
        const char* method;
    } rows[] = {
        {WindowType::RemoteDesktop, "new_remote_desktop"}, {WindowType::FileTransfer, "new_file_transfer"},
        {WindowType::ViewCamera, "new_view_camera"},       {WindowType::PortForward, "new_port_forward"},
        {WindowType::Terminal, "new_terminal"},            {WindowType::Main, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(newSessionCall(row.kind), QString::fromLatin1(row.method)) << row.method;
    }
}

// A handler of three calls that records what it was asked.
class RecordingHandler : public QObject {
public:
    using Calls = CallList<ActiveSession, SetFullscreen, NewSession>;

    // The first parameter is a tag that selects the overload for a call, the second is the
    // argument already read from the wire. The last is the id of the asking window. The bool
    // returned becomes the reply.
    bool answer(ActiveSession, PeerId peer, qint64 from)
    {
        asked << S("active ") + peer.id + S(" from ") + QString::number(from);
        return peer.id == S("p1");
    }
    // A future without a value must reach the caller as a null reply, just as the plain void
    // answer below does.
    QFuture<void> answer(SetFullscreen, Fullscreen on, qint64)
    {
        asked << (on.on ? S("full") : S("windowed"));
        return QtFuture::makeReadyFuture();
    }
    void answer(NewSession, SessionRequest request, qint64) { asked << S("new ") + request.peerId; }
    // This name decides which method the NewSession entry answers to, so a handler accepts only
    // the new-session call of its own kind.
    QString newSessionCall() const { return S("new_view_camera"); }
    // Takes each method that matches no entry in the list. The reply is null, and the name is
    // recorded to show that the call got here.
    QFuture<QVariant> unknown(const QString& method, qint64)
    {
        asked << S("unknown ") + method;
        return QtFuture::makeReadyFuture(QVariant());
    }

    QStringList asked;
};

// The asking window is fixed at 4, which is why the recorded entries end in "from 4".
QFuture<QVariant> send(RecordingHandler& handler, const char* method, const QVariant& argument)
{
    return dispatch(handler, RecordingHandler::Calls{}, QString::fromLatin1(method), argument, 4);
}

TEST(WindowCallDispatch, TheMethodPicksTheAnswerAndAnyOtherIsUnknown)
{
    RecordingHandler handler;
    QFuture<QVariant> yes = send(handler, "active_session", S("p1"));
    // Checked first because result() waits for an unfinished future and could hang the test.
    ASSERT_TRUE(yes.isFinished());
    EXPECT_EQ(yes.result(), QVariant(true));
    EXPECT_EQ(send(handler, "active_session", S("p2")).result(), QVariant(false));
    EXPECT_EQ(send(handler, "set_fullscreen", S("true")).result(), QVariant()) << "no reply is null";
    EXPECT_EQ(send(handler, "new_view_camera", S(R"({"id":"c1"})")).result(), QVariant());
    // Another kind's new-session call, or a call of no list, is unknown here.
    EXPECT_EQ(send(handler, "new_remote_desktop", S(R"({"id":"c1"})")).result(), QVariant());
    // Even a null argument is fine for an unknown method, as nothing tries to read it.
    EXPECT_EQ(send(handler, "get_remote_list", QVariant()).result(), QVariant());
    // One entry per call in the order sent, so this also shows that no call was answered twice or
    // by two overloads. The remote desktop request is readable, yet it goes to unknown because
    // this handler names "new_view_camera".
    EXPECT_EQ(handler.asked, (QStringList{S("active p1 from 4"), S("active p2 from 4"), S("full"), S("new c1"),
                                          S("unknown new_remote_desktop"), S("unknown get_remote_list")}));
}

// The failure travels inside the returned future; dispatch itself does not throw, so the caller
// handles it in the same place as a reply.
TEST(WindowCallDispatch, AMalformedArgumentFailsTheCallAndAnswersNothing)
{
    RecordingHandler handler;
    QFuture<QVariant> failed = send(handler, "active_session", QVariant(3));
    ASSERT_TRUE(failed.isFinished());
    try {
        // Waiting on a future that holds an exception rethrows it here, which is what the catch
        // below relies on.
        failed.waitForFinished();
        ADD_FAILURE() << "answered";
    } catch (const BadCallArgument& e) {
        EXPECT_STREQ(e.what(), "the argument is not a text");
    }
    // The argument is read before the handler is asked, so a malformed one leaves no trace in it.
    EXPECT_TRUE(handler.asked.isEmpty());
}

} // namespace
} // namespace app
