// Pointer input of a session: hover, buttons, wheel, edges and the peer's
// hold on the pointer, from the input model to the core's call log.

#include "models/session/cursor_model.h"
#include "tests/shell_models/input/input_fixture.h"

namespace app::input_test {
namespace {

TEST_F(InputTest, HoverSendsTheRemotePointAndButtonsSendTheirTransitions)
{
    auto ffi = ready();
    InputModel& input = ffi->inputModel();
    input.onPointHoverImage(mouse(at(100, 50)));
    input.onPointDownImage(mouse(at(100, 50), 1));
    input.onPointUpImage(mouse(at(100, 50), 0));
    // Right pressed while left is held, then left released: moves with new buttons.
    input.onPointDownImage(mouse(at(100, 50), 1));
    input.onPointMoveImage(mouse(at(100, 50), 3));
    input.onPointMoveImage(mouse(at(100, 50), 2));
    input.onPointUpImage(mouse(at(100, 50), 0));
    EXPECT_EQ(lines(messages()), lines(QStringList{move(100, 50), button("left", "down"), button("left", "up"),
                                       button("left", "down"), button("right", "down"), button("left", "up"),
                                       button("right", "up")}));
}

TEST_F(InputTest, TheFirstPressAfterEnteringMovesThePointerThereFirst)
{
    auto ffi = ready();
    InputModel& input = ffi->inputModel();
    input.onPointHoverImage(mouse(at(5, 5)));
    input.enterOrLeave(true);
    forget();
    input.onPointDownImage(mouse(at(30, 40), 1));
    EXPECT_EQ(lines(messages()), lines(QStringList{move(30, 40), button("left", "down")}));
}

TEST_F(InputTest, ButtonBitsOtherThanOneButtonAreSentWithoutAName)
{
    struct Row {
        int bits;
        const char* name;
    };
    for (const Row& row : {Row{1, "left"}, Row{2, "right"}, Row{4, "wheel"}, Row{8, "back"}, Row{16, "forward"},
                           Row{3, ""}, Row{0, ""}}) {
        EXPECT_EQ(buttonName(row.bits), QLatin1String(row.name)) << row.bits;
    }
}

// Remote points near the displays' right edge, by the peer's platform.
TEST_F(InputTest, PointsNearTheEdgeSnapOntoItAndFartherOnesAreDropped)
{
    struct Row {
        const char* platform;
        int x;
        const char* sent; // nullptr: nothing
    };
    const Row rows[] = {{"Linux", 639, "639"},   {"Linux", 642, "639"},   {"Linux", 644, "639"},
                        {"Linux", 645, nullptr}, {"Linux", 646, nullptr}, {"Windows", 642, "640"},
                        {"Windows", 645, "640"}, {"Windows", 646, nullptr}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.platform) + " " + std::to_string(row.x));
        const DisplayRect rect{0, 0, 640, 360};
        const auto p = InputModel::getPointInRemoteRect(QLatin1String(row.platform), true, QString(), rect, 0, row.x, 10);
        ASSERT_EQ(p.has_value(), row.sent != nullptr);
        if (p) {
            EXPECT_EQ(QString::number(int(p->x())), QLatin1String(row.sent));
        }
    }
    // From -5 up to the left edge a point is sent as 0.
    const auto left = InputModel::getPointInRemoteRect(QStringLiteral("Linux"), true, QString(), {0, 0, 640, 360}, 0, -5, 10);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->x(), 0);
    // A left release outside still goes, so a drag that ends outside lets go.
    EXPECT_TRUE(InputModel::getPointInRemoteRect(QStringLiteral("Linux"), true, QStringLiteral("up"), {0, 0, 640, 360},
                                                 1, 900, 10));
    EXPECT_FALSE(InputModel::getPointInRemoteRect(QStringLiteral("Linux"), true, QStringLiteral("up"),
                                                  {0, 0, 640, 360}, 2, 900, 10));
    EXPECT_TRUE(InputModel::getPointInRemoteRect(QStringLiteral("Linux"), false, QString(), {0, 0, 640, 360}, 0, 900, 10))
        << "touch points are never dropped";
}

TEST_F(InputTest, TheSamePointsThroughTheSessionAreSentAsTheEdgeOrNotAtAll)
{
    for (const char* platform : {"Linux", "Windows"}) {
        SCOPED_TRACE(platform);
        auto ffi = ready(QLatin1String(platform));
        // The view wider than the picture: the picture is centred at x 0 still
        // because the area is the picture's width; points past it lie outside.
        for (int x : {642, 645, 646}) {
            ffi->inputModel().onPointHoverImage(mouse(at(x, 10)));
        }
        const bool windows = QLatin1String(platform) == QLatin1String("Windows");
        EXPECT_EQ(lines(messages()), windows ? lines({move(640, 10), move(640, 10)}) : lines({move(639, 10)}));
    }
}

TEST_F(InputTest, ANegativeYIsSentAsZeroAndNegativeXIsLeftAlone)
{
    auto ffi = ready();
    // Window y -40 is far above the view; it is raised to 0 first, which is
    // still above the view (29) and so 29 pixels off: nothing is sent.
    ffi->inputModel().handleMouse(0, QStringLiteral("mousemove"), QPointF(at(10, 0).x(), -40));
    EXPECT_TRUE(messages().isEmpty());
    ffi->inputModel().handleMouse(0, QStringLiteral("mousemove"), QPointF(-3, at(0, 10).y()));
    EXPECT_EQ(lines(messages()), lines(QStringList{move(0, 10)})) << "x -4 snaps to the edge";
}

