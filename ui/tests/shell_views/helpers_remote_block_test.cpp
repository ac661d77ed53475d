// Blocking a part of a window while the controlled side is moving the mouse:
// real widgets on the offscreen platform, pointer input routed through the
// window as the platform delivers it, and the stand-in core.

#include "widgets/session/remote_block.h"

#include "widgets/base/common.h"
#include "engine/engine.h"
#include "models/platform/platform_ffi.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "stand_in_core.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QJsonObject>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPromise>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace app {
namespace {

using test_support::waitUntil;

// Press and release through the window, so the window picks the receiver.
void clickThroughWindow(QWidget* window, QWidget* target)
{
    // The target's centre is translated into window coordinates, since the event is addressed to
    // the window and not to the target.
    const QPointF local = target->mapTo(window, target->rect().center());
    const QPointF global = window->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Sent to the native window, the event goes through Qt's own search for the widget under the
    // pointer, which skips areas transparent for the mouse. Sent to the button itself it would
    // arrive even while blocked. The window must already have its handle, which build() waits for.
    QCoreApplication::sendEvent(window->windowHandle(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(window->windowHandle(), &release);
}

// Qt moves the focus while handling the Tab press itself, so the caller can check where it went
// straight after this returns.
void pressTab(QWidget* from)
{
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(from, &tab);
}

// A window holding a remote block around a button and a text field, its
// engine bound to the stand-in core, which starts with `options`.
class RemoteBlockTest : public ::testing::Test {
protected:
    // Call it once per test: it lays out the shared window, and a widget that has a layout does
    // not accept another. The options are seeded before init so that the core starts with them.
    RemoteBlock* build(bool mask, BlockCheck use = {}, const QJsonObject& options = {})
    {
        test::seedCoreOptions(options);
        engine_.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        auto f = engine_.registry().get<PlatformFFI>().init(QStringLiteral("main"));
        // An EXPECT is used because ASSERT returns without a value, which does not compile in a
        // function that returns a pointer.
        EXPECT_TRUE(waitUntil([&] { return f.isFinished(); }));

        auto* area = new QWidget;
        auto* layout = new QVBoxLayout(area);
        button = new QPushButton(QStringLiteral("press"), area);
        field = new QLineEdit(area);
        layout->addWidget(button);
        layout->addWidget(field);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        auto* block = buildRemoteBlock(engine_, &flag, area, mask, std::move(use), &window);
        auto* outer = new QVBoxLayout(&window);
        outer->addWidget(block);
        // This field lies beside the block, in the same window, and gives the focus a place to
        // start from that is not blocked.
        outside = new QLineEdit(&window);
        outer->addWidget(outside);
        window.resize(240, 160);
        window.show();
        window.activateWindow();
        // The handle is null until the native window exists, so it is tested before it is asked
        // whether it is exposed. Clicks and focus both depend on this wait.
        EXPECT_TRUE(waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
        return block;
    }

    test_support::TempHome home_;
    engine::Engine engine_{{}, {}};
    // The block works on this flag through a pointer, so it is declared before the window and
    // outlives the widgets in it.
    BlockedFlag flag;
    QWidget window;
    QPushButton* button = nullptr;
    QLineEdit* field = nullptr;
    QLineEdit* outside = nullptr;
    int clicks = 0;
};

TEST_F(RemoteBlockTest, BlockedAreaTakesNoPointerAndNoFocusAndGetsBothBack)
{
    build(false);
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));

    flag.setValue(true);
    // Checked without a turn of the event loop: setting the flag has to take the focus away at
    // once.
    EXPECT_FALSE(field->hasFocus()) << "focus leaves the blocked area";
    clickThroughWindow(&window, button);
    EXPECT_EQ(clicks, 0);
    outside->setFocus();
    ASSERT_TRUE(waitUntil([&] { return outside->hasFocus(); }));
    pressTab(outside);
    // The focus may go anywhere outside the area, so only the two blocked widgets are ruled out.
    EXPECT_FALSE(button->hasFocus() || field->hasFocus()) << "Tab passes the blocked area by";

    flag.setValue(false);
    clickThroughWindow(&window, button);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(field->focusPolicy(), Qt::StrongFocus) << "each widget's own policy comes back";
    EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
    outside->setFocus();
    ASSERT_TRUE(waitUntil([&] { return outside->hasFocus(); }));
    pressTab(outside);
    EXPECT_TRUE(button->hasFocus() || field->hasFocus());
}

TEST_F(RemoteBlockTest, BlockingTwiceStillRestoresTheOriginalPolicies)
{
    auto* plain = new QWidget;
    // TabFocus differs from both a plain widget's default and the StrongFocus of the other tests,
    // so only a policy that was really remembered can bring it back.
    plain->setFocusPolicy(Qt::TabFocus);
    preventMouseKeyBuilder(true, plain);
    // The second call finds NoFocus already set. If it saved that as the original, unblocking
    // would leave the widget without focus for good.
    preventMouseKeyBuilder(true, plain);
    EXPECT_EQ(plain->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(plain->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(preventMouseKeyBuilder(false, plain), plain);
    EXPECT_EQ(plain->focusPolicy(), Qt::TabFocus);
    EXPECT_FALSE(plain->testAttribute(Qt::WA_TransparentForMouseEvents));
    delete plain;
}

TEST_F(RemoteBlockTest, MaskCoversTheAreaOnlyWhileBlocked)
{
    RemoteBlock* masked = build(true);
    ASSERT_NE(masked->maskLayer(), nullptr);
    EXPECT_FALSE(masked->maskLayer()->isVisible());
    // The button's centre in the block's own coordinates, so the same pixel is compared before and
    // after the mask appears.
    const QPoint probe = button->mapTo(masked, button->rect().center());
    const QColor clear = masked->grab().toImage().pixelColor(probe);
    flag.setValue(true);
    EXPECT_TRUE(masked->maskLayer()->isVisible());
    EXPECT_EQ(masked->maskLayer()->geometry(), masked->rect());
    // Half-transparent black over the child's picture.
    const QColor dimmed = masked->grab().toImage().pixelColor(probe);
    // Black at half opacity halves each channel, so 240 becomes about 120. The margin of 2 takes
    // up rounding in the blend.
    EXPECT_NEAR(dimmed.red(), clear.red() / 2, 2);
    EXPECT_NEAR(dimmed.green(), clear.green() / 2, 2);
    flag.setValue(false);
    EXPECT_FALSE(masked->maskLayer()->isVisible());

    // Without a mask no layer is created at all, so callers must expect null. This block has no
    // parent and is deleted by hand.
    RemoteBlock* bare = buildRemoteBlock(engine_, &flag, new QWidget, false);
    EXPECT_EQ(bare->maskLayer(), nullptr);
    delete bare;
}

TEST_F(RemoteBlockTest, EnteringAsksTheCoreAndLeavingClears)
{
    RemoteBlock* block = build(false);
    flag.setValue(true);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(block, &enter);
    // Taken after the enter event, as that event starts the check this future stands for.
    const QFuture<void> check = block->lastCheck();
    ASSERT_TRUE(waitUntil([&] { return check.isFinished(); }));
    EXPECT_EQ(test::coreCallCount("main_check_mouse_time"), 1);
    // The flag was set to true beforehand, so false here shows that the core's answer was written
    // and not that nothing happened.
    EXPECT_FALSE(flag.value()) << "no recent remote input in the stand-in";

    flag.setValue(true);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(block, &leave);
    // Leaving clears the flag immediately, with no question to the core and nothing to wait for.
    EXPECT_FALSE(flag.value());
}

TEST_F(RemoteBlockTest, TheUseCheckDecidesBeforeTheCoreIsAsked)
{
    // With the access mode set to full the use check answers no. The flag must then end up false,
    // and the call count of 0 shows that the check runs first and cuts the core's question short.
    RemoteBlock* block = build(false, [this] { return canBeBlocked(engine_); },
                               {{QStringLiteral("access-mode"), QStringLiteral("full")}});
    flag.setValue(true);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(block, &enter);
    const QFuture<void> check = block->lastCheck();
    ASSERT_TRUE(waitUntil([&] { return check.isFinished(); }));
    EXPECT_FALSE(flag.value());
    EXPECT_EQ(test::coreCallCount("main_check_mouse_time"), 0);
}

TEST_F(RemoteBlockTest, AnAnswerForAPointerThatHasLeftIsDropped)
{
    // The check answers when the test says so, as a slow core would.
    std::shared_ptr<QPromise<bool>> gate;
    auto openGate = [&gate](bool applies) {
        gate->addResult(applies);
        gate->finish();
    };
    // Each enter event calls this and gets a fresh promise, so openGate answers the latest check.
    // An earlier one has to be answered before the next enter replaces it.
    RemoteBlock* block = build(false, [&gate] {
        gate = std::make_shared<QPromise<bool>>();
        gate->start();
        return gate->future();
    });
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QEvent leave(QEvent::Leave);

    QCoreApplication::sendEvent(block, &enter);
    // The future is kept in its own copy, because the next enter event gives the block another
    // last check.
    const QFuture<void> stale = block->lastCheck();
    // The order matters: the pointer leaves while the check is open, and only then does the answer
    // "yes" arrive. It must be dropped, or the flag could be set for an area the pointer is no
    // longer in.
    QCoreApplication::sendEvent(block, &leave);
    openGate(true);
    ASSERT_TRUE(waitUntil([&] { return stale.isFinished(); }));
    EXPECT_EQ(test::coreCallCount("main_check_mouse_time"), 0) << "the pointer left before the check answered";
    EXPECT_FALSE(flag.value());

    // The same answer while the pointer is still in goes on to the core.
    QCoreApplication::sendEvent(block, &enter);
    const QFuture<void> current = block->lastCheck();
    openGate(true);
    ASSERT_TRUE(waitUntil([&] { return current.isFinished(); }));
    // The count covers the whole test, so 1 means that the second enter asked the core and the
    // first never did.
    EXPECT_EQ(test::coreCallCount("main_check_mouse_time"), 1);
}

TEST_F(RemoteBlockTest, AnAreaGoneWhileItsCheckRunsTakesItsWaitsAlong)
{
    std::shared_ptr<QPromise<bool>> gate;
    RemoteBlock* block = build(false, [&gate] {
        gate = std::make_shared<QPromise<bool>>();
        gate->start();
        return gate->future();
    });
    flag.setValue(true);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(block, &enter);
    const QFuture<void> settled = block->lastCheck();
    // A filled gate shows that the check was called within the enter event, so it is really
    // pending when the block is deleted.
    ASSERT_TRUE(gate);
    delete block;
    EXPECT_TRUE(settled.isCanceled()) << "the area's settling went with it";
    // The test still holds the promise and can answer after the block is gone. Whatever was
    // waiting on it must not run against the deleted widget.
    gate->addResult(true);
    gate->finish();
    // Gives anything the late answer may have queued a turn to run, so that the count of 0 below
    // means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(test::coreCallCount("main_check_mouse_time"), 0) << "nothing is measured for an area that is gone";
    // Deleting the block differs from the pointer leaving it: a leave event clears the flag,
    // destruction does not.
    EXPECT_TRUE(flag.value()) << "the flag is left as it was";
}

} // namespace
} // namespace app
