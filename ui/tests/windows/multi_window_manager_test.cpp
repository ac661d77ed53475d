// The multi-window manager over real engines: where a session goes (a tab,
// a hidden window, a new window), what each window is asked and sent, the
// request texts, the registry of windows and active windows, and titles.

#include "services/windows/multi_window_manager.h"

#include "models/platform/core_access.h"
#include "window_fleet.h"

#include "models/base/future_coroutine.h"
#include "services/windows/window_frame.h"

#include <QGuiApplication>
#include <QScreen>

namespace app::test {
namespace {

using test_support::waitUntil;

// Sends session requests to the manager and checks which window gets each one and in what form. A
// new window gets its request as the third engine argument, while an existing one gets it as a
// method call. The fixture notes such calls in received, which windowsAsked and receivedBy read,
// and replies come from answers, by window id and method. Ids count up from 1 in opening order, so
// the expected numbers depend on the order of open calls, and received is cleared where only later
// calls should count. The request texts need no windows, and the titles use a stored state of
// their own.
const QString kRemote = QStringLiteral("new_remote_desktop");
// Asks a window whether it already shows the peer. The answer true ends the search, and a window
// without a prepared answer counts as not showing it.
const QString kActive = QStringLiteral("active_session");

class ManagerTest : public WindowFleetTest {};

// Whole strings are compared, so the order of the keys counts as well as their presence.
TEST(WindowRequest, KeysInOrderWithNullsAndOnlyTheirKindsOptions)
{
    // With just the peer id set, the rows show which unset options are written as null and which
    // are left out.
    SessionWindowRequest bare;
    bare.peerId = QStringLiteral("123");
    // Every option is set, so a key absent from a row is one that this kind of window does not
    // get. A remote desktop, for example, gets no connToken.
    SessionWindowRequest full = bare;
    full.password = QStringLiteral("pw");
    full.forceRelay = true;
    full.switchUuid = QStringLiteral("uu");
    // A value of false is still a set value and must be written, unlike an unset one, which some
    // kinds leave out.
    full.isSharedPassword = false;
    full.connToken = QStringLiteral("tok");
    full.isRDP = true;
    // Two kinds treat unset options in their own way. Port forwarding writes an unset isRDP as
    // false, not null, and a terminal writes isSharedPassword and connToken as null where the
    // other kinds omit them.
    const struct {
        WindowType type;
        SessionWindowRequest request;
        const char* text;
    } rows[] = {
        {WindowType::RemoteDesktop, bare, R"({"type":1,"id":"123","password":null,"forceRelay":null})"},
        {WindowType::RemoteDesktop, full,
         R"({"type":1,"id":"123","password":"pw","forceRelay":true,"switch_uuid":"uu","isSharedPassword":false})"},
        {WindowType::FileTransfer, full,
         R"({"type":2,"id":"123","password":"pw","forceRelay":true,"isSharedPassword":false,"connToken":"tok"})"},
        {WindowType::ViewCamera, bare, R"({"type":3,"id":"123","password":null,"forceRelay":null})"},
        {WindowType::PortForward, bare, R"({"type":4,"id":"123","password":null,"forceRelay":null,"isRDP":false})"},
        {WindowType::PortForward, full,
         R"({"type":4,"id":"123","password":"pw","forceRelay":true,"isRDP":true,"isSharedPassword":false,"connToken":"tok"})"},
        {WindowType::Terminal, bare,
         R"({"type":5,"id":"123","password":null,"forceRelay":null,"isSharedPassword":null,"connToken":null})"},
        {WindowType::Terminal, full,
         R"({"type":5,"id":"123","password":"pw","forceRelay":true,"isSharedPassword":false,"connToken":"tok"})"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(PelloraMultiWindowManager::requestText(row.type, row.request), QString::fromUtf8(row.text));
    }
}

TEST_F(ManagerTest, ANewWindowIsSizedByItsIdCentredTitledAndActive)
{
    open(WindowType::RemoteDesktop, QStringLiteral("123456789"));
    ASSERT_EQ(manager().findWindowsByType(WindowType::RemoteDesktop), QList<qint64>{1});
    QWidget* w = windowOf(1);
    ASSERT_NE(w, nullptr);
    // The size is 1280 x 720 plus 20 per window id on both sides, so window 1 gets 1300 x 740.
    // Showing and sizing may finish after the request returns, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return w->isVisible() && w->size() == QSize(1300, 740); }));
    const QRect area = w->screen()->availableGeometry();
    // Centres are whole pixels, so a difference of up to 2 is allowed for rounding.
    EXPECT_LE(std::abs(w->frameGeometry().center().x() - area.center().x()), 2);
    EXPECT_LE(std::abs(w->frameGeometry().center().y() - area.center().y()), 2);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("123456789 - Remote Desktop - Pellora"));
    EXPECT_EQ(manager().activeWindows(), QList<qint64>{1});
    EXPECT_TRUE(received.empty()) << "no window was asked anything";
    EXPECT_EQ(fleet->engineOf(1)->arguments().value(2),
              QStringLiteral(R"({"type":1,"id":"123456789","password":null,"forceRelay":null})"));

    // The next window grows by 20 per id.
    open(WindowType::FileTransfer, QStringLiteral("42"));
    // Window 2 gets 2 * 20 = 40 more than the base size on each side, so 1320 x 760.
    ASSERT_TRUE(waitUntil([&] { return windowOf(2) && windowOf(2)->size() == QSize(1320, 760); }));
    EXPECT_EQ(windowOf(2)->windowTitle(), QStringLiteral("42 - File Transfer - Pellora"));
}

// This test leaves the tab setting as the fixture provides it. Tests that need separate
// remote-desktop windows turn it off first.
TEST_F(ManagerTest, WithTabsOnASessionGoesToTheOneWindowUnaskedEvenWhenHidden)
{
    open(WindowType::RemoteDesktop, QStringLiteral("p1"));
    // This takes the window off the active list, which is what makes it count as hidden for the
    // manager. The widget itself is not touched.
    ASSERT_TRUE(waitFor(manager().unregisterActiveWindow(1)));
    open(WindowType::RemoteDesktop, QStringLiteral("p2"));
    EXPECT_EQ(manager().findWindowsByType(WindowType::RemoteDesktop), QList<qint64>{1}) << "no new window";
    EXPECT_TRUE(windowsAsked(kActive).empty());
    const auto sent = receivedBy(1, kRemote);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].arguments.toString(), QStringLiteral(R"({"type":1,"id":"p2","password":null,"forceRelay":null})"));

