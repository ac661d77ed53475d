// Connect requests and launch links against the stand-in core: what a
// typed ID, a link or another window's request asks of the window layer,
// and the administrator terminal flag.

#include "models/shell/connect_requests.h"

#include "core/stand_in.h"
#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/window_role.h"
#include "tests/quiet_windows.h"
#include "test_support/qt_helpers.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QPromise>

#include <cstdlib>
#include <exception>

namespace app {
namespace {

using test_support::waitFor;
using test_support::waitUntil;

// The future comes back already finished, so a caller waiting on it goes on at once. The finish
// has to come before the promise goes out of scope, since a QPromise destroyed unfinished cancels
// its future.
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
    QFuture<void> openSession(const SessionWindowRequest& r) override
    {
        sessions.push_back(r);
        // The flag is read while the request is being made, because the environment may have
        // changed again by the time a test looks. Both vectors grow together, so one index in each
        // belongs to the same request.
        adminFlagAtRequest.push_back(QString::fromLocal8Bit(qgetenv("IS_TERMINAL_ADMIN")));
        return done();
    }
    QFuture<QVariant> call(WindowType kind, const QString& method, const QVariant& args) override
    {
        calls.push_back({static_cast<int>(kind), method, args});
        QPromise<QVariant> p;
        p.start();
        // A QFuture with a value needs a result before it finishes, or whoever reads the result
        // would find none; an empty QVariant is enough here.
        p.addResult(QVariant());
        p.finish();
        return p.future();
    }
    QFuture<void> windowOnTop(std::optional<qint64> id) override
    {
        onTop.push_back(id);
        return done();
    }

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

// Each test gets a fresh main engine and drives it through connects(), while windows_ stands in
// for the window layer and keeps what was asked of it.
class ConnectRequestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("IS_TERMINAL_ADMIN");
        main_.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
        ASSERT_TRUE(waitFor(main_.registry().get<PlatformFFI>().init(QStringLiteral("main"))));
        main_.registry().get<WindowRole>().setRole(DesktopType::main);
        connects().setMultiWindow(&windows_);
    }
    // The variable belongs to the process and not to the engine, so a value left behind would
    // reach the next test; it is unset both before and after each one.
    void TearDown() override { ::unsetenv("IS_TERMINAL_ADMIN"); }
    ConnectRequests& connects() { return main_.registry().get<ConnectRequests>(); }
    // A remote-desktop window's requests beside the main window, its core bound.
    ConnectRequests& sessionWindow(engine::Engine& session, int windowId)
    {
        // EXPECT is used because ASSERT can only return from a void function. Callers assert
        // hasBinding() themselves before they rely on the window.
        EXPECT_TRUE(waitFor(session.registry().get<PlatformFFI>().init(QStringLiteral("remote"), windowId)));
        session.registry().get<WindowRole>().setRole(DesktopType::remote);
        return session.registry().get<ConnectRequests>();
    }

    // Declared ahead of the engine, so the temporary home exists before the engine is built and
    // outlasts it.
    test_support::TempHome home_;
    engine::Engine main_{{}, {}};
    RecordingWindows windows_;
};

// Blanks go first, so "123 456 789" asks for 123456789. In "55 /r" the suffix is taken off as
// well, leaving peer 55 with the relay forced.
TEST_F(ConnectRequestsTest, ConnectStripsBlanksAndForcesRelayWhenTheCoreChangesTheId)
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
        // A token is set on purpose, so that its absence from the recorded request shows it was
        // dropped.
        r.connToken = QStringLiteral("tok");
        ASSERT_TRUE(waitFor(connects().connect(r)));
        ASSERT_FALSE(windows_.sessions.empty());
        const SessionWindowRequest& got = windows_.sessions.back();
        EXPECT_EQ(got.peerId, row.peer);
        EXPECT_EQ(got.forceRelay, row.forceRelay);
        EXPECT_EQ(got.kind, WindowType::RemoteDesktop);
        EXPECT_FALSE(got.connToken.has_value()) << "the main window passes no token";
    }
    // The rows left two requests behind; clearing them lets the emptiness below speak for the
    // empty ID alone.
    windows_.sessions.clear();
    ASSERT_TRUE(waitFor(connects().connect(ConnectRequest{})));
    EXPECT_TRUE(windows_.sessions.empty()) << "an empty ID asks for nothing";
}

