// The main window's answers to the other windows, bringing windows to the
// front, and the end of the process once no window is active.

#include "services/windows/inter_window.h"
#include "services/windows/main_window_handler.h"

#include "window_fleet.h"

#include "engine/channel_names.h"
#include "engine/plugins/window_manager.h"
#include "test_support/method_call.h"
#include "models/shell/connect_requests.h"
#include "models/state_model/state_global.h"
#include "services/windows/window_frame.h"
#include "services/windows/window_helpers.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QScreen>

namespace app::test {
namespace {

using test_support::waitUntil;

// Plays calls from a session window into the main window's inter-window channel and checks the
// replies, the windows that appear and the log lines. SetUp installs the main window's handler and
// a host handler that counts requests to terminate. The tests then send calls through fromWindow,
// or through answer when success is expected. Results are read from the fleet, the manager's lists
// and captured prints. Session windows are numbered from 1 in the order they open, and 0 stands
// for the main window, so the ids in the expectations depend on the order of the open calls.
class MainWindowCallsTest : public WindowFleetTest {
protected:
    void SetUp() override
    {
        WindowFleetTest::SetUp();
        answerAsMainWindow();
        // The request to terminate is answered with success but ends nothing, so the code under
        // test carries on and can ask again while the test counts.
        engine::MethodChannel(main.platformMessenger(), engine::channels::hostChannel())
            .setMethodCallHandler([this](const engine::MethodCall& call, const engine::MethodResult& result) {
                terminations += call.method == QLatin1String("terminate") ? 1 : 0;
                result.success();
            });
    }

    // A call from session window 5, as the plugin delivers it.
    std::optional<engine::MethodReply> fromWindow(const QString& method, const QVariant& arguments)
    {
        // The sender id 5 belongs to no window that these tests open. It comes back in the log
        // line, where one test looks for it.
        return test_support::callAndWait(
            main.platformMessenger(), engine::channels::windowfleetInterWindow(), method,
            QVariantMap{{QStringLiteral("fromWindowId"), 5}, {QStringLiteral("arguments"), arguments}});
    }
    // A call answered with nothing is still a success, and its value is then an invalid QVariant,
    // which is what the isValid checks rely on. Calls expected to fail must use fromWindow,
    // because an error reply fails the expectation here.
    QVariant answer(const QString& method, const QVariant& arguments)
    {
        const auto reply = fromWindow(method, arguments);
        EXPECT_TRUE(reply && reply->kind == engine::MethodReply::Kind::Success) << method.toStdString();
        return reply ? reply->value : QVariant();
    }

