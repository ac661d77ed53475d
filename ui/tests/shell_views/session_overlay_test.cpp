// The session overlay's middle layer, its dialogs and floating windows, and
// the floating window's moves, on offscreen widgets.

#include "widgets/session/blockable_overlay.h"
#include "widgets/session/draggable.h"

#include "widgets/dialog/overlay_layer.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// gtest finds PrintTo by argument-dependent lookup, so the overload has to stand in the namespace
// of QPointF. The macros open and close that namespace when Qt is built inside one, and expand to
// nothing otherwise.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QPointF& p, std::ostream* os)
{
    *os << "(" << p.x() << ", " << p.y() << ")";
}
QT_END_NAMESPACE

namespace app {
namespace {

// Stands for the session view: counts the presses that reach it.
class PressCounter : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

class SessionOverlayTest : public ::testing::Test {
protected:
    // No layout holds the overlay, so it gets the window's size by hand. The wait for the exposure
    // gives clickAt() a native window to click in.
    void SetUp() override
    {
        view = new PressCounter;
        overlay = new BlockableOverlay(view, state, &stack, &window);
        window.resize(400, 300);
        overlay->setGeometry(window.rect());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Through the window, so the press lands on whatever lies on top there.
    void clickAt(QPoint pos)
    {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, pos);
    }

    test_support::TempHome home;
    engine::Engine engine{{}, {}};
    BackInterceptorStack stack;
    BlockableOverlayState state;
    // Declared after the stack and the state, so it is destroyed before them and takes its child,
    // the overlay, away while both still exist.
    QWidget window;
    PressCounter* view = nullptr;
    BlockableOverlay* overlay = nullptr;
};

TEST_F(SessionOverlayTest, WhileBlockedTheFirstClickOnlyHandsTheFocusBack)
{
    FFI session(QUuid::createUuid(), nullptr, &engine);
    state.applyFfi(session);
    QList<bool> heard;
    state.addMiddleBlockedListener(&window, [&](bool blocked) { heard << blocked; });

    clickAt({100, 100});
    EXPECT_EQ(view->presses, 1) << "nothing floats: the view gets the click";

    state.setMiddleBlocked(true);
    state.setMiddleBlocked(true);
    clickAt({100, 100});
    EXPECT_EQ(view->presses, 1) << "the middle layer swallowed it";
    EXPECT_FALSE(state.middleBlocked());
    clickAt({100, 100});
    EXPECT_EQ(view->presses, 2);
    EXPECT_EQ(heard, (QList<bool>{true, false})) << "listeners hear only real changes";
}

TEST_F(SessionOverlayTest, DialogsAndFloatingWindowsLieAboveTheMiddleLayer)
{
    FFI session(QUuid::createUuid(), nullptr, &engine);
    state.applyFfi(session);
    EXPECT_EQ(session.dialogManager().overlayHost(), &state);

    auto* floating = new PressCounter;
    floating->resize(50, 50);
    state.insertFloating(floating);
    // Moved after the insertion, since a widget that gets a new parent starts at (0, 0) in it. It
    // then covers 10 to 59 both ways, so the click at (20, 20) hits it.
    floating->move(10, 10);
    state.setMiddleBlocked(true);
    clickAt({20, 20});
    EXPECT_EQ(floating->presses, 1);
    EXPECT_TRUE(state.middleBlocked()) << "a click on the floating window is its own";

    session.dialogManager().show([](auto, auto) { return new QLabel(QStringLiteral("dialog")); }, QStringLiteral("t"));
    EXPECT_EQ(overlay->dialogLayer()->entryCount(), 1);
    EXPECT_TRUE(overlay->dialogLayer()->isVisible());
    // Outside the floating window, so without the dialog the middle layer would take this click
    // and unblock. The view's count would be 0 either way; the state that stays blocked is what
    // shows the mask at work.
    clickAt({300, 250});
    EXPECT_EQ(view->presses, 0);
    EXPECT_TRUE(state.middleBlocked()) << "the dialog's mask covers the middle layer";
    state.removeFloating(floating);
    delete floating;
}

TEST(BlockableOverlayStateTest, FloatingWindowsWaitForTheOverlayAndDialogsNeedOne)
{
    BackInterceptorStack stack;
    BlockableOverlayState state;
    EXPECT_EQ(state.insert(OverlayHost::Entry{}), nullptr);
    auto* floating = new QWidget;
    // With no overlay there is nothing to put it on: insert() answers null for a dialog, while a
    // floating window is kept and handed to the overlay built next.
    state.insertFloating(floating);
    QWidget window;
    auto* overlay = new BlockableOverlay(new QWidget, state, &stack, &window);
    EXPECT_EQ(floating->parentWidget(), overlay);
    // The floating window is a child of the overlay by now and goes with it, so it gets no delete
    // of its own.
    delete overlay;
    EXPECT_EQ(state.target(), nullptr) << "the key forgets an overlay that went";
}

// A drag inside a 400 x 300 parent of a 100 x 50 window starting at (10, 20).
struct DragCase {
    const char* name;
    QPointF delta;
    QPointF expected;
};

class DraggableTest : public ::testing::Test {
protected:
    void SetUp() override { parent.resize(400, 300); }
    Draggable* make(QSizeF size, bool checkKeyboard = false)
    {
        // Starts the window at (10, 20) again, since the position object is shared by the windows
        // of one test.
        position.update(QPointF(10, 20));
        return new Draggable(position,
                             {checkKeyboard, size, [this](QPointF p) { moves << p; }},
                             [](QWidget* p, Draggable::PanHandler h) { return new PanArea(std::move(h), p); },
                             &parent);
    }