// A session window opens nothing itself. It sends a "connect" call with the request packed into a
// map, blanks already stripped ("7 7" travels as 77) and, unlike a connect made in the main
// window, with the token kept.
TEST_F(ConnectRequestsTest, ConnectFromASessionWindowAsksTheMainWindow)
{
    engine::Engine session{{}, {}};
    ConnectRequests& other = sessionWindow(session, 2);
    ASSERT_TRUE(session.registry().get<PlatformFFI>().hasBinding());
    // The session window gets its own recorder, so its calls stay apart from those of the main
    // window.
    RecordingWindows windows;
    other.setMultiWindow(&windows);
    ConnectRequest r;
    r.id = QStringLiteral("7 7");
    r.isTerminal = true;
    r.connToken = QStringLiteral("tok");
    ASSERT_TRUE(waitFor(other.connect(r)));
    ASSERT_EQ(windows.calls.size(), 1u);
    EXPECT_EQ(windows.calls[0].kind, 0);
    EXPECT_EQ(windows.calls[0].method, QStringLiteral("connect"));
    const QVariantMap map = windows.calls[0].args.toMap();
    EXPECT_EQ(map.value(QStringLiteral("id")).toString(), QStringLiteral("77"));
    EXPECT_EQ(map.value(QStringLiteral("isRDP")).toBool(), false);
    EXPECT_EQ(map.value(QStringLiteral("isTerminal")).toBool(), true);
    EXPECT_EQ(map.value(QStringLiteral("connToken")).toString(), QStringLiteral("tok"));
    EXPECT_TRUE(windows.sessions.empty());
}

TEST_F(ConnectRequestsTest, ConnectFromTheMainWindowShowsTheIdInTheHomeTabBoxes)
{
    // Writing the boxes is best effort: without them connect goes on.
    ConnectRequest first;
    first.id = QStringLiteral("11 22");
    ASSERT_TRUE(waitFor(connects().connect(first)));
    ASSERT_EQ(windows_.sessions.size(), 1u);

    // The boxes are found through the registry by type, so putting them there is all it takes for
    // the next connect to write to them.
    auto idBox = std::make_shared<IDTextEditingController>();
    auto textBox = std::make_shared<TextEditingController>();
    main_.registry().put<IDTextEditingController>(idBox);
    main_.registry().put<TextEditingController>(textBox);
    int unfocused = 0;
    ConnectRequest r;
    r.id = QStringLiteral("1234 56789");
    ASSERT_TRUE(waitFor(connects().connect(r, [&unfocused] { ++unfocused; })));
    // The typed "1234 56789" is regrouped in threes for display, while the window request below
    // carries the bare digits.
    EXPECT_EQ(idBox->text(), QStringLiteral("123 456 789"));
    EXPECT_EQ(textBox->text(), QStringLiteral("123 456 789"));
    EXPECT_EQ(windows_.sessions.back().peerId, QStringLiteral("123456789"));
    EXPECT_EQ(unfocused, 1) << "the caller's focus scope lets go once the request is out";

    // A session window has no home tab: its registry's boxes are not written.
    engine::Engine session{{}, {}};
    ConnectRequests& other = sessionWindow(session, 2);
    ASSERT_TRUE(session.registry().get<PlatformFFI>().hasBinding());
    RecordingWindows windows;
    other.setMultiWindow(&windows);
    auto sessionBox = std::make_shared<IDTextEditingController>();
    session.registry().put<IDTextEditingController>(sessionBox);
    // The request is reused with a new ID; had the session window written its box, 999888 would
    // show up there in some form.
    r.id = QStringLiteral("999888");
    ASSERT_TRUE(waitFor(other.connect(r)));
    EXPECT_EQ(sessionBox->text(), QString());
}