    // Other kinds always go to their one window, unasked.
    open(WindowType::FileTransfer, QStringLiteral("f1"));
    open(WindowType::FileTransfer, QStringLiteral("f2"));
    EXPECT_EQ(manager().findWindowsByType(WindowType::FileTransfer), QList<qint64>{2});
    // The first file-transfer request travelled as an engine argument when window 2 was created,
    // so the one call counted here belongs to f2.
    EXPECT_EQ(receivedBy(2, QStringLiteral("new_file_transfer")).size(), 1u);
    EXPECT_TRUE(windowsAsked(kActive).empty());
}

TEST_F(ManagerTest, WithTabsOffEveryWindowIsAskedThenAHiddenOneIsReusedRestoredAndNotShown)
{
    setOpenInTabs(false);
    // There is no window to ask for the first request, so the single question noted after both
    // opens comes from the second.
    open(WindowType::RemoteDesktop, QStringLiteral("p1"));
    open(WindowType::RemoteDesktop, QStringLiteral("p2"));
    ASSERT_EQ(manager().findWindowsByType(WindowType::RemoteDesktop), (QList<qint64>{1, 2}));
    EXPECT_EQ(windowsAsked(kActive), std::vector<qint64>{1}) << "the second request asked the first window";

    // Window 2 is closed by its user: hidden and no longer active.
    ASSERT_TRUE(waitUntil([&] { return windowOf(2)->isVisible(); }));
    // Hiding the widget lets the test see whether the manager shows it again, and taking the id
    // off the active list makes the window available for reuse.
    windowOf(2)->hide();
    ASSERT_TRUE(waitFor(manager().unregisterActiveWindow(2)));
    // A saved frame of 500 x 400 at (100, 80) differs from the opening size, so a restored window
    // can be told from an untouched one.
    ASSERT_TRUE(waitFor(options().setLocalGuiOption(QStringLiteral("wm_RemoteDesktop"),
                                                LastWindowPosition{500, 400, 100, 80, false, false}.toString())));
    received.clear();
    open(WindowType::RemoteDesktop, QStringLiteral("p3"));

    // Hidden windows are asked too, and both must say no before the hidden one is reused.
    EXPECT_EQ(windowsAsked(kActive), (std::vector<qint64>{1, 2})) << "in list order";
    EXPECT_EQ(manager().findWindowsByType(WindowType::RemoteDesktop), (QList<qint64>{1, 2})) << "no new window";
    const auto sent = receivedBy(2, kRemote);
    ASSERT_EQ(sent.size(), 1u);
    // The geometry was noted when the request arrived, which proves the order of the two steps.
    // The saved corner (100, 80) is moved by 2 * 30 on each axis, so window 2 stands at (160,
    // 140).
    EXPECT_EQ(sent[0].geometry, QRect(100 + 2 * 30, 80 + 2 * 30, 500, 400)) << "its frame was restored first";
    EXPECT_FALSE(windowOf(2)->isVisible()) << "a remote-desktop window shows itself";
    // Reuse must move the id from the hidden list to the active one. If it stayed in both, a later
    // request could take the window as free.
    EXPECT_TRUE(manager().activeWindows().contains(2));
    EXPECT_FALSE(manager().inactiveWindows().contains(2));

    // A window that shows the peer already ends the request.
    answers[1][kActive] = true;
    received.clear();
    open(WindowType::RemoteDesktop, QStringLiteral("p1"));
    // Window 1 says yes, so window 2 is not asked at all, and no request is sent to the window
    // that already shows the peer.
    EXPECT_EQ(windowsAsked(kActive), std::vector<qint64>{1});
    EXPECT_TRUE(receivedBy(1, kRemote).empty());
    EXPECT_EQ(manager().findWindowsByType(WindowType::RemoteDesktop).size(), 2);
}

