// The remote toolbar's state: expanded or collapsed per peer, the stored pin,
// collapsing by itself on a fake clock, and the handle's stored place,
// against the stand-in core under a temporary HOME.

#include "models/state_model/toolbar_state.h"

#include "tests/shell_models/session/session_fixture.h"

#include <cmath>
#include <limits>

namespace app::session_test {
namespace {

// These tests cover how the toolbar's expanded state and pin are kept, when it collapses by
// itself, and how its handle's position is computed and stored. ToolbarState holds the observable
// show and pin values; ToolbarAutoHide works on the same object and changes show when its timer
// fires. The expanded state is read through a session and remembered for its peer, while the pin
// is one local option for all sessions. Timers are fired by hand, so no test waits for real
// seconds. The toolbar_drag functions work on fractions of the free width and fall back to
// defaults for text they cannot use.
TEST_F(SessionTest, ToolbarOpensExpandedUntilHiddenAndThenCollapsedForThatPeer)
{
    auto first = session(QStringLiteral("555000111"));
    ToolbarState state;
    ASSERT_TRUE(finished(state.initShow(core(), first->sessionId())));
    EXPECT_TRUE(state.show.value());
    ASSERT_TRUE(finished(state.switchShow(core(), first->sessionId())));
    EXPECT_FALSE(state.show.value());
    // Later builds of the view do not read the toggle again.
    ASSERT_TRUE(finished(state.switchShow(core(), first->sessionId())));
    // With the first one this makes three switches, expanded to collapsed to expanded to
    // collapsed, so both the state and the stored choice end as collapsed.
    ASSERT_TRUE(finished(state.switchShow(core(), first->sessionId())));
    ASSERT_TRUE(finished(state.initShow(core(), first->sessionId())));
    EXPECT_FALSE(state.show.value());

    // A second session to the same peer with a new ToolbarState shows that the choice came from
    // the core and not from the object.
    auto again = session(QStringLiteral("555000111"));
    ToolbarState next;
    ASSERT_TRUE(finished(next.initShow(core(), again->sessionId())));
    EXPECT_FALSE(next.show.value());

    auto other = session(QStringLiteral("555000222"));
    ToolbarState otherState;
    ASSERT_TRUE(finished(otherState.initShow(core(), other->sessionId())));
    EXPECT_TRUE(otherState.show.value());
}

TEST_F(SessionTest, ThePinIsStoredForAllSessionsAndAnUnreadableOneIsLoggedAndOff)
{
    ToolbarState state;
    state.loadPin(core());
    EXPECT_FALSE(state.pin.value());
    ASSERT_TRUE(finished(state.switchPin(core())));
    EXPECT_EQ(core().getLocalGuiOption(QStringLiteral("remoteMenubarState")), QStringLiteral(R"({"pin":true})"));
    ToolbarState later;
    later.loadPin(core());
    EXPECT_TRUE(later.pin.value());

    // A missing pin and an unknown extra key are both accepted silently. A pin that is not a
    // boolean, a list in place of the object, and text that is not JSON are logged and read as
    // unpinned.
    const struct {
        const char* stored;
        bool pinned;
        bool logged;
    } rows[] = {
        {R"({"pin":false})", false, false}, {"{}", false, false},           {R"({"pin":"yes"})", false, true},
        {"[true]", false, true},            {"not json", false, true},     {R"({"pin":true,"x":1})", true, false},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(finished(core().setLocalGuiOption(QStringLiteral("remoteMenubarState"), QString::fromUtf8(r.stored))));
        // Each row gets a log of its own, so a message from an earlier row cannot count for a
        // later one that must stay quiet.
        UiLog log;
        ToolbarState loaded;
        // Starting from the opposite value proves that loadPin() writes the result itself, also
        // when it falls back to false.
        loaded.pin.setValue(!r.pinned);
        loaded.loadPin(core());
        EXPECT_EQ(loaded.pin.value(), r.pinned) << r.stored;
        EXPECT_EQ(log.contains(QStringLiteral("Failed to decode toolbar state ")), r.logged) << r.stored;
    }
}

TEST_F(SessionTest, AnUnpinnedToolbarCollapsesFiveSecondsAfterTheLastTriggerWhileThePointerIsOverTheImage)
{
    struct Row {
        const char* name;
        bool pinned;
        bool pointerOver;
        bool dragging;
        bool collapses;
    };
    const Row rows[] = {
        {"pointer over the image", false, true, false, true},
        {"pointer outside the image", false, false, false, false},
        {"pinned", true, true, false, false},
        {"a drag runs", false, true, true, false},
    };
    for (const Row& r : rows) {
        auto timers = std::make_shared<FakeTimers>();
        ToolbarState state;
        state.show.setValue(true); // expanded, as the stored choice left it
        state.pin.setValue(r.pinned);
        ToolbarAutoHide autoHide(state, timers);
        // The pointer enters in every row and then takes the row's own position. Either way
        // exactly one wait is pending afterwards.
        autoHide.pointerOverImage(true);
        autoHide.pointerOverImage(r.pointerOver);
        autoHide.setDragging(r.dragging);
        ASSERT_EQ(timers->pending().size(), 1u) << r.name;
        EXPECT_EQ(timers->pending().front()->ms, 5000) << r.name;
        // The conditions are judged when the timer fires, not when it starts: the wait is pending
        // in all four rows, but only the unpinned, undragged one with the pointer over the image
        // collapses.
        FakeTimers::fire(timers->pending().front());
        EXPECT_EQ(state.show.value(), !r.collapses) << r.name;
    }
}

TEST_F(SessionTest, EachTriggerRestartsTheWaitAndCollapsingIsNotStored)
{
    auto ffi = session(QStringLiteral("555000333"));
    ToolbarState state;
    ASSERT_TRUE(finished(state.initShow(core(), ffi->sessionId())));
    auto timers = std::make_shared<FakeTimers>();
    ToolbarAutoHide autoHide(state, timers);
    autoHide.pointerOverImage(true);
    // The first wait is kept because a cancelled timer drops out of pending(), and its cancelled
    // flag could not be checked later.
    const auto firstWait = timers->pending().front();
    autoHide.trigger();
    ASSERT_EQ(timers->pending().size(), 1u);
    EXPECT_TRUE(firstWait->cancelled);
    FakeTimers::fire(timers->pending().front());
    EXPECT_FALSE(state.show.value());

    auto next = session(QStringLiteral("555000333"));
    // The timer only changed show in memory, so the peer's stored choice is still expanded when it
    // is opened again.
    ToolbarState reopened;
    ASSERT_TRUE(finished(reopened.initShow(core(), next->sessionId())));
    EXPECT_TRUE(reopened.show.value());
}

TEST(ToolbarDragTest, StoredFractionsArePlacedWithinReach)
{
    // Numbers outside 0 to 1 are clamped, so 7.5 becomes 1. Text that is no finite number, "inf"
    // and "nan" included, gives the middle instead.
    const struct {
        std::optional<QString> stored;
        double placed;
    } rows[] = {
        {std::nullopt, 0.5},
        {QStringLiteral("0.25"), 0.25},
        {QStringLiteral("abc"), 0.5},
        {QStringLiteral("7.5"), 1.0},
        {QStringLiteral("-3"), 0.0},
        {QStringLiteral("inf"), 0.5},
        {QStringLiteral("nan"), 0.5},
    };
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(toolbar_drag::placedFraction(r.stored), r.placed) << r.stored.value_or(QStringLiteral("none")).toStdString();
    }
}

TEST(ToolbarDragTest, ADroppedHandleMovesByItsOffsetOverTheFreeWidthWithinTheBounds)
{
    // A 200-wide handle on a 1000-wide view: 800 of free width.
    const struct {
        const char* name;
        double fraction;
        double dropX;
        double left;
        double right;
        // The handle starts at x 400. Dropped at 600 it moved 200 of the 800 free, which is 0.25,
        // and 0.5 + 0.25 = 0.75. The bounds are themselves limited to 0 and 1: a drop at -2000
        // works out at -2.5, which a left bound of -5 would let through, yet the result is 0.
        double expected;
    } rows[] = {
        {"a quarter to the right", 0.5, 600, 0.0, 1.0, 0.75},
        {"past the left edge", 0.5, -300, 0.0, 1.0, 0.0},
        {"past the right edge", 0.5, 1400, 0.0, 1.0, 1.0},
        {"left of a 0.2 bound", 0.5, 0, 0.2, 1.0, 0.2},
        {"right of a 0.9 bound", 0.5, 800, 0.0, 0.9, 0.9},
        {"bounds out of range", 0.5, -2000, -5.0, 7.5, 0.0},
        {"bounds out of range, right", 0.5, 9000, -5.0, 7.5, 1.0},
    };
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(toolbar_drag::droppedFraction(r.fraction, r.dropX, 400, 1000, 200, r.left, r.right),
                         r.expected)
            << r.name;
    }
    // A handle as wide as its view leaves nothing to divide by, so the old fraction is returned
    // unchanged.
    EXPECT_DOUBLE_EQ(toolbar_drag::droppedFraction(0.3, 50, 0, 200, 200, 0.0, 1.0), 0.3) << "no free width";
    // Whole numbers keep one decimal place in the stored text.
    EXPECT_EQ(toolbar_drag::storedText(0.0), QStringLiteral("0.0"));
    EXPECT_EQ(toolbar_drag::storedText(0.75), QStringLiteral("0.75"));
}

TEST_F(SessionTest, MissingOrUnreadableDragBoundsAreWrittenBackWithTheirDefaults)
{
    const QString left = QStringLiteral("remote-menubar-drag-left");
    const QString right = QStringLiteral("remote-menubar-drag-right");
    EXPECT_DOUBLE_EQ(toolbar_drag::loadBound(core(), left, 0.0), 0.0);
    ASSERT_TRUE(finished(core().mainSetLocalOption(right, QStringLiteral("inf"))));
    EXPECT_DOUBLE_EQ(toolbar_drag::loadBound(core(), right, 1.0), 1.0);
    // loadBound() returns the default at once, and the corrected text reaches the core later, so
    // the stored options are polled.
    ASSERT_TRUE(test_support::waitUntil([&] {
        return core().mainGetLocalOption(left) == QStringLiteral("0.0") &&
               core().mainGetLocalOption(right) == QStringLiteral("1.0");
    }));
    ASSERT_TRUE(finished(core().mainSetLocalOption(left, QStringLiteral("0.2"))));
    // A usable stored bound wins over the default passed in.
    EXPECT_DOUBLE_EQ(toolbar_drag::loadBound(core(), left, 0.0), 0.2);
}

} // namespace
} // namespace app::session_test
