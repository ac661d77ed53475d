// The gesture arena and the touch recognizers of the remote view, on a
// scheduler the test moves by hand: the six recognizers compete for each
// pointer as the touch region sets them up.

#include "widgets/input/touch_gestures.h"

#include "tests/fake_scheduler.h"
#include "tests/ui_log.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <ostream>

// Failures print the reports as words.
static void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '"' << list.join(QLatin1Char(' ')).toStdString() << '"';
}

namespace app {
namespace {

using P = TouchInput::Phase;

// An arena member that says what the arena told it.
struct Member : GestureArenaMember {
    // The list is taken by reference, so several members write into one log and the order in which
    // the arena told them can be checked. The list must outlive the members.
    explicit Member(QString n, QStringList& l) : name(std::move(n)), log(l) {}
    void acceptGesture(int) override { log << name + QStringLiteral(" won"); }
    void rejectGesture(int) override { log << name + QStringLiteral(" lost"); }
    QString name;
    QStringList& log;
};

// The two endings tell their members in opposite orders. An accept reports the losers first, in
// the order they were added, and the winner last: a lost, c lost, b won. A sweep reports its
// winner first: a won, b lost. Comparing whole lists pins both orders.
TEST(GestureArena, TheFirstToAcceptWinsAndALiftWithoutWinnerGoesToTheFirstMember)
{
    QStringList log;
    Member a(QStringLiteral("a"), log), b(QStringLiteral("b"), log), c(QStringLiteral("c"), log);
    GestureArena arena;
    arena.add(1, &a);
    const GestureArenaEntry second = arena.add(1, &b);
    arena.add(1, &c);
    arena.close(1);
    // The arena is already closed, so the decision falls within this call, and pointer 1 has no
    // arena left afterwards.
    second.resolve(GestureDisposition::accepted);
    EXPECT_EQ(log, (QStringList{QStringLiteral("a lost"), QStringLiteral("c lost"), QStringLiteral("b won")}));
    EXPECT_FALSE(arena.contains(1));

    log.clear();
    arena.add(2, &a);
    arena.add(2, &b);
    arena.close(2);
    arena.sweep(2);
    EXPECT_EQ(log, (QStringList{QStringLiteral("a won"), QStringLiteral("b lost")}));
}

TEST(GestureArena, AHeldArenaDecidesWhenEveryHolderReleasedAndALoneMemberWinsAfterTheBatch)
{
    QStringList log;
    Member a(QStringLiteral("a"), log), b(QStringLiteral("b"), log), c(QStringLiteral("c"), log);
    GestureArena arena;
    arena.add(1, &a);
    arena.add(1, &b);
    const GestureArenaEntry third = arena.add(1, &c);
    arena.close(1);
    arena.hold(1, &b);
    arena.hold(1, &c);
    // The sweep arrives while b and c hold the arena, so it is only remembered. After b's release
    // c still holds; c's rejection takes c out, and the remembered sweep then picks a, the first
    // of the two left.
    arena.sweep(1);
    EXPECT_TRUE(log.isEmpty()) << "held";
    arena.release(1, &b);
    EXPECT_TRUE(log.isEmpty()) << "c still holds it";
    third.resolve(GestureDisposition::rejected);
    EXPECT_EQ(log, (QStringList{QStringLiteral("c lost"), QStringLiteral("a won"), QStringLiteral("b lost")}))
        << "a holder that leaves lets the waiting sweep go";

    log.clear();
    arena.add(2, &a);
    const GestureArenaEntry other = arena.add(2, &b);
    arena.close(2);
    {
        // The rejection leaves a alone in arena 2, which makes it the winner, but a is told only
        // when the batch goes out of scope. The inner braces set that moment, so the log can be
        // read before and after it.
        GestureArena::Batch batch(arena);
        other.resolve(GestureDisposition::rejected);
        EXPECT_EQ(log, QStringList{QStringLiteral("b lost")}) << "no win inside the batch";
    }
    EXPECT_EQ(log, (QStringList{QStringLiteral("b lost"), QStringLiteral("a won")}));
}

// All six recognizers on one view, in the touch region's order, each
// report written down by name.
class Gestures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The inner lambda takes whatever arguments a callback passes, so one helper serves
        // callbacks of different signatures. It keeps only the pointer to the name, so the name
        // must live as long as the recognizers; string literals do.
        const auto note = [this](const char* name) { return [this, name](auto&&...) { seen << QLatin1String(name); }; };
        tap.onTapDown = note("tapDown");
        tap.onTapUp = note("tapUp");
        tap.onTap = note("tap");
        doubleTap.onDoubleTapDown = note("doubleTapDown");
        doubleTap.onDoubleTap = note("doubleTap");
        longPress.onLongPressDown = note("longPressDown");
        longPress.onLongPress = note("longPress");
        longPress.onLongPressMoveUpdate = note("longPressMove");
        longPress.onLongPressUp = note("longPressUp");
        holdTapMove.onHoldDragStart = note("holdStart");
        holdTapMove.onHoldDragUpdate = note("holdUpdate");
        holdTapMove.onHoldDragEnd = note("holdEnd");
        twoFinger.onDoubleFinerTapDown = note("twoFingerTapDown");
        twoFinger.onDoubleFinerTap = note("twoFingerTap");
        custom.onOneFingerPanStart = note("panStart");
        custom.onOneFingerPanUpdate = note("pan");
        custom.onOneFingerPanEnd = note("panEnd");
        custom.onTwoFingerScaleStart = note("scaleStart");
        // Written out because the factor is needed as well as the name: seen gets the report,
        // scales the value that the pinch test checks.
        custom.onTwoFingerScaleUpdate = [this](const ScaleUpdateDetails& u) {
            seen << QStringLiteral("scale");
            scales << u.scale;
        };
        custom.onTwoFingerScaleEnd = note("scaleEnd");
        custom.onThreeFingerVerticalDragUpdate = note("three");
        for (GestureRecognizer* r :
             std::initializer_list<GestureRecognizer*>{&tap, &doubleTap, &longPress, &holdTapMove, &twoFinger, &custom}) {
            detector.add(*r);
        }
    }

public:
    // The rows below touch through these.
    void down(int id, QPointF at) { detector.handle({P::down, id, at}); }
    void move(int id, QPointF at) { detector.handle({P::move, id, at}); }
    void up(int id, QPointF at) { detector.handle({P::up, id, at}); }
    void wait(int ms) { clock.advance(ms); }
    // Leaves the clock 50 ms on. A touch that follows is therefore already past the 40 ms after
    // the first down within which the hold gesture would start over.
    void tapAt(int id, QPointF at)
    {
        down(id, at);
        wait(50);
        up(id, at);
    }

protected:
    // Members are built from top to bottom: the detector needs the clock, and the recognizers need
    // the detector's context. Moving a declaration above what it uses would hand over an object
    // that is not built yet.
    test::FakeScheduler clock;
    GestureDetector detector{clock};
    TapGestureRecognizer tap{detector.context()};
    DoubleTapGestureRecognizer doubleTap{detector.context()};
    LongPressGestureRecognizer longPress{detector.context()};
    HoldTapMoveGestureRecognizer holdTapMove{detector.context()};
    DoubleFinerTapGestureRecognizer twoFinger{detector.context()};
    CustomTouchGestureRecognizer custom{detector.context()};
    QStringList seen;
    QList<double> scales;
};

