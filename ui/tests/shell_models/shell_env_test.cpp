// The shell's per-window services against the stand-in core: connect
// requests, launch links, the administrator terminal flag, theme changes
// between windows, and the service switch.

#include "models/shell/shell_env.h"

#include "core/stand_in.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "tests/quiet_windows.h"
#include "models/shell/overlay_dialog_manager.h"
#include "test_support/qt_helpers.h"
#include "test_support/temp_home.h"

#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPromise>

#include <cstdlib>
#include <stdexcept>

namespace app {
namespace {

using test_support::waitUntil;

using test_support::waitFor;

// Builds a void future that is already finished. The promise is finished before it goes out of
// scope, because a QPromise destroyed unfinished cancels its future; the future keeps the shared
// state alive after the return.
QFuture<void> done()
{
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
}

// Records what the shell asks of the window layer.
class RecordingWindows : public test::QuietWindows {
public:
    // Keeps the request and, at the same moment, the value of IS_TERMINAL_ADMIN. The variable has
    // to be read inside the call, since its value after the request says nothing about what the
    // new session would have seen. The two lists grow together, so index i in one belongs to index
    // i in the other.
    QFuture<void> openSession(const SessionWindowRequest& r) override
    {
        sessions.push_back(r);
        adminFlagAtRequest.push_back(QString::fromLocal8Bit(qgetenv("IS_TERMINAL_ADMIN")));
        return done();
    }
    // Records the call and answers with one invalid QVariant. The result goes in before finish(),
    // as a result added to a finished promise is dropped.
    QFuture<QVariant> call(WindowType kind, const QString& method, const QVariant& args) override
    {
        calls.push_back({static_cast<int>(kind), method, args});
        QPromise<QVariant> p;
        p.start();
        p.addResult(QVariant());
        p.finish();
        return p.future();
    }
    QFuture<void> windowOnTop(std::optional<qint64> id) override
    {
        // The optional is kept as it came, so a test can tell "no particular window" from a window
        // with an ID.
        onTop.push_back(id);
        return done();
    }

    // The window kind is held as a plain int, which is why the tests compare it with a number.
    struct Call {
        int kind;
        QString method;
        QVariant args;
    };
    std::vector<SessionWindowRequest> sessions;
    std::vector<QString> adminFlagAtRequest;
    std::vector<Call> calls;
    std::vector<std::optional<qint64>> onTop;
};

// Each test gets a fresh main window: its own home directory, an engine with the core bound, the
// main role and a recording window layer. Tests that need a second window build another engine and
// pass it to sessionWindow(), then talk to both shells.
class ShellEnvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("IS_TERMINAL_ADMIN");
        main_.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
        // The core must have started before the tests use the shell, so a failed start ends the
        // set-up here instead of showing up later as unrelated failures.
        ASSERT_TRUE(waitFor(main_.registry().get<PlatformFFI>().init(QStringLiteral("main"))));
        env().setRole(DesktopType::main);
        env().setMultiWindow(&windows_);
    }
    // The environment belongs to the whole process, so a flag left by one test would be seen by
    // the next one.
    void TearDown() override { ::unsetenv("IS_TERMINAL_ADMIN"); }
    ShellEnv& env() { return main_.registry().get<ShellEnv>(); }
    // A remote-desktop window's shell beside the main window, its core bound.
    ShellEnv& sessionWindow(engine::Engine& session, int windowId)
    {
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot stand
        // in a function that returns a reference. Callers therefore check bridgeReady() themselves
        // before going on.
        EXPECT_TRUE(waitFor(session.registry().get<PlatformFFI>().init(QStringLiteral("remote"), windowId)));
        ShellEnv& other = session.registry().get<ShellEnv>();
        other.setRole(DesktopType::remote);
        return other;
    }

    // Declared before the engine so that the temporary home is in place when the engine is built
    // and is taken down after it.
    test_support::TempHome home_;
    engine::Engine main_{{}, {}};
    RecordingWindows windows_;
};

