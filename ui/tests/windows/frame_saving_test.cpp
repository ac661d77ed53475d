// Saving window frames, read back from the stand-in core's state file, and
// the frame of a window that gets a new tab or is opened for a screen.

#include "services/windows/window_frame.h"

#include "window_fleet.h"

#include "engine/plugins/window_manager.h"
#include "models/base/future_coroutine.h"
#include "services/windows/inter_window.h"

#include <QGuiApplication>
#include <QScreen>

namespace app::test {
namespace {

using test_support::waitUntil;

// The text of a finished future's failure; empty when it did not fail.
QString failureOf(QFuture<void>& future)
{
    try {
        // Rethrows the exception the future holds, if there is one. On a future that is still
        // running this would block, so the callers wait for it first.
        future.waitForFinished();
    } catch (...) {
        return coro::errorText(std::current_exception());
    }
    return {};
}

// Adds to the window fleet what these tests share: a window at a known frame, a save that must
// succeed, and the stored form of a frame to compare with.
class FrameSavingTest : public WindowFleetTest {
protected:
    // A session window of the kind, placed at `frame`.
    qint64 openAt(WindowType kind, const QString& peer, const QRect& frame)
    {
        open(kind, peer);
        // Takes the last id of the kind as the window just opened, which relies on new windows
        // being listed at the end.
        const qint64 id = manager().findWindowsByType(kind).last();
        // The frame is set after the window is up, so it is not replaced by the placement at
        // opening. EXPECT is used because ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(waitUntil([&] { return windowOf(id)->isVisible(); }));
        windowOf(id)->setGeometry(frame);
        return id;
    }
    // For saves that are meant to succeed; a test that expects a failure calls
    // saveWindowPosition() itself. The main window is saved without an id.
    void save(WindowType kind, std::optional<qint64> id)
    {
        QFuture<void> f = saveWindowPosition(main, kind, id);
        ASSERT_TRUE(waitFor(f));
        ASSERT_TRUE(failureOf(f).isEmpty()) << failureOf(f).toStdString();
    }
    // Builds expected values with the same toString() the records use. The exact spelling of the
    // format is therefore pinned only by the first test, which writes its JSON out.
    static QString record(double w, double h, double x, double y, bool maximized, bool fullscreen)
    {
        return LastWindowPosition{w, h, x, y, maximized, fullscreen}.toString();
    }
};

TEST_F(FrameSavingTest, AWindowInItsNormalStateStoresItsFrameExactly)
{
    const qint64 id = openAt(WindowType::FileTransfer, QStringLiteral("p1"), QRect(200, 150, 1300, 740));
    Prints prints;
    save(WindowType::FileTransfer, id);
    // The stored names are misleading: offsetWidth holds the x position (200) and offsetHeight the
    // y position (150).
    EXPECT_EQ(storedGuiOption(QStringLiteral("wm_FileTransfer")),
              QStringLiteral(R"({"width":1300.0,"height":740.0,"offsetWidth":200.0,"offsetHeight":150.0,)"
                             R"("isMaximized":false,"isFullscreen":false})"));
    EXPECT_TRUE(prints.contains(QStringLiteral("Saving frame: 1: 1300.0/740.0, offset:200.0/150.0, "
                                               "isMaximized:false, isFullscreen:false")));
    EXPECT_TRUE(storedPeerGuiOption(QStringLiteral("p1"), QStringLiteral("wm_FileTransfer")).isEmpty())
        << "only remote-desktop and camera windows keep frames per peer";
}

TEST_F(FrameSavingTest, RemoteWindowsStoreTheFrameForEveryPeerTheyShow)
{
    const qint64 id = openAt(WindowType::RemoteDesktop, QStringLiteral("p1"), QRect(30, 40, 900, 700));
    // Sets what the window will answer when asked for its peers, a list separated by commas. The
    // save then writes the same record once for the kind and once for p1 and p2 each.
    answers[id][QStringLiteral("get_remote_list")] = QStringLiteral("p1,p2");
    save(WindowType::RemoteDesktop, id);
    const QString saved = record(900, 700, 30, 40, false, false);
    EXPECT_EQ(storedGuiOption(QStringLiteral("wm_RemoteDesktop")), saved);
    EXPECT_EQ(storedPeerGuiOption(QStringLiteral("p1"), QStringLiteral("wm_RemoteDesktop")), saved);
    EXPECT_EQ(storedPeerGuiOption(QStringLiteral("p2"), QStringLiteral("wm_RemoteDesktop")), saved);
    EXPECT_EQ(receivedBy(id, QStringLiteral("get_remote_list"))[0].arguments, QVariant()) << "asked with null";

    // A window that names no peers (null until it has tabs) stores only the kind's record.
    answers[id].clear();
    // The window moves by five so the two saves can be told apart: the kind's record follows to
    // 35, 45, while p1 keeps the one from 30, 40.
    windowOf(id)->setGeometry(35, 45, 900, 700);
    save(WindowType::RemoteDesktop, id);
    EXPECT_EQ(storedGuiOption(QStringLiteral("wm_RemoteDesktop")), record(900, 700, 35, 45, false, false));
    EXPECT_EQ(storedPeerGuiOption(QStringLiteral("p1"), QStringLiteral("wm_RemoteDesktop")), saved);
}

TEST_F(FrameSavingTest, AMaximizedOrFullScreenWindowKeepsItsEarlierNormalFrameWithTheFlag)
{
    const qint64 id = openAt(WindowType::RemoteDesktop, QStringLiteral("p1"), QRect(30, 40, 900, 700));
    answers[id][QStringLiteral("get_remote_list")] = QStringLiteral("p1,p2");
    // Three different sizes show where a saved frame came from: 900 x 700 is the window itself,
    // 500 x 400 the kind's record and 420 x 310 that of p1. The first must not be stored, since a
    // maximized window's size is not its normal one. p2 has no record and so gets the kind's.
    ASSERT_TRUE(waitFor(
        options().setLocalGuiOption(QStringLiteral("wm_RemoteDesktop"), record(500, 400, 60, 50, false, false))));
    options().setPeerGuiOption(QStringLiteral("p1"), QStringLiteral("wm_RemoteDesktop"),
                               record(420, 310, 10, 20, false, false));

    const struct {
        const char* what;
        Qt::WindowState state;
        bool maximized, fullscreen;
    } rows[] = {
        {"maximized", Qt::WindowMaximized, true, false},
        // The main window saves every session window at the end; a window in
        // full screen is saved as one, whatever the main window's state.
        {"full screen", Qt::WindowFullScreen, false, true},
    };
    for (const auto& row : rows) {
        // Replaces the whole state, so the second pass is full screen and no longer maximized, and
        // the flag from the first pass has to go from the records.
        windowOf(id)->setWindowState(row.state);
        save(WindowType::RemoteDesktop, id);
        EXPECT_EQ(storedGuiOption(QStringLiteral("wm_RemoteDesktop")),
                  record(500, 400, 60, 50, row.maximized, row.fullscreen))
            << row.what;
        EXPECT_EQ(storedPeerGuiOption(QStringLiteral("p1"), QStringLiteral("wm_RemoteDesktop")),
                  record(420, 310, 10, 20, row.maximized, row.fullscreen))
            << row.what << ": the peer's own normal frame";
        EXPECT_EQ(storedPeerGuiOption(QStringLiteral("p2"), QStringLiteral("wm_RemoteDesktop")),
                  record(500, 400, 60, 50, row.maximized, row.fullscreen))
            << row.what << ": a peer without one takes the window's";
    }
}

TEST_F(FrameSavingTest, NothingIsStoredWithoutAnEarlierFrameOrAWindow)
{
    const qint64 id = openAt(WindowType::ViewCamera, QStringLiteral("c1"), QRect(30, 40, 900, 700));
    windowOf(id)->setWindowState(Qt::WindowMaximized);
    save(WindowType::ViewCamera, id);
    EXPECT_TRUE(storedGuiOption(QStringLiteral("wm_ViewCamera")).isEmpty()) << "no normal frame to keep";

    Prints prints;
    // The helper requires a save that does not fail, so a missing id is reported by a print and
    // nothing more, unlike the unknown id below.
    save(WindowType::Terminal, std::nullopt);
    EXPECT_TRUE(prints.contains(QStringLiteral("Error: windowId cannot be null when saving positions for sub window")));

    QFuture<void> gone = saveWindowPosition(main, WindowType::Terminal, 99);
    ASSERT_TRUE(waitFor(gone));
    EXPECT_FALSE(failureOf(gone).isEmpty()) << "a window the plugin does not know fails the save";
    EXPECT_TRUE(storedGuiOption(QStringLiteral("wm_Terminal")).isEmpty());
}

TEST_F(FrameSavingTest, TheMainWindowStoresItsOwnFrame)
{
    // The main engine needs the window plugin registered before the save can ask it for the main
    // window's frame.
    engine::WindowManagerPlugin::registerWith(
        main.registrarForPlugin(QLatin1String(engine::WindowManagerPlugin::kPluginKey)));
    window.setGeometry(70, 60, 640, 480);
    save(WindowType::Main, std::nullopt);
    EXPECT_EQ(storedGuiOption(QStringLiteral("wm_Main")), record(640, 480, 70, 60, false, false));
    // The frame saved just before serves as the earlier normal frame, so the second record differs
    // in the flag alone.
    window.setWindowState(Qt::WindowMaximized);
    save(WindowType::Main, std::nullopt);
    EXPECT_EQ(storedGuiOption(QStringLiteral("wm_Main")), record(640, 480, 70, 60, true, false));
}

TEST_F(FrameSavingTest, ANewTabMovesTheWindowOnlyWhenItHadNoneOrAScreenIsGiven)
{
    const qint64 id = openAt(WindowType::RemoteDesktop, QStringLiteral("p1"), QRect(30, 40, 900, 700));
    options().setPeerGuiOption(QStringLiteral("p2"), QStringLiteral("wm_RemoteDesktop"),
                               record(420, 310, 100, 80, false, false));
    // The fourth argument is the number of tabs the window already has. With two, p2's stored
    // frame is left unused.
    ASSERT_TRUE(waitFor(setNewConnectWindowFrame(main, id, QStringLiteral("p2"), 2, WindowType::RemoteDesktop,
                                                 std::nullopt, std::nullopt)));
    EXPECT_EQ(windowOf(id)->geometry(), QRect(30, 40, 900, 700)) << "a window with tabs keeps its frame";
    // With no tabs yet, p2's record at 100, 80 applies. Display 1 shifts it by 30 both ways, which
    // gives 130, 110, and the size stays 420 x 310.
    ASSERT_TRUE(waitFor(setNewConnectWindowFrame(main, id, QStringLiteral("p2"), 0, WindowType::RemoteDesktop, 1,
                                                 std::nullopt)));
    EXPECT_EQ(windowOf(id)->geometry(), QRect(130, 110, 420, 310)) << "its first tab: the peer's frame, by display";

    // Opened for a screen: moved onto it, then full screen. The window does it itself.
    engine::Engine& own = *fleet->engineOf(id);
    ASSERT_TRUE(waitFor(tryMoveToScreenAndSetFullscreen(own, QRectF(0, 0, 800, 600), RestoreTiming{0})));
    EXPECT_TRUE(windowOf(id)->windowState() & Qt::WindowFullScreen);
    // geometry() would give the full-screen frame; normalGeometry() keeps the one set before it
    // and shows that the move came first.
    EXPECT_EQ(windowOf(id)->normalGeometry(), QRect(30, 30, 600, 400)) << "placed on the screen first";
    // Puts the window somewhere else in its normal state, so the next check cannot pass on what
    // the previous call left behind.
    windowOf(id)->setWindowState(Qt::WindowNoState);
    windowOf(id)->setGeometry(300, 300, 900, 700);
    ASSERT_TRUE(waitFor(setNewConnectWindowFrame(own, id, QStringLiteral("p2"), 3, WindowType::RemoteDesktop,
                                                 std::nullopt, QRectF(0, 0, 800, 600), RestoreTiming{0})));
    EXPECT_EQ(windowOf(id)->normalGeometry(), QRect(30, 30, 600, 400)) << "the screen wins over the tab count";
    EXPECT_TRUE(windowOf(id)->windowState() & Qt::WindowFullScreen);
}

TEST(ScreenRect, ReadFromTheRequestWhenThere)
{
    EXPECT_FALSE(parseParamScreenRect({{QStringLiteral("id"), QStringLiteral("p")}}).has_value());
    // The request gives edges, not a size: the width is 0 - (-1280) = 1280 and the height 1024 - 0
    // = 1024. The negative left edge is a screen to the left of the main one.
    const QVariantMap edges{{QStringLiteral("l"), -1280.0},
                            {QStringLiteral("t"), 0.0},
                            {QStringLiteral("r"), 0.0},
                            {QStringLiteral("b"), 1024.0}};
    EXPECT_EQ(parseParamScreenRect({{QStringLiteral("screen_rect"), edges}}), QRectF(-1280, 0, 1280, 1024));
}

TEST_F(FrameSavingTest, ScreensComeFromTheCoreOrUnderWaylandFromTheMainWindow)
{
    // The main window needs this handler to answer the session window's question further down.
    installInterWindowHandler(main);
    QFuture<QList<QRectF>> displays = getScreenRectList(main);
    ASSERT_TRUE(waitFor(displays));
    EXPECT_EQ(displays.result(), QList<QRectF>{QRectF(0, 0, 1920, 1080)}) << "the core's display list";

    // A session window under Wayland asks the main window for its screens.
    open(WindowType::RemoteDesktop, QStringLiteral("p1"));
    engine::Engine& session = *fleet->engineOf(1);
    PlatformFFI& sessionPlatform = session.registry().get<PlatformFFI>();
    sessionPlatform.setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
    ASSERT_TRUE(waitFor(sessionPlatform.init(QStringLiteral("remote"), 1)));
    session.registry().get<WindowRole>().setRole(DesktopType::remote);
    // The environment belongs to the whole process. The old values are put back before the result
    // is asserted, so a wait that fails does not leave the following tests under Wayland.
    const QByteArray sessionType = qgetenv("XDG_SESSION_TYPE");
    const QByteArray waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("WAYLAND_DISPLAY", "wayland-test");
    QFuture<QList<QRectF>> screens = getScreenRectList(session);
    const bool answered = waitFor(screens);
    qputenv("XDG_SESSION_TYPE", sessionType);
    qputenv("WAYLAND_DISPLAY", waylandDisplay);
    ASSERT_TRUE(answered);
    QList<QRectF> expected;
    for (const QScreen* s : QGuiApplication::screens()) {
        expected.append(QRectF(s->geometry()));
    }
    EXPECT_EQ(screens.result(), expected);
}

} // namespace
} // namespace app::test
