// The multi-window plugin's calling side: window events reach the listeners,
// calls reach the one handler, window operations and queries have their
// shapes, and the window list survives a failing plugin.

#include "services/windows/desktop_multi_window.h"

#include "window_fleet.h"

#include "engine/channel_names.h"
#include "engine/method_channel.h"
#include "test_support/method_call.h"
#include "services/windows/multi_window_listener.h"
#include "services/windows/plugin_call.h"
#include "services/windows/window_controller.h"

namespace app::test {
namespace {

using test_support::waitUntil;

// Records every callback; may remove a listener, itself included, when it
// hears an event.
class Recorder : public MultiWindowListener {
public:
    // Recorders share one log by reference, so the order of its entries shows the order in which
    // listeners were called.
    Recorder(const char* name, std::vector<QString>& log) : name_(QString::fromLatin1(name)), log_(log) {}
    void onWindowEvent(const QString& eventName) override
    {
        // Logged before any removal, so a recorder that removes itself still leaves a trace of the
        // event that made it do so.
        log_.push_back(name_ + QStringLiteral(" event ") + eventName);
        // The removal happens while the event is still being handed round, which is the situation
        // the tests are after. windows must be set before removeOnEvent is.
        if (removeOnEvent) {
            windows->removeListener(removeOnEvent);
        }
    }
    void onWindowClose() override { log_.push_back(name_ + QStringLiteral(" close")); }
    void onWindowFocus() override { log_.push_back(name_ + QStringLiteral(" focus")); }
    void onWindowEnterFullScreen() override { log_.push_back(name_ + QStringLiteral(" enter-full-screen")); }

    DesktopMultiWindow* windows = nullptr;
    // Not owned. It may point to this recorder, and null means that nothing is removed.
    MultiWindowListener* removeOnEvent = nullptr;

private:
    QString name_;
    std::vector<QString>& log_;
};

// The window event as the plugin's native side sends it.
void sendEvent(engine::Engine& engine, const QString& name)
{
    // The event name sits one level down, in a map under "arguments", beside the sending window's
    // id. The call waits for its reply, so callers can read the log straight afterwards.
    test_support::callAndWait(engine.platformMessenger(), engine::channels::windowfleetInterWindow(),
                              QStringLiteral("onEvent"),
                              QVariantMap{{QStringLiteral("fromWindowId"), 3},
                                          {QStringLiteral("arguments"), QVariantMap{{QStringLiteral("eventName"), name}}}});
}

// Order matters throughout: listeners are added as a, b, c, and removals made in one part stay in
// force for the next.
TEST(WindowEvents, AListenerRemovedByAnEarlierOneIsSkippedAndTheRestStillHear)
{
    engine::Engine engine{{}, {}};
    auto& windows = engine.registry().get<DesktopMultiWindow>();
    std::vector<QString> log;
    Recorder a("a", log), b("b", log), c("c", log);
    for (Recorder* r : {&a, &b, &c}) {
        r->windows = &windows;
        windows.addListener(r);
    }
    a.removeOnEvent = &b;
    sendEvent(engine, QStringLiteral("close"));
    // On "close", a hears the general callback and removes b, then hears its own close callback. b
    // was registered when the event began but must hear nothing, and c must still get both calls.
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("a event close"), QStringLiteral("a close"),
                                         QStringLiteral("c event close"), QStringLiteral("c close")}))
        << "the body's listener after the removed one must still see close";

    log.clear();
    // b is still removed from the first part, so from here on the expected entries come from a and
    // c.
    a.removeOnEvent = nullptr;
    sendEvent(engine, QStringLiteral("docked"));
    sendEvent(engine, QStringLiteral("enter-full-screen"));
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("a event docked"), QStringLiteral("c event docked"),
                                         QStringLiteral("a event enter-full-screen"), QStringLiteral("a enter-full-screen"),
                                         QStringLiteral("c event enter-full-screen"), QStringLiteral("c enter-full-screen")}))
        << "a name without a callback reaches only the general one";

    // A listener that removes itself hears no more of the event.
    log.clear();
    // The removal falls between c's two callbacks: the general one is logged, then "c focus" must
    // not follow. a, which stays registered, hears both.
    c.removeOnEvent = &c;
    sendEvent(engine, QStringLiteral("focus"));
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("a event focus"), QStringLiteral("a focus"),
                                         QStringLiteral("c event focus")}));
}