// Unlike a remote-desktop window, a camera window does not show itself when it gets a request, so
// the manager has to do it after sending.
TEST_F(ManagerTest, AReusedCameraWindowIsShownByTheManager)
{
    open(WindowType::ViewCamera, QStringLiteral("c1"));
    ASSERT_TRUE(waitUntil([&] { return windowOf(1)->isVisible(); }));
    windowOf(1)->hide();
    ASSERT_TRUE(waitFor(manager().unregisterActiveWindow(1)));
    // The source id 9 matches no open window. The hidden window 1 is the one of this kind that can
    // take the tab, so no new one is needed.
    ASSERT_TRUE(waitFor(manager().moveTabToNewWindow(9, QStringLiteral("c2"), QStringLiteral("sid"), WindowType::ViewCamera)));
    const auto sent = receivedBy(1, QStringLiteral("new_view_camera"));
    ASSERT_EQ(sent.size(), 1u);
    // This is the visibility noted at the moment the request arrived, while the next check reads
    // the widget as it is now.
    EXPECT_FALSE(sent[0].visible) << "the request comes first";
    EXPECT_TRUE(windowOf(1)->isVisible()) << "then the manager shows the window";
    EXPECT_EQ(manager().activeWindows(), QList<qint64>{1});
}

TEST_F(ManagerTest, DisabledRestoringLeavesAReusedWindowWhereItIs)
{
    setOpenInTabs(false);
    open(WindowType::RemoteDesktop, QStringLiteral("p1"));
    // The window is given a frame that matches neither its opening size nor the saved position
    // below, so any move or resize by the manager would show.
    windowOf(1)->setGeometry(40, 50, 700, 500);
    ASSERT_TRUE(waitFor(manager().unregisterActiveWindow(1)));
    ASSERT_TRUE(waitFor(options().setLocalGuiOption(QStringLiteral("wm_RemoteDesktop"),
                                                LastWindowPosition{500, 400, 100, 80, false, false}.toString())));
    ::setenv("DISABLE_PELLORA_RESTORE_WINDOW_POSITION", "1", 1);
    // With tabs off and window 1 off the active list, the request reuses that window. The variable
    // set just before must keep the saved frame from being applied on the way.
    open(WindowType::RemoteDesktop, QStringLiteral("p2"));
    ASSERT_EQ(receivedBy(1, kRemote).size(), 1u);
    EXPECT_EQ(windowOf(1)->geometry(), QRect(40, 50, 700, 500));
}

