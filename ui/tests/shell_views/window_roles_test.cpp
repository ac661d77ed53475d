// Window roles picked by App's entry, with real engines and views on the
// offscreen platform and the stand-in core: geometry of the
// connection-manager window and the install page, pages per session kind,
// and the theme that paints a window.

#include "main/main.h"
#include "tests/stand_in_sessions.h"
#include "services/windows/cm_window.h"

#include "widgets/base/placeholder_page.h"
#include "pages/tools/file_manager_page.h"
#include "engine/engine.h"
#include "engine/channel_names.h"
#include "engine/engine_view.h"
#include "engine/method_channel.h"
#include "models/session/ffi.h"
#include "models/peers/peer_tab_model.h"
#include "models/cm/server_model.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/connect_requests.h"
#include "models/shell/theme.h"
#include "models/shell/window_role.h"
#include "services/windows/multi_window_manager.h"
#include "test_support/temp_home.h"
#include "tests/quiet_windows.h"
#include "stand_in_core.h"

#include "test_support/method_call.h"
#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QStyle>
#include <QPointer>
#include <QPromise>
#include <QScreen>

#include <memory>

namespace app {
namespace {

using test_support::waitUntil;

// One window of the app as these tests run it: an engine with the real entry point and the given
// arguments, shown by a view inside a main window. The constructor returns before the start-up is
// through, since its answers arrive through the event loop, so tests wait for a visible sign of
// the state they need.
struct Window {
    // Device details, view and window are in place before run(), so the entry finds them from its
    // first step.
    explicit Window(QStringList args) : engine(&app::main, std::move(args))
    {
        engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        view = new engine::EngineView(engine);
        window.setCentralWidget(view);
        engine.run();
    }
    // As a session window's user closes it: its tabs first, then, once the
    // sessions their pages close are closed, the window and its engine.
    ~Window()
    {
        // Runs while the members are still whole, because they are destroyed after this body. The
        // check is non-fatal since GoogleTest's fatal ones cannot be used in a destructor.
        EXPECT_TRUE(test::closeTabsAndTheirSessions(engine)) << "sessions still open after their tabs closed";
    }
    // Null when the view holds no placeholder, which tests use to show that a real page, or
    // nothing, is there.
    PlaceholderPage* page() const { return view->findChild<PlaceholderPage*>(); }
    // The main window's page: the peer tabs of its connection page.
    QWidget* mainPage() const { return view->findChild<QWidget*>(QStringLiteral("PeerTabPage")); }
    // The page of a port-forward window's tab.
    QWidget* portForwardPage() const { return view->findChild<QWidget*>(QStringLiteral("PortForwardPage")); }
    QWidget* serverPage() const { return view->findChild<QWidget*>(QStringLiteral("DesktopServerPage")); }
    // A session window's root, named after its kind.
    QWidget* screen(const char* name) const { return view->findChild<QWidget*>(QString::fromLatin1(name)); }

