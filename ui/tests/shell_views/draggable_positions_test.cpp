// Stored positions of a session view's floating windows, against the
// stand-in core under a temporary HOME.

#include "widgets/session/draggable_positions.h"

#include "engine/engine.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using test_support::waitUntil;

// Checks how positions of floating windows are read from, moved in and written back to the local
// GUI options, where each is a text "x,y" under its own key. The tests put texts into the options
// with set and let load parse them, or move a position with update and tryAdjust and wait for the
// text to appear. Writing happens later than the move, from the event loop, so the tests poll the
// options and do not read them at once.
class DraggablePositionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        auto f = engine.registry().get<PlatformFFI>().init(QStringLiteral("remote"), 1);
        // The options are used only after the platform's init has finished; a failure here keeps
        // the test body from running.
        ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));
    }
    AppOptions& options() { return engine.registry().get<AppOptions>(); }
    // Waits until the write is done, so a load that follows reads the new text. The wait also
    // turns the event loop, which lets pending stores run.
    void set(const QString& key, const QString& value)
    {
        auto f = options().setLocalGuiOption(key, value);
        waitUntil([&] { return f.isFinished(); });
    }

    // Declared before the engine, so the options are kept under the temporary home for the
    // engine's whole life.
    test_support::TempHome home;
    engine::Engine engine{{}, {}};
};

TEST_F(DraggablePositionsTest, LoadReadsEveryPositionAndTreatsOddTextsAsUnplaced)
{
    set(QStringLiteral("draggablePositionChat"), QStringLiteral("12.0,340.5"));
    set(QStringLiteral("draggablePositionMobile"), QStringLiteral("1.0,2.0,3.0"));
    set(QStringLiteral("draggablePositionIOS"), QStringLiteral("a,b"));
    DraggableKeyPosition odd(engine, QStringLiteral("draggablePositionOdd"));
    // Each text fails in its own way: infinity, not a number, one part, nothing at all, and 1e999,
    // which is too large for a double.
    for (const char* text : {"inf,2.0", "1.0,nan", "12.0", "", "1e999,0"}) {
        set(odd.key(), QString::fromLatin1(text));
        odd.load();
        EXPECT_TRUE(odd.isInvalid()) << text;
    }
    DraggablePositions& positions = engine.registry().get<DraggablePositions>();
    EXPECT_EQ(&positions, &engine.registry().get<DraggablePositions>()) << "one set per window";
    // One call reads the stored keys set above. The chat text is good, the mobile one has three
    // parts and the last has no numbers; the bad ones must not spoil the good one.
    positions.load();
    EXPECT_EQ(positions.chat.pos(), QPointF(12.0, 340.5));
    EXPECT_FALSE(positions.chat.isInvalid());
    EXPECT_TRUE(positions.mobileActions.isInvalid());
    EXPECT_TRUE(positions.ios.isInvalid());
}

TEST_F(DraggablePositionsTest, MovesAreStoredOnceTheyRest)
{
    DraggableKeyPosition& chat = engine.registry().get<DraggablePositions>().chat;
    chat.load();
    EXPECT_TRUE(chat.isInvalid()) << "nothing stored yet";
    // With no delay the store runs on a coming turn of the event loop, so the test need not sit
    // out the real pause.
    chat.setStoreDelayMs(0);
    chat.update(QPointF(10, 20));
    // No event loop turn lies between the two moves, so the first is replaced before it is stored.
    // Whole numbers keep a decimal: 40 is written as "40.0".
    chat.update(QPointF(30.25, 40));
    ASSERT_TRUE(waitUntil([&] { return options().localGuiOption(chat.key()) == QLatin1String("30.25,40.0"); }));

    // A second object with the same key has to get the position from the options, not from the
    // memory of chat.
    DraggableKeyPosition again(engine, chat.key());
    again.load();
    EXPECT_EQ(again.pos(), QPointF(30.25, 40));
}

// A 200 x 45 bar at scale 2 (400 x 90) in a 1000 x 600 window.
TEST_F(DraggablePositionsTest, TryAdjustPullsThePositionInsideAndStoresOnlyAChange)
{
    struct Case {
        const char* name;
        QPointF from;
        QPointF expected;
    };
    // The right edge allows 1000 - 400 = 600, and the bottom 600 - 90 - 28 = 482. Negative values
    // go to 0.
    const Case cases[] = {
        {"inside stays", {100, 100}, {100, 100}},
        {"right edge", {900, 100}, {600, 100}},
        {"28 above the bottom", {100, 590}, {100, 482}},
        {"left and top", {-5, -7}, {0, 0}},
    };
    DraggableKeyPosition& pos = engine.registry().get<DraggablePositions>().mobileActions;
    pos.load();
    pos.setStoreDelayMs(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pos.update(c.from);
        // update stores the position too. Waiting for that text and then clearing it means that a
        // text found later was written by tryAdjust.
        ASSERT_TRUE(waitUntil([&] { return !options().localGuiOption(pos.key()).isEmpty(); }));
        set(pos.key(), QString());
        pos.tryAdjust(200, 45, 2, QSizeF(1000, 600));
        EXPECT_EQ(pos.pos(), c.expected);
        if (c.from == c.expected) {
            // A store of the unchanged position would land before this one.
            set(QStringLiteral("draggablePositionBarrier"), QStringLiteral("1.0,1.0"));
            EXPECT_TRUE(options().localGuiOption(pos.key()).isEmpty()) << "nothing stored";
        } else {
            ASSERT_TRUE(waitUntil([&] { return !options().localGuiOption(pos.key()).isEmpty(); }));
        }
    }
}

} // namespace
} // namespace app