    int terminations = 0;
};

// Text that is not JSON gives a null document, which falls to the object branch and becomes an
// empty object. A bad reply therefore fails the comparison or the size check that follows.
QJsonValue parsed(const QVariant& text)
{
    const QJsonDocument d = QJsonDocument::fromJson(text.toString().toUtf8());
    return d.isArray() ? QJsonValue(d.array()) : QJsonValue(d.object());
}

TEST_F(MainWindowCallsTest, ScreensAreDescribedByTheirEdges)
{
    QScreen* screen = window.screen();
    ASSERT_NE(screen, nullptr);
    // The conversion to QRectF matters for the right and bottom edges. QRect::right() is left +
    // width - 1, while QRectF::right() is left + width, so a screen 800 wide at 0 gives 800 and
    // not 799.
    const QRectF frame(screen->geometry());
    const QRectF visible(screen->availableGeometry());
    const QJsonObject expected{
        {QStringLiteral("frame"),
         QJsonObject{{QStringLiteral("l"), frame.left()}, {QStringLiteral("t"), frame.top()},
                     {QStringLiteral("r"), frame.right()}, {QStringLiteral("b"), frame.bottom()}}},
        {QStringLiteral("visibleFrame"),
         QJsonObject{{QStringLiteral("l"), visible.left()}, {QStringLiteral("t"), visible.top()},
                     {QStringLiteral("r"), visible.right()}, {QStringLiteral("b"), visible.bottom()}}},
        {QStringLiteral("scaleFactor"), screen->devicePixelRatio()}};
    EXPECT_EQ(parsed(answer(QStringLiteral("get_window_info"), QString())), QJsonValue(expected));
    const QJsonArray all = parsed(answer(QStringLiteral("get_screen_list"), QString())).toArray();
    ASSERT_EQ(all.size(), QGuiApplication::screens().size());
    // The expected values come from the window's own screen, so this holds while the window is on
    // the first screen of the list.
    EXPECT_EQ(all.first(), QJsonValue(expected));
}

// The rows run in order against the same fleet, and windows is the total expected after each row.
// The one row that opens a window therefore stands last. The text holds window id, peer, session
// id and kind, separated by commas, and a null logged means that no message is looked for.
TEST_F(MainWindowCallsTest, AMovedTabNeedsAReadableWindowIdAndKind)
{
    open(WindowType::RemoteDesktop, QStringLiteral("p1"));
    const struct {
        const char* text;
        const char* logged;
        int windows;
    } rows[] = {
        {"x,p1,sid,RemoteDesktop", "Failed to parse window id 'x,p1,sid,RemoteDesktop': ", 1},
        {"1,p1,sid,Remote", "Failed to parse window type '1,p1,sid,Remote': ", 1},
        {"1,p1,sid", "Failed to parse window type '1,p1,sid': ", 1},
        {"1,p1,sid,PortForward", nullptr, 1},
        {"1,p1,sid,RemoteDesktop", nullptr, 2},
    };
    for (const auto& row : rows) {
        // A new capture for each row keeps the message of an earlier row from satisfying this one.
        Prints prints;
        // Unreadable text is logged but not reported to the caller: every row, good or bad, is
        // answered with success and no value.
        EXPECT_FALSE(answer(QStringLiteral("move_tab_to_new_window"), QString::fromLatin1(row.text)).isValid());
        if (row.logged) {
            EXPECT_TRUE(prints.contains(QString::fromLatin1(row.logged))) << row.text;
        }
        EXPECT_EQ(fleet->subWindowIds().size(), row.windows) << row.text;
    }
    // The third engine argument holds the request text. Its tab_window_id is the leading 1 of the
    // row, the window the tab came from.
    EXPECT_EQ(fleet->engineOf(2)->arguments().value(2),
              QStringLiteral(R"({"type":1,"id":"p1","tab_window_id":1,"session_id":"sid"})"));
}

TEST_F(MainWindowCallsTest, DisplaysAndCoordinatesAreAskedWithTextArguments)
{
    open(WindowType::RemoteDesktop, QStringLiteral("p1"));
    // One display is asked for by number, so displays holds just that number and the count of 2
    // does not show in the request. The whole numbers of the rectangle come out with a decimal
    // part, 640 as 640.0.
    answer(QStringLiteral("open_monitor_session"),
           QStringLiteral(R"({"window_id":1,"peer_id":"p1","display":1,"display_count":2,"window_type":1,)"
                          R"("screen_rect":{"l":0,"t":0,"r":640,"b":480}})"));
    ASSERT_EQ(fleet->subWindowIds().size(), 2);
    EXPECT_EQ(fleet->engineOf(2)->arguments().value(2),
              QStringLiteral(R"({"type":1,"id":"p1","tab_window_id":1,"display":1,"displays":[1],)"
                             R"("screen_rect":{"l":0.0,"t":0.0,"r":640.0,"b":480.0}})"));
    const auto notJson = fromWindow(QStringLiteral("open_monitor_session"), QStringLiteral("{"));
    ASSERT_TRUE(notJson);
    EXPECT_EQ(notJson->kind, engine::MethodReply::Kind::Error) << "a payload of another shape fails the call";

    // Window 1 is given a ready answer, which the main window should collect when another window
    // asks for coordinates.
    answers[1][QStringLiteral("remote_window_coords")] = QStringLiteral(R"({"w":1})");
    // An asker id that is no number gives an empty answer, not an error as the unreadable payload
    // above did.
    EXPECT_FALSE(answer(QStringLiteral("remote_window_coords"), QStringLiteral("two")).isValid());
    // Window 2 is the asker and is left out, so the list holds window 1's text alone. That text is
    // one string inside a JSON array, hence the escaped quotes.
    EXPECT_EQ(answer(QStringLiteral("remote_window_coords"), QStringLiteral("2")),
              QVariant(QStringLiteral(R"(["{\"w\":1}"])")));

    const auto badId = fromWindow(QStringLiteral("show"), QVariantMap{{QStringLiteral("id"), QStringLiteral("x")}});
    ASSERT_TRUE(badId);
    EXPECT_EQ(badId->kind, engine::MethodReply::Kind::Error);
}

// The payload is readable JSON for each method, so the empty answer cannot come from a failed
// parse. Success without a value is expected even for an unknown name, and afterwards no window
// may have been opened or listed as active.
TEST_F(MainWindowCallsTest, ACallOfNoListIsAnsweredWithNothing)
{
    for (const char* method : {"no_such_call", "get_remote_list", "new_remote_desktop", "onDestroy", "set_fullscreen"}) {
        const auto reply = fromWindow(QString::fromLatin1(method), QStringLiteral(R"({"id":"p1"})"));
        ASSERT_TRUE(reply) << method;
        EXPECT_EQ(reply->kind, engine::MethodReply::Kind::Success) << method;
        EXPECT_FALSE(reply->value.isValid()) << method;
    }
    EXPECT_TRUE(fleet->subWindowIds().isEmpty());
    EXPECT_TRUE(manager().activeWindows().isEmpty());
}

TEST_F(MainWindowCallsTest, EveryCallIsLoggedWithoutItsSecrets)
{
    // The connect call has to end in a new session window, so ConnectRequests is given the manager
    // whose windows the fleet watches.
    main.registry().get<ConnectRequests>().setMultiWindow(&manager());
    Prints prints;
    const QVariantMap connect{{QStringLiteral("id"), QStringLiteral("p7")},
                              {QStringLiteral("isFileTransfer"), true},
                              {QStringLiteral("password"), QStringLiteral("hunter2")},
                              {QStringLiteral("connToken"), QStringLiteral("tok-123")}};
    const auto reply = fromWindow(QStringLiteral("connect"), connect);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, engine::MethodReply::Kind::Success) << reply->message.toStdString();
    // The reply is not taken as proof that the window exists, so its creation is waited for before
    // its engine is read.
    ASSERT_TRUE(waitUntil([&] { return !fleet->subWindowIds().isEmpty(); }));
    const QStringList logged = prints.lines().filter(QStringLiteral("[Main] call connect with args "));
    ASSERT_EQ(logged.size(), 1) << prints.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(logged.front().endsWith(QStringLiteral(" from window 5"))) << logged.front().toStdString();
    EXPECT_TRUE(logged.front().contains(QStringLiteral("\"id\":\"p7\""))) << logged.front().toStdString();
    for (const char* secret : {"hunter2", "tok-123"}) {
        EXPECT_FALSE(logged.front().contains(QString::fromLatin1(secret))) << logged.front().toStdString();
    }
    // Hiding the secrets must apply to the log text alone. If it changed the arguments themselves,
    // the new window would get a request without its password and token.
    const QString request = fleet->engineOf(1)->arguments().value(2);
    EXPECT_TRUE(request.contains(QStringLiteral(R"("password":"hunter2")")) &&
                request.contains(QStringLiteral(R"("connToken":"tok-123")")))
        << "the secrets still reach the window: " << request.toStdString();

    // The log line is also built directly to check both argument forms: a map is written as
    // compact JSON, and plain text stands as it is, without quotes.
    EXPECT_TRUE(mainWindowCallLogLine(QStringLiteral("hide"), QVariantMap{{QStringLiteral("id"), 3}}, 1)
                    .endsWith(QStringLiteral("with args {\"id\":3} from window 1")));
    EXPECT_TRUE(mainWindowCallLogLine(QStringLiteral("remote_window_coords"), QStringLiteral("2"), 1)
                    .endsWith(QStringLiteral("with args 2 from window 1")));
}

TEST_F(MainWindowCallsTest, ASessionWindowAsksForADisplayWindowOfItsKind)
{
    open(WindowType::ViewCamera, QStringLiteral("c1"));
    engine::Engine& camera = *fleet->engineOf(1);
    // The role and the window id are set by hand so that this engine acts as camera window 1. They
    // come back in the request as type 3 and tab_window_id 1.
    camera.registry().get<WindowRole>().setRole(DesktopType::viewCamera);
    camera.registry().get<StateGlobal>().setWindowId(1);
    // Display -1 stands for all displays, so a count of 2 gives [0,1]. The rectangle is given as
    // position and size but sent as edges: 10 + 300 = 310 and 20 + 200 = 220.
    openMonitorInNewTabOrWindow(camera, -1, QStringLiteral("c1"), 2, QRectF(10, 20, 300, 200));
    // The manager lists the window when its creation has come back to it,
    // which may be a turn after the window is there.
    ASSERT_TRUE(waitUntil([&] { return manager().findWindowsByType(WindowType::ViewCamera).size() == 2; }));
    EXPECT_EQ(manager().findWindowsByType(WindowType::ViewCamera), (QList<qint64>{1, 2}));
    EXPECT_EQ(fleet->subWindowIds().size(), 2);
    EXPECT_EQ(fleet->engineOf(2)->arguments().value(2),
              QStringLiteral(R"({"type":3,"id":"c1","tab_window_id":1,"display":-1,"displays":[0,1],)"
                             R"("screen_rect":{"l":10.0,"t":20.0,"r":310.0,"b":220.0}})"));
}

TEST_F(MainWindowCallsTest, WindowsComeToTheFront)
{
    window.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(answer(QStringLiteral("main_window_on_top"), QString()).isValid());
    // Id 0 is the main window, which must be listed as active once it has come forward.
    ASSERT_TRUE(waitUntil([&] { return manager().activeWindows().contains(0); }));
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized) << "restored first";
    EXPECT_TRUE(window.isVisible());

    open(WindowType::FileTransfer, QStringLiteral("f1"));
    // Hiding the widget and removing the id from the active list are separate steps here, so that
    // both have to be undone by windowOnTop.
    windowOf(1)->hide();
    ASSERT_TRUE(waitFor(manager().unregisterActiveWindow(1)));
    // A session window brings itself forward and tells the main window.
    ASSERT_TRUE(waitFor(fleet->engineOf(1)->registry().get<PelloraMultiWindowManager>().windowOnTop(1)));
    EXPECT_TRUE(waitUntil([&] { return windowOf(1)->isVisible() && manager().activeWindows().contains(1); }));
}

TEST_F(MainWindowCallsTest, TheProcessEndsOnceNoWindowIsActiveAfterTheSessionWindowsClosed)
{
    auto& windows = manager();
    // The end of the process hangs on this listener: each change of the active list runs
    // onActiveWindowChanged, and its future is part of what the callers wait for.
    windows.registerActiveWindowListener([&windows] { return windows.onActiveWindowChanged(); });
    ASSERT_TRUE(waitFor(windows.registerActiveWindow(0)));
    open(WindowType::RemoteDesktop, QStringLiteral("p1"));
    ASSERT_TRUE(waitUntil([&] { return windowOf(1)->isVisible(); }));
    // A known frame is set so that the stored position can be compared later. LastWindowPosition
    // takes the size first, then the corner: 800, 600, 60, 70.
    windowOf(1)->setGeometry(60, 70, 800, 600);

    // Hiding the main window while a session window is active ends nothing.
    ASSERT_TRUE(waitFor(windows.unregisterActiveWindow(0)));
    EXPECT_EQ(terminations, 0);
    EXPECT_NE(fleet->windowOf(1), nullptr);

    Prints prints;
    // Window 1 was the last active one, so removing it empties the list and starts the closing of
    // the session windows.
    ASSERT_TRUE(waitFor(windows.unregisterActiveWindow(1)));
    ASSERT_TRUE(waitUntil([&] { return terminations >= 2; })) << "at once and again until the process ends";
    EXPECT_TRUE(prints.contains(QStringLiteral("closing multi window, type: WindowType.RemoteDesktop id: 1")));
    EXPECT_TRUE(prints.contains(QStringLiteral("Start closing Pellora...")));
    EXPECT_EQ(storedGuiOption(QStringLiteral("wm_RemoteDesktop")), LastWindowPosition({800, 600, 60, 70, false, false}).toString());
    EXPECT_TRUE(fleet->subWindowIds().isEmpty());
    EXPECT_FALSE(window.isVisible());

    // Further changes do not start the end again.
    ASSERT_TRUE(waitFor(windows.unregisterActiveWindow(1)));
    // The list is still empty and the listener still registered, so a second start would show up
    // as a second line.
    EXPECT_EQ(prints.count(QStringLiteral("Start closing Pellora...")), 1);
}

TEST_F(MainWindowCallsTest, AWindowClosesItselfAsItsCloseButtonWould)
{
    open(WindowType::RemoteDesktop, QStringLiteral("p1"));
    // The pointer is tested as well, because the widget may not exist yet on an early turn of the
    // wait. After closing, a missing widget counts as closed just as a hidden one does.
    ASSERT_TRUE(waitUntil([&] { return windowOf(1) && windowOf(1)->isVisible(); }));
    engine::Engine& remote = *fleet->engineOf(1);
    remote.registry().get<WindowRole>().setRole(DesktopType::remote);
    // The call goes to the session engine's own manager, and its role makes it a session window.
    // The same method on the main engine's manager further down closes the first window instead.
    ASSERT_TRUE(waitFor(remote.registry().get<PelloraMultiWindowManager>().closeThisWindow()));
    EXPECT_TRUE(waitUntil([&] { return !windowOf(1) || !windowOf(1)->isVisible(); })) << "the session window";
    EXPECT_TRUE(window.isVisible()) << "a session window never closes the first one";

    ASSERT_TRUE(waitFor(manager().closeThisWindow()));
    EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); })) << "the first window";
}

} // namespace
} // namespace app::test