    // The engine outlives the window that shows it.
    engine::Engine engine;
    QMainWindow window;
    // Owned by `window` once it is the central widget, so it is not deleted here.
    engine::EngineView* view = nullptr;
};

TEST(WindowRoles, ConnectionManagerIsSmallOnTopAtTheTopRightCorner)
{
    // Declared before the window, so it is destroyed after it; the other tests keep the same
    // order.
    test_support::TempHome home;
    // A client waiting for approval keeps the window shown.
    test::writeTestAnswers(R"({"cm": {"script": [{"at_ms": 0, "do": "connect", "id": 1, "peer_id": "1", "name": "A"}]}})");
    // Both flags name a kind, and the first one decides.
    Window w({QStringLiteral("--cm"), QStringLiteral("--install")});
    // Not resizable is the last step of the start-up.
    ASSERT_TRUE(waitUntil([&] { return w.window.isVisible() && w.window.minimumSize() == w.window.maximumSize(); }));
    EXPECT_EQ(w.window.size(), QSize(300, 490));
    EXPECT_NE(w.serverPage(), nullptr);
    EXPECT_TRUE(w.window.windowFlags() & Qt::WindowStaysOnTopHint);
    // The available area leaves out panels and docks, so the corner meant is that of the usable
    // part of the screen.
    const QRect area = w.window.screen()->availableGeometry();
    // Within the window frame the platform draws around the client area.
    const int frame = w.window.frameGeometry().width() - w.window.width();
    // `frame` is the width of the left and right borders together. With borders of 1 pixel it is
    // 2, and the edge may be off by up to 2; without a frame it is 0 and the edges must match
    // exactly.
    EXPECT_LE(std::abs(w.window.geometry().right() - area.right()), frame);
    EXPECT_LE(std::abs(w.window.geometry().top() - area.top()), frame);
    EXPECT_EQ(w.engine.registry().get<WindowRole>().role(), DesktopType::cm);
    // A hidden connection manager has opacity 0.0, so being visible is not enough to prove that it
    // can be seen.
    EXPECT_EQ(w.window.windowOpacity(), 1.0);
}

TEST(WindowRoles, InstallPageIsCentredAtItsSize)
{
    test_support::TempHome home;
    // `--tray` is passed over, and `--install` wins because it comes before `--cm`.
    Window w({QStringLiteral("--tray"), QStringLiteral("--install"), QStringLiteral("--cm")});
    ASSERT_TRUE(waitUntil([&] { return w.window.isVisible() && w.screen("InstallPage"); }));
    EXPECT_EQ(w.window.size(), QSize(800, 600));
    const QRect area = w.window.screen()->availableGeometry();
    const int frame = w.window.frameGeometry().width() - w.window.width();
    // The extra pixel covers QRect::center() rounding to whole pixels: a span of 0 to 799 has its
    // centre at 399 and one of 0 to 800 at 400, though they start at the same place.
    EXPECT_LE(std::abs(w.window.frameGeometry().center().x() - area.center().x()), frame + 1);
    EXPECT_LE(std::abs(w.window.frameGeometry().center().y() - area.center().y()), frame + 1);
    // The install page has no role of its own, yet the core still needs an app type, so the two
    // are checked separately.
    EXPECT_FALSE(w.engine.registry().get<WindowRole>().role().has_value());
    EXPECT_EQ(w.engine.registry().get<PlatformFFI>().appType(), QStringLiteral("main")) << "the install page starts the core as the main app type";
}

TEST(WindowRoles, SessionWindowsShowTheirKindsPageAndOtherKindsNothing)
{
    test_support::TempHome home;
    // The numbers are the `type` values of the JSON argument, paired with the object name of the
    // screen each one must build.
    const std::pair<int, const char*> kinds[] = {
        {1, "DesktopRemoteScreen"},      {2, "DesktopFileTransferScreen"}, {3, "DesktopViewCameraScreen"},
        {4, "DesktopPortForwardScreen"}, {5, "DesktopTerminalScreen"},
    };
    // The window lives inside the loop body, so one kind's sessions and engine are closed before
    // the next kind starts.
    for (const auto& kind : kinds) {
        const int type = kind.first;
        const char* const page = kind.second;
        Window w({QStringLiteral("multi_window"), QStringLiteral("4"),
                  QStringLiteral(R"({"type":%1,"id":"123"})").arg(type)});
        EXPECT_TRUE(waitUntil([&] { return w.screen(page) != nullptr; })) << page;
    }
    // Two types without a session kind and a null argument. In these cases the entry must return
    // without building a page or loading the core.
    for (const QString& json : {QStringLiteral(R"({"type":0})"), QStringLiteral(R"({"type":9})"), QString()}) {
        Window w({QStringLiteral("multi_window"), QStringLiteral("2"), json});
        // There is no event to wait for when nothing should happen. One turn of the loop lets
        // steps that were wrongly queued show themselves.
        QApplication::processEvents();
        EXPECT_EQ(w.page(), nullptr) << json.toStdString();
        EXPECT_FALSE(w.engine.registry().get<PlatformFFI>().hasBinding()) << "nothing starts";
    }
}

// Covers the theme's whole way: stored by one main window, read by the next, kept against a
// palette set from outside, and passed on to a session window in another engine.
TEST(WindowRoles, MainWindowIsTitledWithTheAppNameAndPaintedDark)
{
    test_support::TempHome home;
    {
        // Store the preference the way the main window does.
        Window setup({});
        // The preference is stored through the core, so the change has to wait until the core is
        // bound.
        ASSERT_TRUE(waitUntil([&] { return setup.engine.registry().get<PlatformFFI>().hasBinding(); }));
        auto f = setup.engine.registry().get<Theme>().changeDarkMode(ThemeMode::dark);
        // Turning the loop matters here: blocking on the future would stop the loop that brings
        // the core's answer.
        ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));
    }
    // A new engine under the same home. The first window is gone by now, so a dark theme here can
    // come from the stored preference alone.
    Window w({});
    // The property names the theme the window was last painted with, which lets a test wait for
    // the painting and not just for the stored value.
    ASSERT_TRUE(waitUntil([&] {
        return w.window.isVisible() && w.window.property("pelloraTheme").toString() == QLatin1String("dark");
    }));
    EXPECT_EQ(w.window.windowTitle(), QStringLiteral("Pellora"));
    EXPECT_NE(w.view->findChild<QWidget*>(QStringLiteral("DesktopTabPage")), nullptr);
    EXPECT_EQ(w.window.palette().color(QPalette::Window), QColor::fromRgba(0xFF18191E));
    // The host shell gives the window its own light appearance: the page
    // keeps the theme.
    w.window.setPalette(QApplication::style()->standardPalette());
    // Qt hands a window's palette down to children that have set no colours of their own. The page
    // must therefore hold its own palette, or it would turn light with the window.
    EXPECT_EQ(w.view->findChild<QWidget*>(QStringLiteral("DesktopTabPage"))->palette().color(QPalette::Window),
              QColor::fromRgba(0xFF18191E));