// Runs each typed ID through connect() and looks at the session request that reaches the window
// layer. "123 456 789" merely loses its blanks and asks for no relay, while "55 /r" arrives as
// peer "55" with the relay forced.
TEST_F(ShellEnvTest, ConnectStripsBlanksAndForcesRelayWhenTheCoreChangesTheId)
{
    struct Row {
        QString typed;
        QString peer;
        bool forceRelay;
    };
    const Row rows[] = {
        {QStringLiteral("123 456 789"), QStringLiteral("123456789"), false},
        {QStringLiteral("55 /r"), QStringLiteral("55"), true},
    };
    for (const Row& row : rows) {
        ConnectRequest r;
        r.id = row.typed;
        // The token is filled in on purpose, to show below that it is left out of the request.
        r.connToken = QStringLiteral("tok");
        ASSERT_TRUE(waitFor(env().connect(r)));
        // Guards the back() call, which is undefined on an empty vector.
        ASSERT_FALSE(windows_.sessions.empty());
        const SessionWindowRequest& got = windows_.sessions.back();
        EXPECT_EQ(got.peerId, row.peer);
        EXPECT_EQ(got.forceRelay, row.forceRelay);
        EXPECT_EQ(got.kind, WindowType::RemoteDesktop);
        EXPECT_FALSE(got.connToken.has_value()) << "the main window passes no token";
    }
    // Drops the requests of the rows above, so that an empty list afterwards can be put down to
    // the empty ID alone.
    windows_.sessions.clear();
    ASSERT_TRUE(waitFor(env().connect(ConnectRequest{})));
    EXPECT_TRUE(windows_.sessions.empty()) << "an empty ID asks for nothing";
}

// A session window does not open the peer itself. It sends a "connect" call with the request
// packed into a map, and the ID in that map already has its blanks removed: "7 7" becomes "77".
TEST_F(ShellEnvTest, ConnectFromASessionWindowAsksTheMainWindow)
{
    engine::Engine session{{}, {}};
    ShellEnv& other = sessionWindow(session, 2);
    ASSERT_TRUE(other.bridgeReady());
    // The session window gets a recorder of its own, so its calls cannot be mixed up with those of
    // the fixture's main window.
    RecordingWindows windows;
    other.setMultiWindow(&windows);
    ConnectRequest r;
    r.id = QStringLiteral("7 7");
    r.isTerminal = true;
    r.connToken = QStringLiteral("tok");
    ASSERT_TRUE(waitFor(other.connect(r)));
    ASSERT_EQ(windows.calls.size(), 1u);
    // Zero is the window kind of the main window, the one that is to carry out the request.
    EXPECT_EQ(windows.calls[0].kind, 0);
    EXPECT_EQ(windows.calls[0].method, QStringLiteral("connect"));
    const QVariantMap map = windows.calls[0].args.toMap();
    EXPECT_EQ(map.value(QStringLiteral("id")).toString(), QStringLiteral("77"));
    EXPECT_EQ(map.value(QStringLiteral("isRDP")).toBool(), false);
    EXPECT_EQ(map.value(QStringLiteral("isTerminal")).toBool(), true);
    // Unlike a connect made in the main window, the forwarded one keeps its token.
    EXPECT_EQ(map.value(QStringLiteral("connToken")).toString(), QStringLiteral("tok"));
    // The request must go out once, as a call, and not also as a session opened from here.
    EXPECT_TRUE(windows.sessions.empty());
}

// Covers three cases in turn: a main window without registered boxes, the same window with both
// boxes, and a session window whose box must stay untouched.
TEST_F(ShellEnvTest, ConnectFromTheMainWindowShowsTheIdInTheHomeTabBoxes)
{
    // Writing the boxes is best effort: without them connect goes on.
    ConnectRequest first;
    first.id = QStringLiteral("11 22");
    ASSERT_TRUE(waitFor(env().connect(first)));
    ASSERT_EQ(windows_.sessions.size(), 1u);

    // The test holds shared pointers to the boxes it registers, so it can read their text after
    // connect() has written to them.
    auto idBox = std::make_shared<IDTextEditingController>();
    auto textBox = std::make_shared<TextEditingController>();
    main_.registry().put<IDTextEditingController>(idBox);
    main_.registry().put<TextEditingController>(textBox);
    int unfocused = 0;
    ConnectRequest r;
    r.id = QStringLiteral("1234 56789");
    ASSERT_TRUE(waitFor(env().connect(r, [&unfocused] { ++unfocused; })));
    // The boxes show the cleaned ID in groups of three, whatever the grouping typed: "1234 56789"
    // is stripped to "123456789" and shown as "123 456 789". The request itself carries the form
    // without blanks.
    EXPECT_EQ(idBox->text(), QStringLiteral("123 456 789"));
    EXPECT_EQ(textBox->text(), QStringLiteral("123 456 789"));
    EXPECT_EQ(windows_.sessions.back().peerId, QStringLiteral("123456789"));
    EXPECT_EQ(unfocused, 1) << "the caller's focus scope lets go once the request is out";

    // A session window has no home tab: its registry's boxes are not written.
    engine::Engine session{{}, {}};
    ShellEnv& other = sessionWindow(session, 2);
    ASSERT_TRUE(other.bridgeReady());
    RecordingWindows windows;
    other.setMultiWindow(&windows);
    // This box is registered in the session window's own registry, so it could be found there;
    // that it stays empty shows that the window's role decides.
    auto sessionBox = std::make_shared<IDTextEditingController>();
    session.registry().put<IDTextEditingController>(sessionBox);
    r.id = QStringLiteral("999888");
    ASSERT_TRUE(waitFor(other.connect(r)));
    EXPECT_EQ(sessionBox->text(), QString());
}