// Terminals differ from remote desktops in two ways: a hidden window is not reused, and windows
// are asked from the newest to the oldest.
TEST_F(ManagerTest, ATerminalOpensANewWindowUnlessOneAskedLastToFirstShowsThePeer)
{
    open(WindowType::Terminal, QStringLiteral("t1"));
    ASSERT_TRUE(waitFor(manager().unregisterActiveWindow(1)));
    open(WindowType::Terminal, QStringLiteral("t2"));
    EXPECT_EQ(manager().findWindowsByType(WindowType::Terminal), (QList<qint64>{1, 2})) << "the hidden one is not re-used";
    // The request does not wait for the window's title and showing, which its
    // plugin carries out in that order.
    ASSERT_TRUE(waitUntil([&] { return windowOf(2) && windowOf(2)->isVisible(); }));
    EXPECT_EQ(windowOf(2)->windowTitle(), QStringLiteral("t2 - Pellora"));
    EXPECT_EQ(fleet->engineOf(2)->arguments().value(2),
              QStringLiteral(R"({"type":5,"id":"t2","password":null,"forceRelay":null,"isSharedPassword":null,"connToken":null})"));

    answers[1][kActive] = true;
    received.clear();
    open(WindowType::Terminal, QStringLiteral("t1"));
    // Window 2 is asked first and does not show the peer, then window 1 says yes and the search
    // ends. Remote-desktop windows are asked in the opposite order.
    EXPECT_EQ(windowsAsked(kActive), (std::vector<qint64>{2, 1}));
    EXPECT_EQ(manager().findWindowsByType(WindowType::Terminal).size(), 2);
    EXPECT_TRUE(receivedBy(1, QStringLiteral("new_terminal")).empty()) << "never added to a terminal window";
}

TEST_F(ManagerTest, CallGoesToTheFirstActiveWindowOfTheKindElseTheFirst)
{
    open(WindowType::ViewCamera, QStringLiteral("c1"));
    // The setting is turned off so that r1 and r2 get windows of their own. The camera window took
    // id 1, which makes them 2 and 3.
    setOpenInTabs(false);
    open(WindowType::RemoteDesktop, QStringLiteral("r1"));
    open(WindowType::RemoteDesktop, QStringLiteral("r2"));
    answers[2][QStringLiteral("ping")] = QStringLiteral("from 2");
    answers[3][QStringLiteral("ping")] = QStringLiteral("from 3");

    // The future's result is read after the wait, so the lambda returns the window's reply, or an
    // invalid value when there was no window to ask or no answer.
    auto ping = [&](WindowType type) {
        QFuture<QVariant> f = manager().call(type, QStringLiteral("ping"), QStringLiteral("x"));
        EXPECT_TRUE(waitFor(f));
        return f.result();
    };
    EXPECT_EQ(ping(WindowType::RemoteDesktop), QStringLiteral("from 2"));
    ASSERT_TRUE(waitFor(manager().unregisterActiveWindow(2)));
    // Window 2 still stands first in the list, but being active takes precedence over position
    // while at least one window of the kind is active.
    EXPECT_EQ(ping(WindowType::RemoteDesktop), QStringLiteral("from 3")) << "the first active one";
    ASSERT_TRUE(waitFor(manager().unregisterActiveWindow(3)));
    EXPECT_EQ(ping(WindowType::RemoteDesktop), QStringLiteral("from 2")) << "all hidden: the first of the list";

    received.clear();
    EXPECT_FALSE(ping(WindowType::Unknown).isValid());
    EXPECT_FALSE(ping(WindowType::PortForward).isValid()) << "no window of the kind";
    EXPECT_TRUE(received.empty()) << "nothing was sent";
    // The camera window exists and is reached but has no answer prepared for ping. The result
    // looks the same as for a missing window, so callers cannot tell the two cases apart by it.
    EXPECT_FALSE(ping(WindowType::ViewCamera).isValid()) << "a window that ignores the method answers null";
}