    // A session window takes the main window's change through the core.
    Window session({QStringLiteral("multi_window"), QStringLiteral("5"), QStringLiteral(R"({"type":1})")});
    ASSERT_TRUE(waitUntil([&] { return session.screen("DesktopRemoteScreen") != nullptr; }));
    // Checked without waiting: the theme has to be there by the time the screen exists, or the
    // session window would first appear in the wrong colours.
    EXPECT_EQ(session.window.property("pelloraTheme").toString(), QStringLiteral("dark"));
    auto f = w.engine.registry().get<Theme>().changeDarkMode(ThemeMode::light);
    // The future belongs to the main window's engine and the property to the session's. One
    // finishing says nothing about the other, so both are awaited.
    ASSERT_TRUE(waitUntil([&] {
        return f.isFinished() && session.window.property("pelloraTheme").toString() == QLatin1String("light");
    }));
}

TEST(WindowRoles, MainWindowStartsTheServiceModelAndWatchesTheLeftShiftKey)
{
    test_support::TempHome home;
    Window w({});
    // The global model may not be registered yet in the first rounds, so the pointer is tested
    // before use. The key listener is awaited too, since a key sent before it exists would be
    // lost.
    ASSERT_TRUE(waitUntil([&] {
        FFI* global = w.engine.registry().find<FFI>().get();
        return w.window.isVisible() && w.mainPage() && global && global->serverModel().serviceStarted() &&
               w.window.findChild<QWidget*>(QStringLiteral("keyListener"));
    }));
    // Fetched again because the pointer in the wait was local to its lambda.
    FFI* global = w.engine.registry().find<FFI>().get();

    // Qt reports both Shift keys as Key_Shift, so the event is built with native codes to tell
    // them apart: 50 with 0xffe1 is the left key, 62 with 0xffe2 the right. It goes to the page,
    // not to the listener, as a real key press would. sendEvent() delivers before it returns, so
    // the checks need no wait.
    auto press = [&](QEvent::Type type, quint32 scanCode, quint32 keysym) {
        QKeyEvent event(type, Qt::Key_Shift, type == QEvent::KeyPress ? Qt::ShiftModifier : Qt::NoModifier, scanCode,
                        keysym, 0);
        QApplication::sendEvent(w.mainPage(), &event);
    };
    press(QEvent::KeyPress, 62, 0xffe2);
    EXPECT_FALSE(global->peerTabModel().shiftDown()) << "the right Shift key selects nothing";
    press(QEvent::KeyPress, 50, 0xffe1);
    EXPECT_TRUE(global->peerTabModel().shiftDown());
    // The release must carry the left key's codes as well, or the model would go on treating Shift
    // as held.
    press(QEvent::KeyRelease, 50, 0xffe1);
    EXPECT_FALSE(global->peerTabModel().shiftDown());

    // Only the main window listens.
    Window session({QStringLiteral("multi_window"), QStringLiteral("3"), QStringLiteral(R"({"type":4})")});
    ASSERT_TRUE(waitUntil([&] { return session.portForwardPage() != nullptr; }));
    // Engines have registries of their own, so this is a different model from the one tested
    // above, with its own Shift state.
    FFI* sessionGlobal = &session.engine.registry().get<FFI>();
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 50, 0xffe1, 0);
    // The same left-key press that set the state in the main window.
    QApplication::sendEvent(session.portForwardPage(), &event);
    EXPECT_FALSE(sessionGlobal->peerTabModel().shiftDown());
    EXPECT_FALSE(sessionGlobal->serverModel().serviceStarted());
}