TEST(WindowCalls, TheHandlerAnswersWithItsFutureAndWithoutOneEveryCallIsNull)
{
    engine::Engine engine{{}, {}};
    auto& windows = engine.registry().get<DesktopMultiWindow>();
    // Wraps the payload as another window's call would arrive: the sender's id 4 beside the
    // arguments, which the handler receives as separate parameters.
    auto call = [&](const QString& method, const QVariant& arguments) {
        return test_support::callAndWait(
            engine.platformMessenger(), engine::channels::windowfleetInterWindow(), method,
            QVariantMap{{QStringLiteral("fromWindowId"), 4}, {QStringLiteral("arguments"), arguments}});
    };
    // No handler is set yet. The caller must get a successful reply holding an invalid, that is
    // null, value and not an error.
    auto unhandled = call(QStringLiteral("active_session"), QStringLiteral("p1"));
    ASSERT_TRUE(unhandled);
    EXPECT_EQ(unhandled->kind, engine::MethodReply::Kind::Success);
    EXPECT_FALSE(unhandled->value.isValid());

    // Started but left open, so the "slow" call stays unanswered until this test finishes it.
    QPromise<QVariant> later;
    later.start();
    std::vector<QString> heard;
    // Three ways to answer: a future still open, an exception thrown before any future exists, and
    // a ready value.
    windows.setMethodHandler([&](const QString& method, const QVariant& arguments, qint64 from) -> QFuture<QVariant> {
        heard.push_back(method + QLatin1Char(' ') + arguments.toString() + QLatin1Char(' ') + QString::number(from));
        if (method == QLatin1String("slow")) {
            return later.future();
        }
        if (method == QLatin1String("broken")) {
            throw std::runtime_error("cannot");
        }
        return QtFuture::makeReadyFuture(QVariant(true));
    });
    EXPECT_EQ(call(QStringLiteral("active_session"), QStringLiteral("p1"))->value, QVariant(true));
    EXPECT_EQ(heard.back(), QStringLiteral("active_session p1 4"));
    // The exception thrown by the handler has to become an error reply to the caller.
    EXPECT_EQ(call(QStringLiteral("broken"), {})->kind, engine::MethodReply::Kind::Error);

    std::optional<engine::MethodReply> slow;
    // Sent without waiting: callAndWait would wait for a reply that comes only after this test
    // finishes the promise further down.
    engine::MethodChannel(engine.platformMessenger(), engine::channels::windowfleetInterWindow())
        .invokeMethod(QStringLiteral("slow"), QVariantMap{{QStringLiteral("fromWindowId"), 4}},
                      [&](const engine::MethodReply& r) { slow = r; });
    // The third entry, after "active_session" and "broken", proves that the handler has been
    // entered. Without this wait, the check for no answer could pass merely because the call had
    // not arrived.
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 3; }));
    EXPECT_FALSE(slow) << "answered when the handler's future is";
    later.addResult(QStringLiteral("done"));
    later.finish();
    ASSERT_TRUE(waitUntil([&] { return slow.has_value(); }));
    EXPECT_EQ(slow->value, QVariant(QStringLiteral("done")));
}

// A stand-in for the plugin's window channel: records what it is sent and
// answers from a table.
class FakeWindowChannel : public ::testing::Test {
protected:
    // The channel object is a temporary; the handler registered through it keeps answering for the
    // rest of the test.
    void SetUp() override
    {
        engine::MethodChannel(engine.platformMessenger(), engine::channels::windowfleetWindow())
            .setMethodCallHandler([this](const engine::MethodCall& call, const engine::MethodResult& result) {
                // Recorded before the answer is chosen, so calls that are made to fail appear in
                // the list as well.
                sent.push_back({call.method, call.arguments});
                const auto it = answers.find(call.method);
                // A method absent from the table succeeds with null, the text "fail" gives an
                // error, and anything else is returned as it stands. The table is read at call
                // time, so a test can change an answer between calls.
                if (it == answers.end()) {
                    result.success();
                } else if (it->second.toString() == QLatin1String("fail")) {
                    result.error(QStringLiteral("broken"), QStringLiteral("the plugin failed"));
                } else {
                    result.success(it->second);
                }
            });
    }
    // For calls expected to succeed: result() rethrows an exception held by the future, so the
    // failure tests wait on the future themselves.
    template <class T> T resultOf(QFuture<T> f)
    {
        EXPECT_TRUE(waitFor(f));
        return f.result();
    }

    engine::Engine engine{{}, {}};
    std::vector<std::pair<QString, QVariant>> sent;
    std::map<QString, QVariant> answers;
};

