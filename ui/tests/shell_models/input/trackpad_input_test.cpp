// Trackpad pans and pinches, the fling after a quick pan (on a fake clock),
// and the touch-mode senders and peer buttons.

#include "tests/shell_models/input/input_fixture.h"

namespace app::input_test {
namespace {

using session_test::FakeTimers;

// Feeds pan and zoom gestures to a session's input model and compares what reaches the core's log:
// messages() holds the trackpad and mouse texts, session_send_pointer the touch ones. The platform
// given to ready() decides the form a pan takes, and pad() builds the expected text of the
// trackpad form. Timers are fake and run only when fired, so a test steps through a fling tick by
// tick.
QString pad(int x, int y)
{
    return QStringLiteral(R"({"type": "trackpad", "x": "%1", "y": "%2"})").arg(x).arg(y);
}

TEST_F(InputTest, SmallPansStillMoveTheDominantAxisAndTinyOnesNothing)
{
    auto ffi = ready(QStringLiteral("Mac OS"));
    InputModel& input = ffi->inputModel();
    input.onPointerPanZoomStart({});
    // The larger axis, 0.5, is raised to a whole 1 while 0.2 drops to 0. The next pan, 0.05, is
    // too small to be raised and sends nothing.
    input.onPointerPanZoomUpdate({{}, {0.5, 0.2}, 1});
    input.onPointerPanZoomUpdate({{}, {0.05, 0.02}, 1});
    EXPECT_EQ(lines(messages()), lines(QStringList{pad(1, 0)}));
}

TEST_F(InputTest, ALinuxPeerGetsItsPanInSmallStepsWithTheRemainderCarried)
{
    auto ffi = ready(QStringLiteral("Linux"));
    InputModel& input = ffi->inputModel();
    input.onPointerPanZoomStart({});
    // Sixteen pans of 1 stay below one whole step and the seventeenth completes it. That takes a
    // factor from 1/17 to just under 1/16: with 0.06, for instance, the sum is 0.96 after sixteen
    // and 1.02 after seventeen. The raise to 1 that a Mac OS peer gets must not apply here, or the
    // first pan would already send.
    for (int i = 0; i < 16; ++i) {
        input.onPointerPanZoomUpdate({{}, {1, 0}, 1});
    }
    EXPECT_TRUE(messages().isEmpty());
    input.onPointerPanZoomUpdate({{}, {1, 0}, 1});
    EXPECT_EQ(lines(messages()), lines(QStringList{pad(1, 0)}));
}

TEST_F(InputTest, APinchSendsItsScaleAndNoPan)
{
    auto ffi = ready(QStringLiteral("Mac OS"));
    InputModel& input = ffi->inputModel();
    input.onPointerPanZoomStart({});
    // The scale counts from the start of the gesture and the message carries its change in
    // thousandths: 1.05 - 1 gives 50, and the pan of 5 in the same update is dropped. The next
    // change is 0.0004, so that update's pan goes out instead. The end adds a scale of 0.
    input.onPointerPanZoomUpdate({{}, {5, 0}, 1.05});
    input.onPointerPanZoomUpdate({{}, {5, 0}, 1.0504});
    input.onPointerPanZoomEnd({});
    EXPECT_EQ(lines(messages("session_send_pointer")),
              lines(QStringList{QStringLiteral(R"({"k":"touch","v":{"t":"scale","v":50}})"),
                           QStringLiteral(R"({"k":"touch","v":{"t":"scale","v":0}})")}));
    EXPECT_EQ(lines(messages()), lines(QStringList{pad(5, 0)})) << "a change below a thousandth is a pan";
}

TEST_F(InputTest, AQuickPanFlingsSeventyFiveTicksThirtyMillisecondsApart)
{
    auto ffi = ready(QStringLiteral("Mac OS"));
    InputModel& input = ffi->inputModel();
    input.onPointerPanZoomStart({});
    input.onPointerPanZoomUpdate({{}, {10, 0}, 1});
    input.onPointerPanZoomEnd({});
    // Drops the pan's own message, so that only fling ticks are counted.
    forget();
    int ticks = 0;
    // Each tick that sends arms the next timer, so the list runs empty only when the fling is
    // over.
    while (!timers_->pending().empty()) {
        const auto next = timers_->pending().front();
        EXPECT_EQ(next->ms, InputModel::flingIntervalMs);
        FakeTimers::fire(next);
        ++ticks;
    }
    const QStringList sentPads = messages();
    EXPECT_EQ(sentPads.size(), 75);
    // The speed decays from the pan of 10 and is sent as whole numbers, which is why 9 repeats
    // before 8. The last message is still 1: the fling ends rather than send zeros.
    EXPECT_EQ(lines(sentPads.mid(0, 4)), lines(QStringList{pad(9, 0), pad(9, 0), pad(9, 0), pad(8, 0)}));
    EXPECT_EQ(sentPads.back(), pad(1, 0));
    EXPECT_EQ(ticks, 76) << "the last tick finds nothing left to send";
    EXPECT_FALSE(input.flingRunning());
}

TEST_F(InputTest, APanAtTheThresholdStartsNoFling)
{
    auto ffi = ready(QStringLiteral("Mac OS"));
    InputModel& input = ffi->inputModel();
    input.onPointerPanZoomStart({});
    // A pan of 2 is not enough, while the pan of 10 in the other tests is; with no fling there is
    // no timer either.
    input.onPointerPanZoomUpdate({{}, {2, 0}, 1});
    input.onPointerPanZoomEnd({});
    EXPECT_TRUE(timers_->pending().empty());
    EXPECT_FALSE(input.flingRunning());
}

TEST_F(InputTest, WaitingForTheLastFlingStopsItAtOnceWithoutWaiting)
{
    auto ffi = ready(QStringLiteral("Mac OS"));
    InputModel& input = ffi->inputModel();
    input.onPointerPanZoomStart({});
    input.onPointerPanZoomUpdate({{}, {10, 0}, 1});
    input.onPointerPanZoomEnd({});
    // One tick runs first, so that the wait meets a fling under way with its next timer armed.
    FakeTimers::fire(timers_->pending().front());
    ASSERT_TRUE(input.flingRunning());
    input.waitLastFlingDone();
    EXPECT_FALSE(input.flingRunning());
    EXPECT_TRUE(timers_->pending().empty()) << "the next tick is cancelled";
    // A hover asks the fling to stop as well: a new gesture's fling runs on.
    input.onPointerPanZoomStart({});
    input.onPointerPanZoomUpdate({{}, {10, 0}, 1});
    input.onPointerPanZoomEnd({});
    // Unlike waitLastFlingDone(), a hover leaves the timer pending; the tick itself finds the
    // request and ends the fling.
    input.onPointHoverImage(mouse(at(1, 1)));
    // Clears the pan and the hover's move, so that the empty log below speaks for the tick alone.
    forget();
    FakeTimers::fire(timers_->pending().front());
    EXPECT_TRUE(messages().isEmpty()) << "the tick after a hover sends nothing";
    EXPECT_FALSE(input.flingRunning());
}

TEST_F(InputTest, TrackpadSpeedScalesPansAndOutOfRangeSpeedsReadAsDefault)
{
    auto ffi = ready(QStringLiteral("Mac OS"));
    InputModel& input = ffi->inputModel();
    input.setTrackpadSpeed(5);
    EXPECT_EQ(input.trackpadSpeed(), 100);
    // The speed is a percentage: 5 fell back to the default of 100, but 1000 is accepted and
    // multiplies by ten, so 0.5 and 0.3 become 5 and 3.
    input.setTrackpadSpeed(1000);
    input.onPointerPanZoomStart({});
    input.onPointerPanZoomUpdate({{}, {0.5, 0.3}, 1});
    EXPECT_EQ(lines(messages()), lines(QStringList{pad(5, 3)}));
}

TEST_F(InputTest, ViewOnlyDropsTrackpadUpdatesButTheEndStillSendsScaleZero)
{
    auto ffi = ready(QStringLiteral("Mac OS"));
    ffi->ffiModel().setViewOnly(ffi->id(), true);
    InputModel& input = ffi->inputModel();
    input.onPointerPanZoomStart({});
    input.onPointerPanZoomUpdate({{}, {5, 0}, 1});
    // The closing scale of 0 does not depend on an update having been sent.
    input.onPointerPanZoomEnd({});
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(lines(messages("session_send_pointer")), lines(QStringList{QStringLiteral(R"({"k":"touch","v":{"t":"scale","v":0}})")}));
}

TEST_F(InputTest, AnAndroidPeerGetsTouchPansInRemoteCoordinates)
{
    auto ffi = ready(QStringLiteral("Android"));
    InputModel& input = ffi->inputModel();
    input.onPointerPanZoomStart({at(10, 20), {}, 1});
    // Start and end carry the pointer's remote position, the update carries the distance moved.
    // Fractions are cut toward zero, so -2.2 becomes -2, not -3. No scale of 0 follows the end,
    // unlike for a Mac OS peer.
    input.onPointerPanZoomUpdate({at(10, 20), {3.7, -2.2}, 1});
    input.onPointerPanZoomEnd({at(12, 20), {}, 1});
    EXPECT_EQ(lines(messages("session_send_pointer")),
              lines(QStringList{QStringLiteral(R"({"k":"touch","v":{"t":"pan_start","v":{"x":10,"y":20}}})"),
                           QStringLiteral(R"({"k":"touch","v":{"t":"pan_update","v":{"x":3,"y":-2}}})"),
                           QStringLiteral(R"({"k":"touch","v":{"t":"pan_end","v":{"x":12,"y":20}}})")}));
}

TEST_F(InputTest, TouchSendersAndPeerButtons)
{
    auto ffi = ready(QStringLiteral("Android"));
    InputModel& input = ffi->inputModel();
    ASSERT_TRUE(session_test::finished(input.tap(MouseButtons::left)));
    // Cut toward zero as well, and the negative y is kept, where handleMouse() raises it to 0.
    input.moveMouse(12.9, -3.2);
    input.scroll(-1);
    input.onMobileApps();
    input.onMobilePower();
    // Timers fire only on request, so any step the buttons put off has to run before the logs are
    // read.
    for (const auto& pending : timers_->pending()) {
        FakeTimers::fire(pending);
    }
    EXPECT_EQ(lines(messages()), lines(QStringList{QStringLiteral(R"({"type":"down","buttons":"left"})"),
                                       QStringLiteral(R"({"type":"up","buttons":"left"})"),
                                       QStringLiteral(R"({"x":"12","y":"-3"})"),
                                       QStringLiteral(R"({"id":"","type":"wheel","y":"-1"})"),
                                       QStringLiteral(R"({"type":"down","buttons":"wheel"})"),
                                       QStringLiteral(R"({"type":"up","buttons":"wheel"})")}));
    // Power goes out as a key, not a mouse button, so it is looked up in the key call's log. Each
    // call is flattened to name, code and 1 for down or 0 for up.
    QStringList keys;
    for (const auto& c : sent("session_handle_gui_key_event")) {
        const QJsonObject a = session_test::argsOf(c);
        keys << QStringLiteral("%1 %2 %3")
                    .arg(a.value(QStringLiteral("character")).toString())
                    .arg(a.value(QStringLiteral("usbHid")).toInt())
                    .arg(int(a.value(QStringLiteral("downOrUp")).toBool()));
    }
    EXPECT_EQ(lines(keys), lines(QStringList{QStringLiteral("gui_key 102 1"), QStringLiteral("gui_key 102 0")}));
}

TEST_F(InputTest, BackIsTheRightButtonForPeersBefore138)
{
    struct Row {
        const char* version;
        const char* button;
    };
    // 1.4.0 guards against comparing the last part alone, where 0 would count as older than 8.
    for (const Row& row : {Row{"1.3.7", "right"}, Row{"1.3.8", "back"}, Row{"1.4.0", "back"}}) {
        auto ffi = ready(QStringLiteral("Android"));
        ffi->ffiModel().pi().version = QLatin1String(row.version);
        ffi->inputModel().onMobileBack();
        // Waits for both press and release; only the press is then checked for its button.
        ASSERT_TRUE(waitUntil([&] { return messages().size() == 2; })) << row.version;
        EXPECT_EQ(lines({messages().front()}), lines({QStringLiteral(R"({"type":"down","buttons":"%1"})").arg(QLatin1String(row.button))}))
            << row.version;
    }
}

} // namespace
} // namespace app::input_test
