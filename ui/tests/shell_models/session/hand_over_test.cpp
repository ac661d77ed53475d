// A session that moves to this window, or one display of it opened here:
// the state asked from the window it comes from, and what is made of it.

#include "session_fixture.h"

#include "models/session/session_notifiers.h"
#include "tests/quiet_windows.h"

namespace app::session_test {
namespace {

using test_support::waitUntil;

// Answers "get_cached_session_data" as the source window's tab page does.
class SourceWindow : public test::QuietWindows {
public:
    // Keeps the request for the test to inspect and replies at once with the prepared text,
    // whatever method was called.
    QFuture<QVariant> callWindow(qint64 windowId, const QString& method, const QVariant& arguments) override
    {
        asked.push_back({windowId, method, arguments.toString()});
        return QtFuture::makeReadyFuture(QVariant(answer));
    }

    struct Call {
        qint64 windowId;
        QString method;
        QString arguments;
    };
    std::vector<Call> asked;
    QString answer;
};

// The state a source window would hand over. Displays and features are JSON text inside the JSON,
// hence the escaped quotes. Keyboard is denied on purpose: a session that took nothing over has it
// allowed, so the value shows whether the state arrived.
CachedPeerData handOver()
{
    CachedPeerData data;
    data.peerInfo = CachedPeerData::Json::parse(
        R"({"name":"peer_info","version":"1.2.0","username":"u","hostname":"h","platform":"Linux",)"
        R"("current_display":"0","displays":"[{\"x\":0,\"y\":0,\"width\":640,\"height\":360}]",)"
        R"("features":"{\"privacy_mode\":false}"})");
    data.addCursorData(CachedPeerData::Json::parse(R"({"name":"cursor_data","id":"1","width":"16"})"));
    // Names the cursor added just above, so the receiving session can make it current from the
    // handed-over data.
    data.lastCursorId = CachedPeerData::Json::parse(R"({"name":"cursor_id","id":"1"})");
    data.permissions = {{QStringLiteral("keyboard"), false}};
    data.secure = true;
    data.direct = true;
    return data;
}

class HandOverTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        answers(R"({"peer": {"asks": [], "first_frame_ms": 60000}})");
        engine_.registry().get<ConnectRequests>().setMultiWindow(&source_);
    }
    void TearDown() override
    {
        // The registry holds a plain pointer to source_, which dies with the fixture, so it is
        // taken back before the rest is torn down.
        engine_.registry().get<ConnectRequests>().setMultiWindow(nullptr);
        SessionTest::TearDown();
    }
    SourceWindow source_;
};

TEST_F(HandOverTest, AMovedTabAsksOnceClosingTheSourceAndTakesOverTheState)
{
    // The core session here was never started, so the moved tab's stream is
    // its first and the peer's greeting comes too: it must not contradict the
    // state handed over, which it would race with.
    answers(R"({"peer": {"permissions": {"keyboard": false}}})");
    auto original = session();
    source_.answer = handOver().toString();
    // The moved tab reuses the original's session id, unlike an opened display, which gets an id
    // of its own.
    FFI moved(original->sessionId(), nullptr, &engine_);
    SessionStart start;
    start.id = QStringLiteral("123456789");
    start.tabWindowId = 2;
    // Counted beforehand because setting up the original may have registered a session already;
    // what matters is that start() adds none.
    const size_t added = calls("session_add_sync").size();
    moved.start(start);
    EXPECT_EQ(calls("session_add_sync").size(), added) << "a moved tab registers nothing";

    // The question to the source window is asynchronous, so the state is checked once this call
    // shows that the hand-over has been worked through.
    ASSERT_TRUE(waitUntil([] { return !calls("session_request_new_display_init_msgs").empty(); }));
    ASSERT_EQ(source_.asked.size(), 1u);
    EXPECT_EQ(source_.asked[0].windowId, 2);
    EXPECT_EQ(source_.asked[0].method, QStringLiteral("get_cached_session_data"));
    // No display was named in the start, so the whole tab moves and the source is told to close
    // its own.
    EXPECT_EQ(source_.asked[0].arguments, QStringLiteral(R"({"close":true,"id":"123456789"})"));
    FfiModel& model = moved.ffiModel();
    EXPECT_FALSE(model.keyboard()) << "the permissions come along";
    EXPECT_TRUE(model.cachedPeerData().secure);
    EXPECT_EQ(model.pi().displays.size(), 1);
    EXPECT_EQ(moved.cursorModel().currentCursorId(), QVariant(QStringLiteral("1")));
    // One cursor, as in the state handed over: taking it in must not store it twice.
    EXPECT_EQ(model.cachedPeerData().cursorDataList.size(), 1u);
    EXPECT_FALSE(calls("session_refresh").empty());
    EXPECT_TRUE(dialogs_->names().contains(QStringLiteral("showWaitingForImage")));

    // Later items ask no more.
    ASSERT_TRUE(waitUntil([&] { return !model.cachedPeerData().peerInfo.empty(); }));
    // Gives queued work a chance to run, so that a second question would be counted here.
    QCoreApplication::processEvents();
    EXPECT_EQ(source_.asked.size(), 1u);
    ASSERT_TRUE(finished(moved.close(false)));
}

TEST_F(HandOverTest, AnOpenedDisplayIsAttachedAndLeavesTheSourceTabOpen)
{
    auto original = session();
    source_.answer = handOver().toString();
    FFI display(QUuid::createUuid(), nullptr, &engine_);
    SessionStart start;
    start.id = QStringLiteral("123456789");
    // Window 0 counts as a source like any other id: the question is still asked.
    start.tabWindowId = 0;
    start.display = 0;
    start.displays = QList<qint32>{0};
    display.start(start);
    ASSERT_TRUE(waitUntil([&] { return !source_.asked.empty(); }));
    // With a display named, the source keeps its tab, so close is false.
    EXPECT_EQ(source_.asked[0].arguments, QStringLiteral(R"({"close":false,"id":"123456789"})"));
    // The new id is attached to the existing session and then started with its list of displays,
    // once each.
    EXPECT_EQ(calls("session_add_existed_sync").size(), 1u);
    EXPECT_EQ(calls("session_start_with_displays").size(), 1u);
    ASSERT_TRUE(finished(display.close()));
}

TEST_F(HandOverTest, AStateThatDoesNotReadLeavesTheSessionAsItIs)
{
    auto original = session();
    // Two answers that cannot be used: no text, and an object whose peerInfo is empty.
    for (const QString& answer : {QString(), QStringLiteral("{\"peerInfo\":{}}")}) {
        source_.answer = answer;
        source_.asked.clear();
        // A new log for each pass, made before start(), so the message found below comes from this
        // answer and not from the one before.
        UiLog log;
        FFI moved(original->sessionId(), nullptr, &engine_);
        SessionStart start;
        start.id = QStringLiteral("123456789");
        start.tabWindowId = 2;
        moved.start(start);
        ASSERT_TRUE(waitUntil([&] {
            return log.contains(QStringLiteral("Unreachable, the cached data"));
        })) << answer.toStdString();
        // Keyboard is still allowed, so nothing of the unusable answer was applied.
        EXPECT_TRUE(moved.ffiModel().keyboard());
        // Closed within the pass, because the next one starts another tab on the same session id.
        ASSERT_TRUE(finished(moved.close(false)));
    }
}

} // namespace
} // namespace app::session_test