TEST_F(ManagerTest, ActiveWindowListenersRunInOrderAfterEveryChange)
{
    std::vector<QString> ran;
    // The size of the list is noted inside the listener, which shows that the change is made
    // before the listeners run.
    manager().registerActiveWindowListener([&] {
        ran.push_back(QStringLiteral("first ") + QString::number(manager().activeWindows().size()));
        // A listener that waits holds the next one back.
        return coro::delay(&manager(), 1);
    });
    manager().registerActiveWindowListener([&] {
        ran.push_back(QStringLiteral("second"));
        return QtFuture::makeReadyFuture();
    });
    QFuture<void> f = manager().registerActiveWindow(0);
    // This is checked before any waiting: the first listener runs within the call itself, and the
    // second is held until the first one's delay is over.
    EXPECT_EQ(ran, std::vector<QString>{QStringLiteral("first 1")});
    // The future finishes after both listeners are done, so a caller that waits for it also waits
    // for the work they started.
    ASSERT_TRUE(waitFor(f));
    EXPECT_EQ(ran, (std::vector<QString>{QStringLiteral("first 1"), QStringLiteral("second")}));

    // Id 7 has no window behind it, and the lists take it all the same.
    ASSERT_TRUE(waitFor(manager().registerActiveWindow(7)));
    ASSERT_TRUE(waitFor(manager().unregisterActiveWindow(0)));
    ASSERT_TRUE(waitFor(manager().unregisterActiveWindow(7)));
    // Four changes with two listeners each give 8 entries: register 0, register 7, unregister 0
    // and unregister 7.
    EXPECT_EQ(ran.size(), 8u);
    EXPECT_TRUE(manager().activeWindows().isEmpty());
    EXPECT_EQ(manager().inactiveWindows(), QList<qint64>{7}) << "the main window is never kept as hidden";
    // Becoming active again takes the id off the hidden list, so it cannot be picked for reuse
    // while it is in use.
    ASSERT_TRUE(waitFor(manager().registerActiveWindow(7)));
    EXPECT_TRUE(manager().inactiveWindows().isEmpty());
}

TEST_F(ManagerTest, ClosingEverySessionWindowSavesFramesAndClearsTheLists)
{
    {
        // The inner block ends this capture before the second one starts, so the two sets of lines
        // stay apart.
        Prints prints;
        ASSERT_TRUE(waitFor(manager().closeAllSubWindows())) << "no session windows: it only runs through the kinds";
        EXPECT_FALSE(prints.contains(QStringLiteral("closing multi window")));
    }
    open(WindowType::Terminal, QStringLiteral("t1"));
    open(WindowType::Terminal, QStringLiteral("t2"));
    open(WindowType::PortForward, QStringLiteral("f1"));
    ASSERT_TRUE(waitUntil([&] { return windowOf(3) && windowOf(3)->isVisible(); }));
    // The two terminals get different frames so that the stored value tells which of them was
    // saved.
    windowOf(1)->setGeometry(10, 20, 600, 500);
    windowOf(2)->setGeometry(30, 40, 700, 520);
    Prints prints;
    ASSERT_TRUE(waitFor(manager().closeAllSubWindows()));
    // Terminal windows share one stored position, so the first one is passed over and gets no line
    // of its own, although it is closed like the others.
    EXPECT_FALSE(prints.contains(QStringLiteral("closing multi window, type: WindowType.Terminal id: 1")));
    EXPECT_TRUE(prints.contains(QStringLiteral("closing multi window, type: WindowType.Terminal id: 2")));
    EXPECT_TRUE(prints.contains(QStringLiteral("closing multi window, type: WindowType.PortForward id: 3")));
    EXPECT_EQ(storedGuiOption(QStringLiteral("wm_Terminal")),
              LastWindowPosition({700, 520, 30, 40, false, false}).toString())
        << "of several terminal windows only the last one's frame";
    // The windows may go away after the manager's future has finished, so their end is waited for.
    // The manager's own lists are checked directly.
    EXPECT_TRUE(waitUntil([&] { return fleet->subWindowIds().isEmpty(); })) << "every window closed";
    EXPECT_TRUE(manager().findWindowsByType(WindowType::Terminal).isEmpty());
    EXPECT_TRUE(manager().activeWindows().isEmpty());
}