// Taking the window layer away makes connect() fail. The failure must travel in the returned
// future, and the callback that releases the focus must not run.
TEST_F(ShellEnvTest, AFailedConnectLeavesTheFocusWhereItIs)
{
    env().setMultiWindow(nullptr);
    int unfocused = 0;
    ConnectRequest r;
    r.id = QStringLiteral("42");
    auto f = env().connect(r, [&unfocused] { ++unfocused; });
    // waitFor() reports that the future has finished, even when it finished with an exception. The
    // exception comes out in waitForFinished() below.
    ASSERT_TRUE(waitFor(f));
    EXPECT_THROW(f.waitForFinished(), std::exception);
    EXPECT_EQ(unfocused, 0);
}

// Drives the main window's shell with platform changes and watches a second window follow. Here
// false means a dark platform and true a light one.
TEST_F(ShellEnvTest, PlatformBrightnessIsFollowedOnlyUnderTheSystemPreference)
{
    engine::Engine session{{}, {}};
    ShellEnv& other = sessionWindow(session, 3);
    ASSERT_TRUE(other.bridgeReady());
    // The handlers must be in place before the first theme change, or the second window would not
    // hear of it.
    other.registerEventHandlers();

    ASSERT_TRUE(waitFor(env().changeDarkMode(ThemeMode::system)));
    env().platformBrightnessChanged(false);
    EXPECT_EQ(env().effectiveThemeMode(), ThemeMode::dark);
    EXPECT_EQ(env().themeModePreference(), ThemeMode::system) << "the preference stays system";
    // The main window tells the core, which tells the other windows.
    ASSERT_TRUE(waitUntil([&] { return other.currentThemeMode() == ThemeMode::dark; }));

    env().platformBrightnessChanged(true);
    EXPECT_EQ(env().effectiveThemeMode(), ThemeMode::light);
    ASSERT_TRUE(waitUntil([&] { return other.currentThemeMode() == ThemeMode::light; }));

    // An explicit preference is not overridden by the platform.
    ASSERT_TRUE(waitFor(env().changeDarkMode(ThemeMode::dark)));
    ASSERT_TRUE(waitUntil([&] { return other.currentThemeMode() == ThemeMode::dark; }));
    env().platformBrightnessChanged(true);
    EXPECT_EQ(env().effectiveThemeMode(), ThemeMode::dark);
    // Gives a wrongly sent theme event the chance to arrive, as the check after it would otherwise
    // pass before the event was handled.
    QCoreApplication::processEvents();
    EXPECT_EQ(other.currentThemeMode(), ThemeMode::dark);
}

// The return value says whether a link led to something being done here: false for the config and
// password links, true for the bare link and for connection requests. The bare link brings a
// window to the front without naming one and opens no session.
TEST_F(ShellEnvTest, LaunchLinksScheduleOneRequestAndConfigLinksNone)
{
    EXPECT_FALSE(env().handleUriLink({}, std::nullopt, QStringLiteral("pellora://config/abc")));
    EXPECT_FALSE(env().handleUriLink({}, std::nullopt, QStringLiteral("pellora://password/abc")));
    EXPECT_TRUE(env().handleUriLink({}, std::nullopt, QStringLiteral("pellora:///")));
    ASSERT_EQ(windows_.onTop.size(), 1u);
    EXPECT_FALSE(windows_.onTop[0].has_value());

    // Arguments in command-line form: the option picks the kind of session, the next word is the
    // peer, and --relay forces the relay.
    EXPECT_TRUE(env().handleUriLink({QStringLiteral("--file-transfer"), QStringLiteral("9"), QStringLiteral("--relay")}));
    EXPECT_TRUE(windows_.sessions.empty()) << "the request runs on the next turn of the loop";
    ASSERT_TRUE(waitUntil([&] { return windows_.sessions.size() == 1; }));
    EXPECT_EQ(windows_.sessions[0].kind, WindowType::FileTransfer);
    EXPECT_EQ(windows_.sessions[0].forceRelay, std::optional<bool>(true));

    // A link may also come as an argument. The peer is taken from its path and the password from
    // its query, giving "5" and "pw".
    EXPECT_TRUE(env().handleUriLink({QStringLiteral("pellora://connect/5?password=pw")}));
    ASSERT_TRUE(waitUntil([&] { return windows_.sessions.size() == 2; }));
    EXPECT_EQ(windows_.sessions[1].peerId, QStringLiteral("5"));
    EXPECT_EQ(windows_.sessions[1].password, QStringLiteral("pw"));
}