// What another window sends this one, delivered the way the window fleet does.
std::optional<engine::MethodReply> fromOtherWindow(engine::Engine& engine, const QString& method,
                                                   const QVariantMap& arguments)
{
    // Wraps the call as the fleet does: the sender's id beside the method's own arguments. The
    // handlers act on the inner map, so a `show` with id 4 concerns window 4 and not the sender,
    // 7.
    return test_support::callAndWait(
        engine.platformMessenger(), engine::channels::windowfleetInterWindow(), method,
        QVariantMap{{QStringLiteral("fromWindowId"), 7}, {QStringLiteral("arguments"), arguments}});
}

TEST(WindowRoles, MainWindowOpensSessionsThatOtherWindowsAskFor)
{
    test_support::TempHome home;
    Window w({});
    // The start-up installs its own session opener. Waiting for it first keeps it from replacing
    // the recorder set below.
    ASSERT_TRUE(waitUntil([&] { return w.window.isVisible() && w.engine.registry().get<ConnectRequests>().multiWindow(); }));
    test::SessionRecorder sessions;
    w.engine.registry().get<ConnectRequests>().setMultiWindow(&sessions);

    // Carries two kind flags at once and one field the handler leaves out, so that both the choice
    // of kind and the fields passed on can be read from the one recorded request.
    const auto reply = fromOtherWindow(w.engine, QStringLiteral("connect"),
                                       {{QStringLiteral("id"), QStringLiteral("123456789")},
                                        {QStringLiteral("isFileTransfer"), true},
                                        {QStringLiteral("isTerminal"), true},
                                        {QStringLiteral("password"), QStringLiteral("pw")},
                                        {QStringLiteral("isSharedPassword"), true},
                                        {QStringLiteral("forceRelay"), true},
                                        {QStringLiteral("connToken"), QStringLiteral("tok")}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, engine::MethodReply::Kind::Success);
    // Two flags are set, but a single session must come of them. Fatal, since the next line reads
    // the first entry.
    ASSERT_EQ(sessions.opened.size(), 1u);
    const SessionWindowRequest& r = sessions.opened[0];
    EXPECT_EQ(r.kind, WindowType::FileTransfer) << "the first kind flag in order wins";
    EXPECT_EQ(r.peerId, QStringLiteral("123456789"));
    EXPECT_EQ(r.password, QStringLiteral("pw"));
    EXPECT_EQ(r.forceRelay, true);
    EXPECT_EQ(r.connToken, QStringLiteral("tok"));
    EXPECT_FALSE(r.isSharedPassword.has_value()) << "the main window's handler does not read it";

    // No window with id 4 is open in this test: `show` and `hide` are checked by the set of active
    // ids they change, not by a widget.
    auto& windows = w.engine.registry().get<PelloraMultiWindowManager>();
    EXPECT_EQ(fromOtherWindow(w.engine, QStringLiteral("show"), {{QStringLiteral("id"), 4}})->kind,
              engine::MethodReply::Kind::Success);
    EXPECT_TRUE(windows.activeWindows().contains(4));
    fromOtherWindow(w.engine, QStringLiteral("hide"), {{QStringLiteral("id"), 4}});
    EXPECT_FALSE(windows.activeWindows().contains(4));
}

TEST(WindowRoles, SessionWindowsRebuildWhenAskedAndOpenNothingThemselves)
{
    test_support::TempHome home;
    Window w({QStringLiteral("multi_window"), QStringLiteral("3"), QStringLiteral(R"({"type":4})")});
    ASSERT_TRUE(waitUntil([&] { return w.screen("DesktopPortForwardScreen") && w.portForwardPage(); }));
    // A QPointer turns null when its widget is deleted. That proves the old screen is gone, while
    // comparing addresses could be fooled by a new widget at the same place.
    const QPointer<QWidget> before = w.screen("DesktopPortForwardScreen");
    const QPointer<QWidget> tabPage = w.portForwardPage();
    const auto rebuilt = fromOtherWindow(w.engine, QStringLiteral("rebuild"), {});
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->kind, engine::MethodReply::Kind::Success);
    // Both halves are needed: a lookup by name alone would also find the old screen before it is
    // replaced.
    EXPECT_TRUE(waitUntil([&] { return before.isNull() && w.screen("DesktopPortForwardScreen") != nullptr; }))
        << "a fresh screen";
    // The tab's page has to be moved into the new screen, not built again, or a rebuild would drop
    // its live session. Had it been deleted, the QPointer would give null and the comparison would
    // fail.
    EXPECT_EQ(w.portForwardPage(), tabPage.data()) << "the tab keeps its page";
    // A method the window does not handle is answered with null.
    const auto connect = fromOtherWindow(w.engine, QStringLiteral("connect"), {{QStringLiteral("id"), QStringLiteral("1")}});
    // Three outcomes are told apart: no reply at all stops the test here, an error would have
    // another kind, and null is a success with an invalid value.
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->kind, engine::MethodReply::Kind::Success);
    EXPECT_FALSE(connect->value.isValid());
}