TEST_F(ManagerTest, AMovedTabLandsInAHiddenOrNewWindowOfItsKindOnly)
{
    open(WindowType::RemoteDesktop, QStringLiteral("p1"));
    // The kind is given as text here and turned into a window type. Anything but PortForward
    // counts as a remote desktop.
    auto move = [&](const QString& kind) {
        QFuture<void> f = manager().moveTabToNewWindow(1, QStringLiteral("p1"), QStringLiteral("sid-1"),
                                                      kind == QLatin1String("PortForward") ? WindowType::PortForward
                                                                                           : WindowType::RemoteDesktop);
        EXPECT_TRUE(waitFor(f));
    };
    move(QStringLiteral("PortForward"));
    EXPECT_EQ(fleet->subWindowIds(), QList<qint64>{1}) << "a port-forward tab moves nowhere";

    move(QStringLiteral("RemoteDesktop"));
    ASSERT_EQ(manager().findWindowsByType(WindowType::RemoteDesktop), (QList<qint64>{1, 2}))
        << "never into the visible window";
    // Window 1 is still active, so it must not get its own tab back, and the manager opens window
    // 2 instead.
    EXPECT_TRUE(receivedBy(1, kRemote).empty());
    // A moved tab carries the session id and the window it came from in place of the password and
    // relay options, because it continues a session that is already running.
    EXPECT_EQ(fleet->engineOf(2)->arguments().value(2),
              QStringLiteral(R"({"type":1,"id":"p1","tab_window_id":1,"session_id":"sid-1"})"));
}

TEST_F(ManagerTest, ADisplayOpensInAWindowOfItsOwnUnlessAnotherWindowShowsIt)
{
    open(WindowType::RemoteDesktop, QStringLiteral("p1"));
    // Display -1 with a count of 3 is spelled out as [0,1,2] in the request. Without a rectangle
    // the key screen_rect is left out.
    ASSERT_TRUE(waitFor(manager().openMonitorSession(1, QStringLiteral("p1"), -1, 3, std::nullopt, 1)));
    EXPECT_TRUE(windowsAsked(QStringLiteral("active_display_session")).empty()) << "one window: nobody is asked";
    ASSERT_EQ(manager().findWindowsByType(WindowType::RemoteDesktop), (QList<qint64>{1, 2}));
    EXPECT_EQ(fleet->engineOf(2)->arguments().value(2),
              QStringLiteral(R"({"type":1,"id":"p1","tab_window_id":1,"display":-1,"displays":[0,1,2]})"));

    answers[2][QStringLiteral("active_display_session")] = true;
    ASSERT_TRUE(waitFor(manager().openMonitorSession(1, QStringLiteral("p1"), 1, 3, std::nullopt, 1)));
    // The window that made the request is asked like the others. Window 1 has no prepared answer,
    // so the search goes on to window 2, whose yes ends it.
    EXPECT_EQ(windowsAsked(QStringLiteral("active_display_session")), (std::vector<qint64>{1, 2}));
    EXPECT_EQ(receivedBy(2, QStringLiteral("active_display_session"))[0].arguments,
              QVariant(QStringLiteral(R"({"id":"p1","display":1})")));
    EXPECT_EQ(manager().findWindowsByType(WindowType::RemoteDesktop).size(), 2) << "the window that shows it comes forward";

    // For a given screen the new window places itself: no frame from the manager.
    answers[2].clear();
    // Clearing window 2's answers makes it stop claiming the display, so this request has to open
    // a third window.
    ASSERT_TRUE(waitFor(manager().openMonitorSession(1, QStringLiteral("p1"), 0, 3, QRectF(0, 0, 800, 600), 1)));
    ASSERT_EQ(manager().findWindowsByType(WindowType::RemoteDesktop).size(), 3);
    EXPECT_EQ(fleet->engineOf(3)->arguments().value(2),
              QStringLiteral(R"({"type":1,"id":"p1","tab_window_id":1,"display":0,"displays":[0],)"
                             R"("screen_rect":{"l":0.0,"t":0.0,"r":800.0,"b":600.0}})"));
    // Sized by the manager, window 3 would measure 1340 x 780, which is 1280 x 720 plus 3 * 20 on
    // each side.
    EXPECT_NE(windowOf(3)->size(), QSize(1280 + 60, 720 + 60));

    // A kind that shows no displays opens nothing.
    ASSERT_TRUE(waitFor(manager().openMonitorSession(1, QStringLiteral("p1"), 0, 3, std::nullopt, 4)));
    ASSERT_TRUE(waitFor(manager().openMonitorSession(1, QStringLiteral("p1"), 0, 3, std::nullopt, 9)));
    EXPECT_EQ(fleet->subWindowIds().size(), 3);
}