TEST_F(ConnectRequestsTest, AFailedConnectLeavesTheFocusWhereItIs)
{
    // With no window layer the request cannot go out, which makes connect fail through its future
    // rather than by throwing at the call.
    connects().setMultiWindow(nullptr);
    int unfocused = 0;
    ConnectRequest r;
    r.id = QStringLiteral("42");
    auto f = connects().connect(r, [&unfocused] { ++unfocused; });
    ASSERT_TRUE(waitFor(f));
    // waitFor only tells that the future has ended; waitForFinished rethrows the exception stored
    // in it.
    EXPECT_THROW(f.waitForFinished(), std::exception);
    EXPECT_EQ(unfocused, 0);
}

// The return value tells whether the link was taken up: config and password links give false, the
// bare link and connection requests give true. The input may come as an argument list or as a
// separate link string.
TEST_F(ConnectRequestsTest, LaunchLinksScheduleOneRequestAndConfigLinksNone)
{
    EXPECT_FALSE(connects().handleUriLink({}, std::nullopt, QStringLiteral("pellora://config/abc")));
    EXPECT_FALSE(connects().handleUriLink({}, std::nullopt, QStringLiteral("pellora://password/abc")));
    EXPECT_TRUE(connects().handleUriLink({}, std::nullopt, QStringLiteral("pellora:///")));
    // The bare link names no peer, so it only asks for a window on top, without an id, and does so
    // before the call returns.
    ASSERT_EQ(windows_.onTop.size(), 1u);
    EXPECT_FALSE(windows_.onTop[0].has_value());

    // Arguments work without any link: the switch picks the window kind, 9 is the peer, and
    // --relay forces the relay.
    EXPECT_TRUE(connects().handleUriLink({QStringLiteral("--file-transfer"), QStringLiteral("9"), QStringLiteral("--relay")}));
    EXPECT_TRUE(windows_.sessions.empty()) << "the request runs on the next turn of the loop";
    // Waiting lets the event loop turn, which is what runs the scheduled request.
    ASSERT_TRUE(waitUntil([&] { return windows_.sessions.size() == 1; }));
    EXPECT_EQ(windows_.sessions[0].kind, WindowType::FileTransfer);
    EXPECT_EQ(windows_.sessions[0].forceRelay, std::optional<bool>(true));

    // A link may also stand as the first argument; its path gives peer 5 and its query the
    // password.
    EXPECT_TRUE(connects().handleUriLink({QStringLiteral("pellora://connect/5?password=pw")}));
    ASSERT_TRUE(waitUntil([&] { return windows_.sessions.size() == 2; }));
    EXPECT_EQ(windows_.sessions[1].peerId, QStringLiteral("5"));
    EXPECT_EQ(windows_.sessions[1].password, QStringLiteral("pw"));
}

TEST_F(ConnectRequestsTest, TerminalAdministratorFlagHoldsForItsOwnRequestOnly)
{
    // The administrator request comes first, so that a flag left set would show up in the plain
    // terminal request after it.
    EXPECT_TRUE(connects().handleUriLink({QStringLiteral("--terminal-admin"), QStringLiteral("123")}));
    ASSERT_TRUE(waitUntil([&] { return windows_.sessions.size() == 1; }));
    EXPECT_TRUE(windows_.sessions[0].terminalAdmin);
    EXPECT_EQ(windows_.adminFlagAtRequest[0], QStringLiteral("Y"));

    EXPECT_TRUE(connects().handleUriLink({QStringLiteral("--terminal"), QStringLiteral("456")}));
    ASSERT_TRUE(waitUntil([&] { return windows_.sessions.size() == 2; }));
    EXPECT_FALSE(windows_.sessions[1].terminalAdmin);
    // An unset variable reads as an empty byte array, which equals QString(); a variable set to an
    // empty value would pass here too.
    EXPECT_EQ(windows_.adminFlagAtRequest[1], QString()) << "a later plain terminal must not run as administrator";

    // A direct connect has to set the flag as well, without the launch arguments that set it
    // above.
    ConnectRequest r;
    r.id = QStringLiteral("789");
    r.isTerminal = true;
    r.isTerminalAdmin = true;
    ASSERT_TRUE(waitFor(connects().connect(r)));
    EXPECT_EQ(windows_.adminFlagAtRequest.back(), QStringLiteral("Y"));
}

} // namespace
} // namespace app