// The administrator flag reaches the session through the process environment, so it could leak
// from one request into the next. The order matters here: an administrator terminal first, then a
// plain one that must find the variable empty, then an administrator one made by a direct
// connect().
TEST_F(ShellEnvTest, TerminalAdministratorFlagHoldsForItsOwnRequestOnly)
{
    EXPECT_TRUE(env().handleUriLink({QStringLiteral("--terminal-admin"), QStringLiteral("123")}));
    ASSERT_TRUE(waitUntil([&] { return windows_.sessions.size() == 1; }));
    EXPECT_TRUE(windows_.sessions[0].terminalAdmin);
    // This is the value seen inside openSession(), not the one that holds when the test gets here.
    EXPECT_EQ(windows_.adminFlagAtRequest[0], QStringLiteral("Y"));

    EXPECT_TRUE(env().handleUriLink({QStringLiteral("--terminal"), QStringLiteral("456")}));
    ASSERT_TRUE(waitUntil([&] { return windows_.sessions.size() == 2; }));
    EXPECT_FALSE(windows_.sessions[1].terminalAdmin);
    EXPECT_EQ(windows_.adminFlagAtRequest[1], QString()) << "a later plain terminal must not run as administrator";

    ConnectRequest r;
    r.id = QStringLiteral("789");
    r.isTerminal = true;
    r.isTerminalAdmin = true;
    ASSERT_TRUE(waitFor(env().connect(r)));
    EXPECT_EQ(windows_.adminFlagAtRequest.back(), QStringLiteral("Y"));
}

// Follows one theme change from the main window through the core to a second window, then checks
// that a change made in the second window leaves the stored theme alone.
TEST_F(ShellEnvTest, ThemeChangeInTheMainWindowReachesAnotherWindowThroughTheCore)
{
    engine::Engine session{{}, {}};
    ShellEnv& other = sessionWindow(session, 3);
    ASSERT_TRUE(other.bridgeReady());
    other.registerEventHandlers();
    std::vector<ThemeMode> otherChanged;
    // Connected before the change, so that the list holds what the second window announces because
    // of it.
    QObject::connect(&other, &ShellEnv::themeModeChanged, &other,
                     [&otherChanged](ThemeMode m) { otherChanged.push_back(m); });

    ASSERT_TRUE(waitFor(env().changeDarkMode(ThemeMode::dark)));
    EXPECT_EQ(coreOf(env().engine()).mainGetLocalOption(QStringLiteral("theme")), QStringLiteral("dark"));
    // The change arrives through the event loop, so it may not be there yet when the main window's
    // own future is done.
    ASSERT_TRUE(waitUntil([&] { return !otherChanged.empty(); }));
    EXPECT_EQ(otherChanged.back(), ThemeMode::dark);
    EXPECT_EQ(other.currentThemeMode(), ThemeMode::dark);

    // The session window only switches itself: it stores nothing.
    ASSERT_TRUE(waitFor(other.changeDarkMode(ThemeMode::light)));
    EXPECT_EQ(coreOf(env().engine()).mainGetLocalOption(QStringLiteral("theme")), QStringLiteral("dark"));

    ASSERT_TRUE(waitFor(env().changeDarkMode(ThemeMode::system)));
    // The system preference is stored as the empty text, the same as a theme that was never
    // chosen.
    EXPECT_EQ(coreOf(env().engine()).mainGetLocalOption(QStringLiteral("theme")), QString());
    EXPECT_EQ(env().themeModePreference(), ThemeMode::system);
}