TEST(WindowRoles, AFileTransferTabHoldsThePeersFilePageAndGivingUpClosesTheTab)
{
    test_support::TempHome home;
    Window w({QStringLiteral("multi_window"), QStringLiteral("3"), QStringLiteral(R"({"type":2,"id":"123456789"})")});
    QPointer<FileManagerPage> page;
    // The assignment sits inside the condition, so `page` is set in the very round that finds it.
    ASSERT_TRUE(waitUntil([&] { return (page = w.view->findChild<FileManagerPage*>()) != nullptr; }));
    EXPECT_EQ(w.page(), nullptr) << "no placeholder in its place";
    auto& tabs = w.engine.registry().get<DesktopTabController>();
    ASSERT_EQ(tabs.length(), 1);
    // The test peer asks for its password, and the page shows the ask.
    EXPECT_TRUE(waitUntil([&] { return w.view->findChild<QLineEdit*>(QStringLiteral("password")) != nullptr; }));
    // What "Cancel" under "Connecting..." says.
    emit page->closeRequested();
    // Closing goes in two steps: the tab leaves the controller first, and the page is deleted
    // afterwards. Deleting it at once would destroy the object whose signal is still being
    // delivered.
    EXPECT_TRUE(waitUntil([&] { return tabs.length() == 0; }));
    // The page is released later, outside the call that asked.
    EXPECT_TRUE(waitUntil([&] { return page.isNull(); })) << "the page goes with its tab";
}

