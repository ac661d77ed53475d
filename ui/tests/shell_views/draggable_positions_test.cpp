// Stored positions of a session view's floating windows, against the
// stand-in core under a temporary HOME.

#include "common/widgets/overlay/draggable_positions.h"

#include "engine/engine.h"
#include "models/shell/shell_env.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using test_support::waitUntil;

class DraggablePositionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.registry().get<ShellEnv>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        auto f = engine.registry().get<ShellEnv>().startBridge(QStringLiteral("remote"), 1);
        ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));
    }
    ShellEnv& core() { return engine.registry().get<ShellEnv>(); }
    void set(const QString& key, const QString& value)
    {
        auto f = core().setLocalGuiOption(key, value);
        waitUntil([&] { return f.isFinished(); });
    }

    test_support::TempHome home;
    engine::Engine engine{{}, {}};
};

TEST_F(DraggablePositionsTest, LoadReadsEveryPositionAndTreatsOddTextsAsUnplaced)
{
    set(QStringLiteral("draggablePositionChat"), QStringLiteral("12.0,340.5"));
    set(QStringLiteral("draggablePositionMobile"), QStringLiteral("1.0,2.0,3.0"));
    set(QStringLiteral("draggablePositionIOS"), QStringLiteral("a,b"));
    DraggablePositions& positions = engine.registry().get<DraggablePositions>();
    EXPECT_EQ(&positions, &engine.registry().get<DraggablePositions>()) << "one set per window";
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
    chat.setStoreDelayMs(0);
    chat.update(QPointF(10, 20));
    chat.update(QPointF(30.25, 40));
    ASSERT_TRUE(waitUntil([&] { return core().localGuiOption(chat.key()) == QLatin1String("30.25,40.0"); }));

    DraggableKeyPosition again(engine, chat.key());
    again.load();
    EXPECT_EQ(again.pos(), QPointF(30.25, 40));
}

} // namespace
} // namespace app