TEST_F(ManagerTest, OtherRemoteWindowsTellTheirCoordinates)
{
    setOpenInTabs(false);
    for (const char* peer : {"p1", "p2", "p3"}) {
        open(WindowType::RemoteDesktop, QString::fromLatin1(peer));
    }
    answers[1][QStringLiteral("remote_window_coords")] = QStringLiteral(R"({"w":1})");
    answers[3][QStringLiteral("remote_window_coords")] = QStringLiteral(R"({"w":3})");
    // Window 3 has an answer ready, so its text is missing from the result just because the window
    // is no longer active.
    ASSERT_TRUE(waitFor(manager().unregisterActiveWindow(3)));
    QFuture<QStringList> f = manager().getOtherRemoteWindowCoords(2);
    ASSERT_TRUE(waitFor(f));
    EXPECT_EQ(f.result(), QStringList{QStringLiteral(R"({"w":1})")}) << "the asker and hidden windows skipped, nulls dropped";
}

TEST(WindowTitles, TabLabelsTakeTheAliasAndAddAHostNameTheyDoNotHold)
{
    // Declared before the engine and so destroyed after it, which keeps the temporary home in
    // place for as long as the engine runs.
    test_support::TempHome home;
    // Stored before the core first reads this HOME.
    std::filesystem::create_directories(core::stateDirectory());
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the engine starts. The peers cover an alias with a new host name, an alias that
    // already holds it, a host name alone and an alias alone.
    std::ofstream(core::stateDirectory() / "state.json") << R"({"peers":{
        "1":{"options":{"alias":"Office"},"info":{"hostname":"office-pc"}},
        "2":{"options":{"alias":"office-pc laptop"},"info":{"hostname":"Office-PC"}},
        "3":{"info":{"hostname":"box","username":"u","platform":"Linux"}},
        "4":{"options":{"alias":"Desk"}}}})";
    engine::Engine main{{}, {}};
    PlatformFFI& platform = main.registry().get<PlatformFFI>();
    platform.setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
    ASSERT_TRUE(waitFor(platform.init(QStringLiteral("main"))));
    auto& windows = main.registry().get<PelloraMultiWindowManager>();
    // Peer 2 shows that the comparison ignores case: "office-pc laptop" already holds "Office-PC",
    // so nothing is added. Peer 3 has no alias and uses its id before the host name. Peer 5 is not
    // stored at all and keeps its bare id.
    const struct {
        const char* peer;
        const char* title;
    } rows[] = {
        {"1", "Office@office-pc - Remote Desktop - Pellora"},
        {"2", "office-pc laptop - Remote Desktop - Pellora"},
        {"3", "3@box - Remote Desktop - Pellora"},
        {"4", "Desk - Remote Desktop - Pellora"},
        {"5", "5 - Remote Desktop - Pellora"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(windows.getWindowNameWithId(QString::fromLatin1(row.peer), WindowType::RemoteDesktop),
                  QString::fromLatin1(row.title));
    }
    // Peer 5 was looked up in the loop above, so a lookup that created an entry would add a fifth
    // key here.
    EXPECT_EQ(storedState().value(QStringLiteral("peers")).toObject().keys(),
              (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}))
        << "asking about a peer stores nothing";

    Prints prints;
    EXPECT_EQ(getDesktopTabLabel(coreOf(main), QStringLiteral("5"), QString()), QStringLiteral("5"));
    EXPECT_FALSE(prints.contains(QStringLiteral("Failed to get hostname:"))) << "an unknown peer has an empty info";

    // A terminal has no kind in its name, just as its window title above is the peer followed by
    // the application name. An unknown type falls back to the same plain name.
    const struct {
        WindowType type;
        const char* name;
    } kinds[] = {
        {WindowType::Main, "Pellora"},
        {WindowType::RemoteDesktop, "Remote Desktop - Pellora"},
        {WindowType::FileTransfer, "File Transfer - Pellora"},
        {WindowType::ViewCamera, "View Camera - Pellora"},
        {WindowType::PortForward, "Port Forward - Pellora"},
        {WindowType::Terminal, "Pellora"},
        {WindowType::Unknown, "Pellora"},
    };
    for (const auto& kind : kinds) {
        EXPECT_EQ(windows.getWindowName(kind.type), QString::fromLatin1(kind.name));
    }
    EXPECT_EQ(windows.getWindowName(), QStringLiteral("Pellora")) << "the main window has no kind of its own";
}

} // namespace
} // namespace app::test