TEST(WindowRoles, TextKeepsOneScaleAndTheWindowFollowsThePlatformBrightness)
{
    test_support::TempHome home;
    // The application palette is shared by the whole process, so the original is kept and put back
    // for the tests that follow.
    const QPalette original = QApplication::palette();
    Window w({});
    ASSERT_TRUE(waitUntil([&] { return w.window.isVisible() && w.mainPage(); }));
    auto* root = w.view->findChild<QWidget*>(QStringLiteral("AppRoot"));
    ASSERT_NE(root, nullptr);
    // QFont returns -1 here when its size was given in points, so a positive value proves that a
    // pixel size was set.
    EXPECT_GT(root->font().pixelSize(), 0) << "a pixel size does not follow the platform's text scale";
    EXPECT_EQ(w.mainPage()->font().pixelSize(), root->font().pixelSize());

    // The stored preference is system: the window turns with the platform.
    ASSERT_EQ(w.engine.registry().get<Theme>().themeModePreference(), ThemeMode::system);
    // The starting brightness depends on the platform, so the test turns to the opposite of what
    // it finds. Asking for a fixed one could pass without a change.
    const bool startedLight = w.window.property("pelloraTheme").toString() != QLatin1String("dark");
    // QPalette works out its other colours from this single button colour, so black gives a dark
    // palette and white a light one.
    QPalette turned(startedLight ? QColor(Qt::black) : QColor(Qt::white));
    QApplication::setPalette(turned);
    const QString expected = startedLight ? QStringLiteral("dark") : QStringLiteral("light");
    EXPECT_TRUE(waitUntil([&] { return w.window.property("pelloraTheme").toString() == expected; }));
    // Restores the shared palette and at the same time gives the second turn, back to the starting
    // theme.
    QApplication::setPalette(original);
    EXPECT_TRUE(waitUntil([&] { return w.window.property("pelloraTheme").toString() != expected; }));
}

TEST(WindowRoles, ConnectionManagerShowsAgainOnlyWhenHidden)
{
    test_support::TempHome home;
    // A client waiting for approval keeps the window shown until the tick stops.
    test::writeTestAnswers(R"({"cm": {"script": [{"at_ms": 0, "do": "connect", "id": 1, "peer_id": "1", "name": "A"}]}})");
    Window w({QStringLiteral("--cm")});
    // A plain widget has a minimum of 0 by 0 and a very large maximum. The two become equal when
    // the start-up fixes the size, its last step, so the position is settled too.
    ASSERT_TRUE(waitUntil([&] { return w.window.isVisible() && w.window.minimumSize() == w.window.maximumSize(); }));
    // The page's status tick shows and hides the window itself.
    w.engine.registry().get<FFI>().serverModel().stopStatusTick();
    // Taken after the tick has stopped, so nothing but the calls below moves or hides the window.
    const QRect placed = w.window.geometry();

    // Fully opaque already: a further show leaves the window where the user put it.
    w.window.move(placed.topLeft() - QPoint(40, 40));
    // Lets the move settle before it is recorded, in case the platform reports it late.
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
    }
    const QRect moved = w.window.geometry();
    // If the move had no effect, the comparison after the next show would pass without proving
    // anything.
    ASSERT_NE(moved, placed);
    showCmWindow(w.engine);
    // Nothing is expected to happen, so there is no condition to wait for; a number of turns gives
    // an unwanted move the time to appear.
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
    }
    EXPECT_EQ(w.window.geometry(), moved);

    hideCmWindow(w.engine);
    // Opacity 0.0 belongs to being hidden: the next show starts from it and so places the window
    // anew, unlike the show above.
    ASSERT_TRUE(waitUntil([&] { return !w.window.isVisible() && w.window.windowOpacity() == 0.0; }));
    showCmWindow(w.engine);
    ASSERT_TRUE(waitUntil([&] { return w.window.isVisible() && w.window.windowOpacity() == 1.0; }));
    // Waited for separately, since the geometry can settle after the window is already visible and
    // opaque.
    EXPECT_TRUE(waitUntil([&] { return w.window.geometry() == placed; })) << "back at the top-right corner";
}