QStringList names(const char* spaced)
{
    // Skipping empty parts turns a text without names into an empty list, not a list holding one
    // empty string, so it equals a log without reports.
    return QString::fromLatin1(spaced).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The gestures of the remote view, each from the touches that make it to
// everything the recognizers report.
TEST_F(Gestures, EachGestureWinsItsPointersAndReportsOnlyItsOwnCallbacks)
{
    const struct {
        const char* gesture;
        // The rows get the fixture as a plain Gestures reference. C++ does not let the derived
        // test class reach protected members through such a reference, so the touch helpers have
        // to be public.
        std::function<void(Gestures&)> touches;
        const char* reports;
    } rows[] = {
        {"tap", [](Gestures& g) { g.tapAt(1, {100, 100}); }, "longPressDown tapDown tapUp tap"},
        {"double tap",
         [](Gestures& g) {
             // The second down comes 150 ms after the first down and 20 away from it. The
             // two-finger recognizer counts it as a second finger although the first has lifted,
             // hence twoFingerTapDown; doubleTap then wins, and no single tap is reported.
             g.tapAt(1, {100, 100});
             g.wait(100);
             g.tapAt(2, {120, 100});
         },
         "longPressDown doubleTapDown twoFingerTapDown longPressDown doubleTap"},
        {"long press, then the finger moves",
         [](Gestures& g) {
             // tapDown appears although the tap loses: a finger that stays down long enough gets
             // it before anything has won. Once the long press owns the pointer, even a move of
             // 100 is longPressMove and not a pan.
             g.down(1, {100, 100});
             g.wait(600);
             g.move(1, {200, 100});
             g.up(1, {200, 100});
         },
         "longPressDown tapDown longPress longPressMove longPressUp"},
        {"two-finger tap",
         [](Gestures& g) {
             g.down(1, {100, 100});
             g.wait(20);
             g.down(2, {160, 100});
             g.wait(60);
             g.up(1, {100, 100});
             g.wait(10);
             g.up(2, {160, 100});
         },
         "longPressDown twoFingerTapDown twoFingerTap"},
        {"one-finger pan",
         [](Gestures& g) {
             g.down(1, {100, 100});
             g.wait(50);
             // The first move is 30 away, so it both starts the pan and reports it; the second
             // only reports. That gives one panStart and two pan.
             g.move(1, {130, 100});
             g.move(1, {160, 100});
             g.up(1, {160, 100});
         },
         "longPressDown panStart pan pan panEnd"},
        {"two-finger pinch",
         [](Gestures& g) {
             g.down(1, {100, 100});
             g.down(2, {200, 100});
             g.move(2, {300, 100});
             g.up(1, {100, 100});
             g.up(2, {300, 100});
         },
         "longPressDown twoFingerTapDown scaleStart scale scaleEnd"},
        {"three-finger vertical drag",
         [](Gestures& g) {
             // Four moves bring three updates, so not every move is reported. The fixture notes
             // only the updates of this gesture, which is why the expected list has neither a
             // start nor an end.
             for (int id = 1; id <= 3; ++id) {
                 g.down(id, {100.0 * id, 100});
             }
             for (int id = 1; id <= 3; ++id) {
                 g.move(id, {100.0 * id, 130});
             }
             g.move(1, {100, 160});
             for (int id = 1; id <= 3; ++id) {
                 g.up(id, {100.0 * id, 130});
             }
         },
         "longPressDown twoFingerTapDown twoFingerTapDown three three three"},
        {"double tap, then held and dragged",
         [](Gestures& g) {
             g.tapAt(1, {100, 100});
             g.wait(100);
             g.down(2, {120, 100});
             // Holding the second touch for 300 ms is enough for holdStart, without a move. The
             // same wait also brings tapDown, which a finger that pans away after 50 ms never
             // gets.
             g.wait(300);
             g.move(2, {180, 100});
             g.up(2, {180, 100});
         },
         "longPressDown doubleTapDown twoFingerTapDown longPressDown tapDown holdStart holdUpdate holdEnd"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.gesture);
        seen.clear();
        row.touches(*this);
        // Some reports come only when a window runs out: the single tap after the double-tap
        // window, the two-finger tap after its own. The wait collects them and also lets the row's
        // timers run out, so the next row does not continue its gesture.
        wait(1000);
        EXPECT_EQ(seen, names(row.reports)) << seen.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(Gestures, ATapWaitsForTheDoubleTapWindowAndASecondFingerLetsThePinchWin)
{
    tapAt(1, {100, 100});
    // The 300 ms count from the lift, not from the down. With the down at 0 and the lift at 50,
    // nothing more has come at 349, and all three tap reports come at 350.
    wait(299);
    EXPECT_EQ(seen, names("longPressDown")) << "no tap while a second tap may still come";
    wait(1);
    EXPECT_EQ(seen, names("longPressDown tapDown tapUp tap"));

    // Without the double tap in the arena nothing holds the tap back.
    seen.clear();
    wait(1000);
    GestureDetector alone(clock);
    TapGestureRecognizer onlyTap(alone.context());
    onlyTap.onTap = [this] { seen << QStringLiteral("tap"); };
    alone.add(onlyTap);
    alone.handle({P::down, 1, {100, 100}});
    // No time passes between this lift and the check: with tap as the only member, its report
    // comes from the lift itself.
    alone.handle({P::up, 1, {100, 100}});
    EXPECT_EQ(seen, names("tap"));

    // A finger held still past the long-press time is a long press; one
    // that pinches with a second finger before it is a pinch.
    seen.clear();
    down(1, {100, 100});
    wait(300);
    // At 300 ms the second finger is too late for the two-finger tap, so no twoFingerTapDown is
    // expected. The pinch wins at 400 ms, and the last wait runs to 700 ms to show that no long
    // press follows.
    down(2, {200, 100});
    wait(100);
    move(2, {260, 100});
    wait(300);
    EXPECT_EQ(seen, names("longPressDown tapDown scaleStart scale"));
}

TEST_F(Gestures, ALongPressLosesToAPanThatLeavesTheSlopFirst)
{
    const struct {
        double moveBy;
        const char* reports;
    } rows[] = {
        {18, "longPressDown tapDown longPress longPressMove longPressUp"},
        {19, "longPressDown tapDown panStart pan pan panEnd"},
    };
    // The slop includes its limit. At 400 ms the long press has not fired yet: a move of 18 leaves
    // it in the running and it wins during the next 200 ms, while a move of 19 gives the pointer
    // to the pan at once.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.moveBy);
        seen.clear();
        down(1, {100, 100});
        wait(400);
        move(1, {100 + row.moveBy, 100});
        wait(200);
        move(1, {100 + row.moveBy + 30, 100});
        up(1, {100 + row.moveBy + 30, 100});
        wait(1000);
        EXPECT_EQ(seen, names(row.reports)) << seen.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(Gestures, HoldTapMoveTracksOnlyANearSecondTouchAndStartsOnHoldOrMove)
{
    const auto holdReports = [this] {
        QStringList out;
        for (const QString& s : seen) {
            if (s.startsWith(QLatin1String("hold"))) {
                out << s;
            }
        }
        return out;
    };
    const struct {
        const char* name;
        int pauseMs;      // from the first tap's release to the second touch
        QPointF second;   // the first tap is at (100, 100)
        int heldMs;       // before the second touch moves
        QPointF moveTo;
        const char* reports;
    } rows[] = {
        {"held still for 300 ms", 100, {120, 100}, 300, {125, 100}, "holdStart"},
        {"moved beyond 18 at once", 100, {120, 100}, 10, {150, 100}, "holdStart holdUpdate"},
        {"moves within 18 only", 100, {120, 100}, 10, {138, 100}, ""},
        {"farther than 100 from the first tap", 100, {201, 100}, 10, {260, 100}, ""},
        {"no second touch within 300 ms", 301, {120, 100}, 10, {160, 100}, ""},
    };
    // Rows sit right at the limits: a move of exactly 18 starts nothing, a touch 101 away is too
    // far, and one 301 ms after the lift is too late. In the first row the 5 moved after the start
    // bring no holdUpdate.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        seen.clear();
        tapAt(1, {100, 100});
        wait(row.pauseMs);
        down(2, row.second);
        wait(row.heldMs);
        move(2, row.moveTo);
        // Checked before the lift, so holdEnd is not part of the expected reports.
        EXPECT_EQ(holdReports(), names(row.reports)) << seen.join(QLatin1Char(' ')).toStdString();
        up(2, row.moveTo);
        wait(1000);
    }

    // A second touch within 40 ms of the first tap's down starts over: it
    // is a first tap itself.
    seen.clear();
    down(1, {100, 100});
    wait(10);
    up(1, {100, 100});
    wait(20);
    // This down comes 30 ms after the first one. Taken as a second touch, it would start the hold
    // during the 400 ms that follow.
    down(2, {110, 100});
    wait(400);
    EXPECT_EQ(holdReports(), QStringList());
    up(2, {110, 100});
    wait(1000);
}

TEST_F(Gestures, TwoFingersReportTheirTapOnceWhenTheWindowClosesAndAMovedFingerNone)
{
    down(1, {10, 10});
    down(2, {60, 10});
    up(1, {10, 10});
    up(2, {60, 10});
    EXPECT_FALSE(seen.contains(QStringLiteral("twoFingerTap"))) << "not at the second lift";
    wait(300);
    EXPECT_EQ(seen.count(QStringLiteral("twoFingerTap")), 1);

    seen.clear();
    wait(1000);
    down(1, {10, 10});
    down(2, {60, 10});
    // The finger moves by 19, from 10 to 29, one more than the slop of 18, and that alone costs
    // the two fingers their tap.
    move(2, {60, 29});
    up(1, {10, 10});
    up(2, {60, 29});
    wait(1000);
    EXPECT_FALSE(seen.contains(QStringLiteral("twoFingerTap")));

    // A secondary button is no tap of two fingers.
    seen.clear();
    detector.handle({P::down, 1, {10, 10}, PointerKind::touch, 2});
    detector.handle({P::down, 2, {60, 10}, PointerKind::touch, 2});
    detector.handle({P::up, 1, {10, 10}, PointerKind::touch, 2});
    detector.handle({P::up, 2, {60, 10}, PointerKind::touch, 2});
    wait(1000);
    // The whole list is compared, so no other recognizer may report these touches either, not even
    // with a down.
    EXPECT_EQ(seen, QStringList());
}

TEST_F(Gestures, ThePinchScaleIsTheMeanSpreadAroundTheCentroid)
{
    down(1, {100, 100});
    down(2, {200, 100});
    // The centroid moves from x = 150 to x = 200 and the mean distance of the fingers from it
    // grows from 50 to 100, so the scale is 100 / 50 = 2.
    move(2, {300, 100});
    ASSERT_EQ(scales.size(), 1);
    EXPECT_DOUBLE_EQ(scales[0], 2.0) << "spread 50 -> 100";
}

TEST_F(Gestures, LiftingOneFingerOfAPinchPansOnlyAfter200MsWithoutUpdates)
{
    down(1, {100, 100});
    down(2, {200, 100});
    move(2, {300, 100});
    up(2, {300, 100});
    seen.clear();
    move(1, {120, 100});
    EXPECT_EQ(seen, names("scale")) << "the old state keeps the updates";
    // Each update starts the 200 ms again. The move at 199 ms puts the change off, so 398 ms after
    // the first move the pan has still not begun; one more millisecond starts it, without a
    // further touch.
    wait(199);
    move(1, {140, 100});
    wait(199);
    EXPECT_FALSE(seen.contains(QStringLiteral("panStart")));
    wait(1);
    EXPECT_TRUE(seen.contains(QStringLiteral("panStart")));
    EXPECT_EQ(custom.gestureState(), CustomTouchGestureRecognizer::GestureState::oneFingerPan);
}

// What a person reading the log sees of the finger-count gestures: each
// start, how it started, and each end by the state it ended in.
TEST_F(Gestures, TheFingerCountGesturesLogTheirStartsAndEnds)
{
    test::UiLog log;
    // Built after the log began to listen, because the fixture's own recognizer was built before
    // it. It is not added to the detector, so it handles no touches and adds only its init line.
    CustomTouchGestureRecognizer another{detector.context()};
    down(1, {100, 100});
    move(1, {130, 100});
    up(1, {130, 100});
    wait(1000);
    down(1, {100, 100});
    down(2, {200, 100});
    move(2, {300, 100});
    up(1, {100, 100});
    up(2, {300, 100});
    wait(1000);
    for (int id = 1; id <= 3; ++id) {
        down(id, {100.0 * id, 100});
    }
    for (int id = 1; id <= 3; ++id) {
        move(id, {100.0 * id, 130});
    }
    for (int id = 1; id <= 3; ++id) {
        up(id, {100.0 * id, 130});
    }
    const QStringList vocabulary = names(
        "init oneFingerPan twoFingerScale threeFingerScale ended OneFingerState.pan TwoFingerState.scale "
        "ThreeFingerState.vertical");
    QStringList seenLines;
    // Keeps the lines that hold one of the words, each once even if several words match, since
    // other recognizers write to the same log.
    for (const QString& line : log.lines) {
        for (const QString& word : vocabulary) {
            if (line.contains(word)) {
                seenLines << line;
                break;
            }
        }
    }
    EXPECT_EQ(seenLines, (QStringList{
                             QStringLiteral("CustomTouchGestureRecognizer init"),
                             QStringLiteral("start oneFingerPan"),
                             QStringLiteral("scale gesture ended"),
                             QStringLiteral("OneFingerState.pan onEnd"),
                             QStringLiteral("start twoFingerScale"),
                             QStringLiteral("scale gesture ended"),
                             QStringLiteral("TwoFingerState.scale onEnd"),
                             QStringLiteral("start threeFingerScale"),
                             QStringLiteral("scale gesture ended"),
                             QStringLiteral("ThreeFingerState.vertical onEnd"),
                         }))
        << seenLines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("addAllowedPointer"))) << "the two-finger tap's downs";
}

TEST_F(Gestures, ADragSoonAfterTheLastEndContinuesItsStateAndAFourthFingerChangesNothing)
{
    down(1, {100, 100});
    move(1, {130, 100});
    up(1, {130, 100});
    EXPECT_EQ(seen, names("longPressDown panStart pan panEnd"));
    wait(150);
    seen.clear();
    down(1, {100, 100});
    move(1, {130, 100});
    // The new down comes 150 ms after the last pan ended, so the pan state is still in force and
    // the move reports pan without panStart. It is also 150 ms after the first down, hence
    // twoFingerTapDown.
    EXPECT_EQ(seen, names("twoFingerTapDown longPressDown pan")) << "no second start within 200 ms";
    up(1, {130, 100});
    wait(1000);

    for (int id = 1; id <= 3; ++id) {
        down(id, {100.0 * id, 100});
    }
    for (int id = 1; id <= 3; ++id) {
        move(id, {100.0 * id, 130});
    }
    EXPECT_EQ(custom.gestureState(), CustomTouchGestureRecognizer::GestureState::threeFingerVerticalDrag);
    seen.clear();
    down(4, {400, 100});
    move(4, {400, 130});
    EXPECT_EQ(custom.gestureState(), CustomTouchGestureRecognizer::GestureState::threeFingerVerticalDrag);
    EXPECT_EQ(seen, names("twoFingerTapDown three")) << "a fourth finger keeps the three-finger drag";
}

} // namespace
} // namespace app