TEST_F(FakeWindowChannel, WindowOperationsSendTheirShapes)
{
    WindowController w = WindowController::fromWindowId(engine, 7);
    EXPECT_TRUE(sent.empty()) << "a handle for an existing window sends nothing";
    // The plugin reports the corner as x and y, while setFrame sends it as left and top, as the
    // expected list below shows.
    answers[QStringLiteral("getFrame")] = QVariantMap{{QStringLiteral("x"), 10.0},
                                                      {QStringLiteral("y"), 20.0},
                                                      {QStringLiteral("width"), 800.0},
                                                      {QStringLiteral("height"), 600.0}};
    const QRectF frame = resultOf(w.getFrame());
    EXPECT_EQ(frame.topLeft(), QPointF(10, 20));
    // QRectF adds the size to the corner with no pixel taken off: 10 + 800 is 810 and 20 + 600 is
    // 620.
    EXPECT_EQ(frame.bottomRight(), QPointF(810, 620));
    // Each operation is waited for before the next starts, which fixes the order of the recorded
    // calls.
    ASSERT_TRUE(waitFor(w.setFrame(frame)));
    ASSERT_TRUE(waitFor(w.setMovable()));
    ASSERT_TRUE(waitFor(w.setPreventClose(true)));
    ASSERT_TRUE(waitFor(w.setFullscreen(false)));
    ASSERT_TRUE(waitFor(w.setTitle(QStringLiteral("t"))));
    ASSERT_TRUE(waitFor(w.center()));
    // Adds window id 7 to the arguments, the form that the calls with a map share.
    const auto id = [](const QVariantMap& m) {
        QVariantMap out = m;
        out.insert(QStringLiteral("windowId"), qint64(7));
        return QVariant(out);
    };
    // Two shapes to keep: center sends the bare id and no map, and setMovable called without an
    // argument sends false.
    const std::vector<std::pair<QString, QVariant>> expected = {
        {QStringLiteral("getFrame"), id({})},
        {QStringLiteral("setFrame"), id({{QStringLiteral("left"), 10.0},
                                         {QStringLiteral("top"), 20.0},
                                         {QStringLiteral("width"), 800.0},
                                         {QStringLiteral("height"), 600.0}})},
        {QStringLiteral("setMovable"), id({{QStringLiteral("isMovable"), false}})},
        {QStringLiteral("setPreventClose"), id({{QStringLiteral("setPreventClose"), true}})},
        {QStringLiteral("setFullscreen"), id({{QStringLiteral("fullscreen"), false}})},
        {QStringLiteral("setTitle"), id({{QStringLiteral("title"), QStringLiteral("t")}})},
        {QStringLiteral("center"), QVariant(qint64(7))},
    };
    // The whole record is compared, so an extra, missing or reordered call fails too.
    EXPECT_EQ(sent, expected);
}

TEST_F(FakeWindowChannel, QueriesReadNullAsFalseAndFailuresReachTheCaller)
{
    WindowController w = WindowController::fromWindowId(engine, 2);
    // The table is still empty here, so the plugin's reply is null.
    EXPECT_FALSE(resultOf(w.isMaximized())) << "null";
    answers[QStringLiteral("isHidden")] = true;
    EXPECT_TRUE(resultOf(w.isHidden()));
    // isHidden sends the bare id, whereas isFullScreen below wraps it in a map; the two must not
    // be made alike.
    EXPECT_EQ(sent.back().second, QVariant(qint64(2)));
    answers[QStringLiteral("isFullScreen")] = true;
    EXPECT_TRUE(resultOf(w.isFullScreen()));
    EXPECT_EQ(sent.back().second, QVariant(QVariantMap{{QStringLiteral("windowId"), qint64(2)}}));

    answers[QStringLiteral("getFrame")] = QStringLiteral("fail");
    QFuture<QRectF> frame = w.getFrame();
    // A failed future is finished too, so this wait succeeds; the exception comes out when
    // waitForFinished() is called below.
    ASSERT_TRUE(waitFor(frame));
    EXPECT_THROW(frame.waitForFinished(), PluginCallError);
}

TEST_F(FakeWindowChannel, WindowIdsDropZeroAndAFailureIsAnEmptyListThatIsLogged)
{
    auto& windows = engine.registry().get<DesktopMultiWindow>();
    // A null answer and a failure both give an empty list, and the log line is what tells them
    // apart. In the first row, 0 is dropped from 0, 2, 5.
    const struct {
        const char* what;
        QVariant answer;
        QList<qint64> ids;
        bool logged;
    } rows[] = {
        {"ids", QVariantList{qint64(0), qint64(2), qint64(5)}, {2, 5}, false},
        {"null", QVariant(), {}, false},
        {"failure", QStringLiteral("fail"), {}, true},
    };
    for (const auto& row : rows) {
        // Made afresh for each row, so that a line printed in one row does not count for the next.
        Prints prints;
        answers[QStringLiteral("getAllSubWindowIds")] = row.answer;
        // Here even the failure row must yield a result, since resultOf() would throw if the error
        // reached the future.
        EXPECT_EQ(resultOf(windows.getAllSubWindowIds()), row.ids) << row.what;
        EXPECT_EQ(prints.contains(QStringLiteral("Unreachable, plugin exception, func getAllSubWindowIds(), ")),
                  row.logged)
            << row.what;
    }

    // An invalid value in the table is answered as a success with null. Creating a window cannot
    // do without an id, so this must fail, unlike the null list above.
    answers[QStringLiteral("createWindow")] = QVariant();
    QFuture<WindowController> created = windows.createWindow(QStringLiteral("{}"));
    ASSERT_TRUE(waitFor(created));
    EXPECT_THROW(created.waitForFinished(), PluginCallError) << "a reply without an id";
    answers[QStringLiteral("createWindow")] = qint64(6);
    EXPECT_EQ(resultOf(windows.createWindow(QStringLiteral("{}"))).windowId(), 6);
}

} // namespace
} // namespace app::test
