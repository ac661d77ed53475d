// The session's smaller state: recording, elevation, privacy mode, and the
// window's own state.

#include "session_fixture.h"

#include "models/session/shared_state.h"
#include "models/session/session_notifiers.h"
#include "models/state_model/state_global.h"

namespace app::session_test {
namespace {

using test_support::waitUntil;

// These tests drive the session's recording, elevation and privacy state by sending it named core
// events, then read back the model or the calls the core received. Most of them build a session on
// the fixture's engine, while the window-state test makes an engine of its own and needs no
// session. State that changes through an answer from the core is polled with waitUntil, since it
// need not be there when the request finishes. Shared state belongs to the engine and is looked up
// by peer id, so it has to be initialised before an event can change it.
TEST_F(SessionTest, RecordingFollowsTheCoreOnlyInScreenWindows)
{
    struct Row {
        DesktopType role;
        bool follows;
    };
    for (const Row& row : {Row{DesktopType::remote, true}, Row{DesktopType::viewCamera, true},
                           Row{DesktopType::fileTransfer, false}, Row{DesktopType::main, false}}) {
        // The engine is shared by the rows, so each pass overwrites the role before it makes a
        // session of its own.
        engine_.registry().get<WindowRole>().setRole(row.role);
        auto ffi = session();
        send(*ffi, event(R"({"name":"record_status","start":"true"})"));
        EXPECT_EQ(ffi->recordingModel().start(), row.follows) << static_cast<int>(row.role);
    }
}

TEST_F(SessionTest, RecordingAsksTheCoreAndWaitsForItsAnswer)
{
    answers(R"({"peer":{"asks":[]}})");
    FFI ffi(QUuid::createUuid(), nullptr, &engine_);
    // Before start() there is no peer information, so toggle() finishes without a call to the
    // core.
    EXPECT_TRUE(finished(ffi.recordingModel().toggle()));
    EXPECT_TRUE(calls("session_record_screen").empty()) << "nothing without the peer's information";

    SessionStart start;
    start.id = QStringLiteral("123456789");
    ffi.start(start);
    ffi.ffiModel().updateEventListener(ffi.sessionId(), start.id);
    // The toggle below depends on the peer information, and that arrives through the listener
    // registered just above.
    ASSERT_TRUE(waitUntil([&] { return ffi.ffiModel().pi().isSet; }));
    ASSERT_TRUE(finished(ffi.recordingModel().toggle()));
    EXPECT_EQ(calls("session_record_screen").size(), 1u);
    EXPECT_TRUE(argsOf(calls("session_record_screen")[0]).value(QStringLiteral("start")).toBool());
    ASSERT_TRUE(waitUntil([&] { return ffi.recordingModel().start(); })) << "the core's record_status";
    ASSERT_TRUE(finished(ffi.close()));
}

TEST_F(SessionTest, ElevationIsOfferedToWindowsPeersWithoutTheSecureSequence)
{
    struct Row {
        const char* platform;
        bool sas;
        bool offered;
    };
    // Both conditions are needed: Windows with the sequence enabled gets no offer, and neither
    // does Linux without it.
    const Row rows[] = {{"Windows", false, true}, {"Windows", true, false}, {"Linux", false, false}};
    for (const Row& row : rows) {
        ElevationModel model;
        PeerInfo pi;
        pi.platform = QString::fromLatin1(row.platform);
        pi.sasEnabled = row.sas;
        model.onPeerInfo(pi);
        EXPECT_EQ(model.showRequestMenu(), row.offered) << row.platform << row.sas;
    }
    auto ffi = session();
    PeerInfo windows;
    windows.platform = QStringLiteral("Windows");
    ffi->elevationModel().onPeerInfo(windows);
    // The flag travels as the text "true" or "false", not as a JSON boolean. Turning it off again
    // brings the offer back, so the platform learned earlier is kept.
    send(*ffi, event(R"({"name":"portable_service_running","running":"true"})"));
    EXPECT_FALSE(ffi->elevationModel().showRequestMenu()) << "a running portable service needs no elevation";
    send(*ffi, event(R"({"name":"portable_service_running","running":"false"})"));
    EXPECT_TRUE(ffi->elevationModel().showRequestMenu());
}

TEST_F(SessionTest, PrivacyModeIsReadBackFromTheCore)
{
    auto ffi = session();
    const QString peer = QStringLiteral("123456789");
    send(*ffi, event(R"({"name":"update_privacy_mode"})")); // no state yet: skipped
    initSharedStates(engine_, peer);
    // A non-empty start value makes the reset visible; an empty one would satisfy the wait even if
    // the event did nothing.
    PrivacyModeState::find(engine_, peer)->setValue(QStringLiteral("stale"));
    send(*ffi, event(R"({"name":"update_privacy_mode"})"));
    ASSERT_TRUE(waitUntil([&] { return PrivacyModeState::find(engine_, peer)->value().isEmpty(); }))
        << "the toggle is off";
    ASSERT_TRUE(finished(core().sessionToggleOption(ffi->sessionId(), QStringLiteral("privacy-mode"))));
    send(*ffi, event(R"({"name":"update_privacy_mode"})"));
    ASSERT_TRUE(waitUntil([&] {
        return PrivacyModeState::find(engine_, peer)->value() == QStringLiteral("privacy_mode_impl_mag");
    })) << "on without a chosen implementation";
}

TEST(StateGlobalTest, FullScreenAndMaximizedDecideTheWindowsEdges)
{
    engine::Engine engine{{}, {}};
    StateGlobal& state = engine.registry().get<StateGlobal>();
    EXPECT_EQ(state.windowId(), -1) << "until a session window's start-up names it: 0 is the main window";
    EXPECT_EQ(state.tabBarHeight(), 28);
    EXPECT_DOUBLE_EQ(state.resizeEdgeSize, 5);
    state.setFullscreen(true, false);
    EXPECT_EQ(state.tabBarHeight(), 0);
    EXPECT_FALSE(state.showTabBar.value());
    EXPECT_DOUBLE_EQ(state.resizeEdgeSize, 0);
    EXPECT_DOUBLE_EQ(state.windowBorderWidth, 0);
    // The refused call is not remembered either: after leaving full screen the edge is 5 again,
    // and only a new setMaximized(true) takes it to 0.
    state.setMaximized(true);
    EXPECT_FALSE(state.isMaximized.value()) << "ignored in full screen";
    state.setFullscreen(false, false);
    EXPECT_DOUBLE_EQ(state.resizeEdgeSize, 5);
    state.setMaximized(true);
    EXPECT_DOUBLE_EQ(state.resizeEdgeSize, 0);

    // A value is found by peer and group number. Without one the result is an empty optional,
    // which the reset restores.
    EXPECT_FALSE(state.getLastResolutionGroupValue(QStringLiteral("p"), 0).has_value());
    state.setLastResolutionGroupValue(QStringLiteral("p"), 0, QStringLiteral("custom"));
    EXPECT_EQ(state.getLastResolutionGroupValue(QStringLiteral("p"), 0), QStringLiteral("custom"));
    state.resetLastResolutionGroupValues(QStringLiteral("p"));
    EXPECT_FALSE(state.getLastResolutionGroupValue(QStringLiteral("p"), 0).has_value());
}

} // namespace
} // namespace app::session_test