TEST_F(InputTest, HeldModifiersEndEveryMouseMessage)
{
    auto ffi = ready();
    InputModel& input = ffi->inputModel();
    input.shift = true;
    input.ctrl = true;
    input.onPointHoverImage(mouse(at(1, 2)));
    EXPECT_EQ(lines(messages()), lines(QStringList{move(1, 2, R"(,"ctrl":"true","shift":"true")")}));
}

TEST_F(InputTest, AWheelNotchSendsOneStepAgainstItsDirectionAndNothingWhenViewOnly)
{
    auto ffi = ready();
    InputModel& input = ffi->inputModel();
    input.onPointerSignalImage(QPointF(0, 120)); // toward the user
    input.onPointerSignalImage(QPointF(0, -120));
    input.onPointerSignalImage(QPointF(0.5, 0)); // less than a unit
    EXPECT_EQ(lines(messages()), lines(QStringList{QStringLiteral(R"({"type": "wheel", "x": "0", "y": "-1"})"),
                                       QStringLiteral(R"({"type": "wheel", "x": "0", "y": "1"})"),
                                       QStringLiteral(R"({"type": "wheel", "x": "0", "y": "0"})")}));
    forget();
    ffi->ffiModel().setViewOnly(ffi->id(), true);
    ffi->ffiModel().setShowMyCursor(true);
    input.onPointerSignalImage(QPointF(0, 120));
    input.onPointHoverImage(mouse(at(3, 4)));
    EXPECT_EQ(lines(messages()), lines(QStringList{move(3, 4)})) << "view-only with my cursor: pointer yes, wheel no";
}

TEST_F(InputTest, AfterThePeerMovesItsCursorLocalMovesWaitASecondThenTwelvePixels)
{
    auto ffi = ready();
    int64_t now = 0;
    CursorModel& cursor = ffi->cursorModel();
    cursor.setClock([&now] { return now; });
    const auto peerMoves = [&] {
        cursor.updateCursorPosition(event(R"({"x":"100","y":"50"})"), QStringLiteral("123456789"));
    };
    peerMoves(); // the first one starts the session's two quiet seconds
    now = 2500;
    peerMoves();
    InputModel& input = ffi->inputModel();
    now = 2600;
    input.onPointHoverImage(mouse(at(10, 10)));
    now = 3600;
    input.onPointHoverImage(mouse(at(22, 22))); // 12 pixels from the last seen
    input.onPointHoverImage(mouse(at(35, 22))); // 13 on one axis
    input.onPointHoverImage(mouse(at(36, 22)));
    EXPECT_EQ(lines(messages()), lines(QStringList{move(35, 22), move(36, 22)}));
    EXPECT_TRUE(cursor.gotMouseControl());
}

TEST_F(InputTest, PeerMovesInTheFirstTwoSecondsNeverTakeThePointer)
{
    auto ffi = ready();
    int64_t now = 0;
    ffi->cursorModel().setClock([&now] { return now; });
    for (int64_t t : {0, 500, 1999}) {
        now = t;
        ffi->cursorModel().updateCursorPosition(event(R"({"x":"1","y":"2"})"), QStringLiteral("123456789"));
    }
    EXPECT_TRUE(ffi->cursorModel().gotMouseControl());
    EXPECT_FALSE(ffi->cursorModel().isPeerControlProtected());
    ffi->inputModel().onPointHoverImage(mouse(at(7, 8)));
    EXPECT_EQ(lines(messages()), lines(QStringList{move(7, 8)}));
}

TEST_F(InputTest, APanOfAShrunkPictureKeepsTheLastColumnReachable)
{
    auto ffi = ready(QStringLiteral("Linux"), 1920, 1080);
    // A 960 x 540 view of the 1920 x 1080 display: "adaptive" halves it.
    ffi->canvasModel().setWindowGeometry(QSizeF(962, 570), 1);
    core().sessionSetViewStyle(ffi->sessionId(), QStringLiteral("adaptive"));
    ASSERT_TRUE(session_test::finished(ffi->canvasModel().updateViewStyle(false)));
    ASSERT_DOUBLE_EQ(ffi->canvasModel().scale(), 0.5);
    forget();
    ffi->inputModel().onPointHoverImage(mouse(at(959, 100)));
    ffi->inputModel().onPointHoverImage(mouse(at(100, 100)));
    EXPECT_EQ(lines(messages()), lines(QStringList{move(1919, 200), move(200, 200)}));
}

TEST_F(InputTest, AMissingSessionLogsAndSendsNothing)
{
    auto ffi = ready();
    InputModel input(nullptr);
    session_test::UiLog printed;
    input.onPointHoverImage(mouse(at(1, 1)));
    input.handleMouse(0, QStringLiteral("mousemove"), at(1, 1));
    input.moveMouse(1, 1);
    input.newKeyboardMode(QStringLiteral("a"), 4, true);
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_TRUE(sent("session_handle_gui_key_event").empty());
    EXPECT_TRUE(printed.contains(QStringLiteral("the session is gone")));
}

} // namespace
} // namespace app::input_test