TEST(WindowRoles, ConnectionManagerStartsHiddenWhenTheServiceSaysSo)
{
    test_support::TempHome home;
    // Seeded before the window is built, because the start-up reads these options to decide
    // whether the window is shown.
    test::seedCoreOptions({{QStringLiteral("approve-mode"), QStringLiteral("password")},
                           {QStringLiteral("verification-method"), QStringLiteral("use-permanent-password")},
                           {QStringLiteral("allow-hide-cm"), QStringLiteral("Y")}});
    Window w({QStringLiteral("--cm")});
    // Visibility cannot mark the end here, so the fixed size does. The checks below then describe
    // the finished state and not a window that has yet to show.
    ASSERT_TRUE(waitUntil([&] { return w.window.minimumSize() == w.window.maximumSize() && w.serverPage(); }));
    EXPECT_TRUE(w.engine.registry().get<FFI>().serverModel().hideCm());
    EXPECT_FALSE(w.window.isVisible());
    EXPECT_EQ(w.window.windowOpacity(), 0.0);
}

TEST(WindowRoles, AWindowClosedDuringItsStartUpRunsNoFurtherStep)
{
    test_support::TempHome home;
    // One start for each kind of start-up: main, connection manager, install page and session
    // window.
    const QStringList starts[] = {
        {},
        {QStringLiteral("--cm")},
        {QStringLiteral("--install")},
        {QStringLiteral("multi_window"), QStringLiteral("3"), QStringLiteral(R"({"type":1,"id":"1"})")},
    };
    for (const QStringList& arguments : starts) {
        // Closed before its loop turned: the start-up waits for the core's
        // answers, which come through the loop.
        auto closing = std::make_unique<Window>(arguments);
        // Destroys the window and its engine in the middle of the start-up, with requests to the
        // core still open.
        closing.reset();
    }
    // The answers the closed windows waited for have come by the time a new
    // window is up; none of their steps ran on what is gone.
    Window next({});
    // The waiting is the test itself: it turns the loop through which late answers arrive, so a
    // step that still held the closed window would run here and touch freed objects.
    ASSERT_TRUE(waitUntil([&] { return next.window.isVisible() && next.mainPage() != nullptr; }));
}

TEST(WindowRoles, MainWindowStartedForASessionStaysHiddenYetIsFinished)
{
    test_support::TempHome home;
    Window w({QStringLiteral("--connect"), QStringLiteral("123456789")});
    // The window is hidden before its start-up as well, so the page and the core binding are
    // awaited first.
    ASSERT_TRUE(waitUntil([&] { return w.mainPage() != nullptr && w.engine.registry().get<PlatformFFI>().hasBinding(); }));
    // The title is what shows that the later steps ran. The unlimited maximum width means the
    // window was not left at a fixed size and can be resized once it is shown.
    ASSERT_TRUE(waitUntil([&] {
        return !w.window.isVisible() && w.window.windowTitle() == QLatin1String("Pellora") &&
               w.window.maximumSize().width() == QWIDGETSIZE_MAX;
    }));
    // Unlike a hidden connection manager, this window stays opaque, so showing it later is enough
    // to make it appear.
    EXPECT_EQ(w.window.windowOpacity(), 1.0);
}

} // namespace
} // namespace app
