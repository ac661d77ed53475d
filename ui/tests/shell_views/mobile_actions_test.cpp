// The floating action bar of an Android peer's view: its scale, where it is
// first placed and pulled back to, and its hide button, against the
// stand-in core under a temporary HOME.

#include "widgets/session/draggable_mobile_actions.h"

#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

namespace app {
namespace {

using test_support::waitUntil;

// Checks the scale rule by itself, then places a MobileActionsOverlay in a view of 1000 by 600 and
// compares the shared position object with the bar's own place. The overlay corrects that position
// when it is created and when the view is resized, so a test sets the stored place first and
// builds the overlay after it. Changes also travel on to AppOptions, which takes a while and is
// therefore waited for.
TEST(MobileActionsScaleTest, TwiceTheCanvasScaleNeverBelowTheFloor)
{
    // Doubling 0.3 gives 0.6, which is raised to 0.85; 0.425 lands exactly on the floor, and from
    // 0.5 on the doubled value is kept.
    const struct {
        double canvas;
        double expected;
    } cases[] = {{0.3, 0.85}, {0.425, 0.85}, {0.5, 1.0}, {1.0, 2.0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(mobileActionsScale(c.canvas), c.expected) << c.canvas;
    }
}

class MobileActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        auto f = engine.registry().get<PlatformFFI>().init(QStringLiteral("remote"), 1);
        ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));
        view.resize(1000, 600);
        // The stored place is loaded before a test sets its own, so loading cannot overwrite the
        // test's value.
        position.load();
        position.setStoreDelayMs(0);
    }

    test_support::TempHome home;
    engine::Engine engine{{}, {}};
    FFI session{QUuid::createUuid(), nullptr, &engine};
    DraggableKeyPosition position{engine, QStringLiteral("draggablePositionMobile")};
    QWidget view;
};

// The canvas of a session not yet shown has scale 1, so the bar is at 2.
TEST_F(MobileActionsTest, TheFirstBarIsCentredAboveTheBottomAndItsPlaceIsStored)
{
    MobileActionsOverlay overlay(session, position, {}, &view);
    ASSERT_NE(overlay.bar(), nullptr);
    EXPECT_DOUBLE_EQ(overlay.bar()->scale(), 2.0);
    EXPECT_EQ(overlay.bar()->size(), QSize(400, 90));
    // Centred means (1000 - 400) / 2 = 300 across. Down, 350 plus the bar's 90 leaves 160 pixels
    // below it.
    EXPECT_EQ(position.pos(), QPointF(300, 350));
    EXPECT_EQ(overlay.bar()->pos(), QPoint(300, 350));
    AppOptions& options = engine.registry().get<AppOptions>();
    ASSERT_TRUE(waitUntil([&] { return options.localGuiOption(position.key()) == QLatin1String("300.0,350.0"); }));
}

TEST_F(MobileActionsTest, AStoredPlaceOutsideASmallerWindowIsPulledBackInside)
{
    // The bar would reach from 900 to 1300, so x comes back to 1000 - 400 = 600, and y to 600 - 90
    // - 28 = 482.
    position.update(QPointF(900, 580));
    MobileActionsOverlay overlay(session, position, {}, &view);
    EXPECT_EQ(position.pos(), QPointF(600, 482)) << "right edge on the window's, 28 above the bottom";
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.resize(800, 500);
    // The same sums for the smaller view: 800 - 400 = 400 and 500 - 90 - 28 = 382.
    ASSERT_TRUE(waitUntil([&] { return position.pos() == QPointF(400, 382); }));
    EXPECT_EQ(overlay.bar()->pos(), QPoint(400, 382));
}

TEST_F(MobileActionsTest, HideIsStoredAndHidesTheBar)
{
    OverlayDialogManager& manager = session.dialogManager();
    AppOptions& options = engine.registry().get<AppOptions>();
    MobileActionsOverlay overlay(session, position, [&] { options.setMobileActionsOverlayVisible(manager, false); },
                                 &view);
    // This link closes the circle: the click runs the callback, AppOptions tells the dialog
    // manager, and the manager's signal reaches the bar.
    QObject::connect(&manager, &OverlayDialogManager::mobileActionsOverlayVisibleChanged, &overlay,
            &MobileActionsOverlay::setVisible);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* hide = overlay.bar()->findChild<QAbstractButton*>(QStringLiteral("mobileHide"));
    ASSERT_NE(hide, nullptr);
    QTest::mouseClick(hide, Qt::LeftButton);
    EXPECT_FALSE(overlay.bar()->isVisible());
    // The bar is gone at once, but the option is stored later, so only this check waits.
    ASSERT_TRUE(waitUntil([&] { return !options.get(kShowMobileActions); }));
}

} // namespace
} // namespace app