// Replaces the option writer with one that logs "key=value" and can be told to fail. The option is
// worded as a stop, so starting writes the empty text and stopping writes "Y".
TEST_F(ShellEnvTest, StartServiceStoresTheStateAndReportsAFailedStore)
{
    QStringList written;
    bool fail = false;
    // The lambda holds references to the local list and switch. It looks at the switch on each
    // write, so setting it later changes the outcome without installing a new writer.
    env().setOptionWriter([&](const QString& key, const QString& value) {
        written << key + QLatin1Char('=') + value;
        QPromise<void> p;
        p.start();
        if (fail) {
            // The exception is set before finish(), because a promise that has finished takes no
            // more outcomes.
            p.setException(std::make_exception_ptr(std::runtime_error("store refused")));
        }
        p.finish();
        return p.future();
    });
    // Installed: the stand-in grants super-user permission, then the state is stored.
    QFuture<void> granted = env().startService(true);
    ASSERT_TRUE(waitFor(granted));
    EXPECT_NO_THROW(granted.waitForFinished());
    EXPECT_EQ(written, QStringList{QStringLiteral("stop-service=")});

    // Not installed: no permission is asked and the state is stored at once.
    env().setInstalledCheck([] { return false; });
    QFuture<void> stopped = env().startService(false);
    ASSERT_TRUE(waitFor(stopped));
    EXPECT_EQ(written.last(), QStringLiteral("stop-service=Y"));
    QFuture<void> started = env().startService(true);
    ASSERT_TRUE(waitFor(started));
    EXPECT_EQ(written.last(), QStringLiteral("stop-service="));

    // A store that fails shows up as a failed start, never as a done one.
    fail = true;
    QFuture<void> broken = env().startService(true);
    ASSERT_TRUE(waitFor(broken));
    // The writer's own exception type must come through startService() unchanged.
    EXPECT_THROW(broken.waitForFinished(), std::runtime_error);
}

// Uses two managers, so that a value read back must come from the store and not from the object it
// was set on.
TEST_F(ShellEnvTest, MobileActionsFlagIsStoredAndReadBack)
{
    OverlayDialogManager manager;
    EXPECT_TRUE(manager.mobileActionsOverlayVisible());
    env().setMobileActionsOverlayVisible(manager, false);
    EXPECT_FALSE(manager.mobileActionsOverlayVisible());
    // The setter returns no future, so the test waits until the core holds the value before it
    // loads it into the second manager.
    ASSERT_TRUE(waitUntil([&] {
        return coreOf(env().engine()).getLocalGuiOption(QStringLiteral("showMobileActions")) == QLatin1String("N");
    }));
    OverlayDialogManager other;
    env().loadMobileActionsOverlayVisible(other);
    EXPECT_FALSE(other.mobileActionsOverlayVisible());
    // The third argument turns storing off: this manager is shown, but the stored "N" stays, and
    // loading it into the first manager gives false.
    env().setMobileActionsOverlayVisible(other, true, false);
    env().loadMobileActionsOverlayVisible(manager);
    EXPECT_FALSE(manager.mobileActionsOverlayVisible()) << "not stored when asked not to";
}

// This option is on by default. Turning it off stores "N", while turning it on stores the empty
// text, which reads back as true.
TEST_F(ShellEnvTest, OptionHelpersUseTheCodecOverTheCore)
{
    ASSERT_TRUE(waitFor(env().mainSetLocalBoolOption(QStringLiteral("enable-confirm-closing-tabs"), false)));
    EXPECT_EQ(coreOf(env().engine()).mainGetLocalOption(QStringLiteral("enable-confirm-closing-tabs")), QStringLiteral("N"));
    EXPECT_FALSE(env().mainGetLocalBoolOptionSync(QStringLiteral("enable-confirm-closing-tabs")));
    ASSERT_TRUE(waitFor(env().mainSetLocalBoolOption(QStringLiteral("enable-confirm-closing-tabs"), true)));
    EXPECT_EQ(coreOf(env().engine()).mainGetLocalOption(QStringLiteral("enable-confirm-closing-tabs")), QString());
    EXPECT_TRUE(env().mainGetLocalBoolOptionSync(QStringLiteral("enable-confirm-closing-tabs")));
    EXPECT_EQ(env().appName(), QStringLiteral("Pellora"));
    EXPECT_FALSE(env().isCustomClient());
}

} // namespace
} // namespace app