    test_support::TempHome home;
    engine::Engine engine{{}, {}};
    DraggableKeyPosition position{engine, QStringLiteral("draggablePositionTest")};
    QWidget parent;
    QList<QPointF> moves;
};

TEST_F(DraggableTest, DragsStopAtEveryEdge)
{
    // The limits are the parent less the window: 400 - 100 = 300 for x and 300 - 50 = 250 for y. A
    // drag by 500 to the right gives 510, cut to 300, with y left at 20.
    const DragCase cases[] = {
        {"inside", {5, 6}, {15, 26}},
        {"past the left", {-50, 0}, {0, 20}},
        {"past the top", {0, -50}, {10, 0}},
        {"past the right", {500, 0}, {300, 20}},
        {"past the bottom", {0, 500}, {10, 250}},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        Draggable* d = make({100, 50});
        d->onPanUpdate(c.delta);
        EXPECT_EQ(position.pos(), c.expected);
        EXPECT_EQ(d->pos(), c.expected.toPoint());
        ASSERT_FALSE(moves.isEmpty());
        EXPECT_EQ(moves.last(), c.expected) << "the owner hears the move";
        delete d;
    }
}

// The limits are negative here: 400 - 500 and 300 - 400 are both -100. The drag alone would give
// (-10, 0), and the right and bottom limits win over the left and top ones at 0.
TEST_F(DraggableTest, AWindowLargerThanItsParentKeepsItsRightAndBottomEdgesOnIt)
{
    Draggable* d = make({500, 400});
    d->onPanUpdate({-20, -20});
    EXPECT_EQ(position.pos(), QPointF(-100, -100));
}

TEST_F(DraggableTest, TheContentDragsTheWindow)
{
    Draggable* d = make({100, 50});
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    QWidget* content = d->findChild<PanArea*>();
    ASSERT_NE(content, nullptr);
    // The pointer goes from (5, 5) to (35, 45), which adds (30, 40) to (10, 20). The content has
    // moved along by the release, so (5, 5) is the same place under the pointer and adds nothing.
    QTest::mousePress(content, Qt::LeftButton, {}, {5, 5});
    QTest::mouseMove(content, {35, 45});
    QTest::mouseRelease(content, Qt::LeftButton, {}, {5, 5});
    EXPECT_EQ(position.pos(), QPointF(40, 60));
}

// The 300-high parent less a keyboard of 100 leaves 200, so a window 50 high must have its top at
// 150 to stay clear. A height of 0 means no keyboard, and the saved top of 220 comes back.
TEST_F(DraggableTest, TheKeyboardLiftsTheWindowOnItsSecondLookAndPutsItBack)
{
    Draggable* d = make({100, 50}, true);
    d->onPanUpdate({0, 200}); // (10, 220): reaches under a 100-high keyboard
    d->checkKeyboard(100);
    EXPECT_EQ(position.pos(), QPointF(10, 220)) << "the first look only saves the top";
    d->checkKeyboard(100);
    EXPECT_EQ(position.pos(), QPointF(10, 150));
    d->checkKeyboard(0);
    EXPECT_EQ(position.pos(), QPointF(10, 220));
}

} // namespace
} // namespace app
