// The popup-menu kit: where a menu is placed, how its button and switch lines
// close it and act, and the menu button whose entries live only while open.
// Widgets offscreen.

#include "widgets/base/material_mod_popup_menu.h"

#include "widgets/base/menu_button.h"
#include "widgets/base/popup_menu.h"
#include "models/base/observable.h"
#include "test_support/qt_wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app {
namespace {

using test_support::waitUntil;

// Fills a layout input in the order the cases read best. Left out, the direction is left to right,
// there is no padding and the list of sub-screens is empty.
PopupLayoutInput layout(QSizeF overlay, QSizeF menu, QRectF anchor, Qt::LayoutDirection direction = Qt::LeftToRight,
                        QMarginsF padding = {}, QList<QRectF> subScreens = {})
{
    return {overlay, menu, anchor, direction, padding, std::move(subScreens)};
}

// Each case gives overlay, menu and anchor as plain numbers, so no widget or real screen is
// needed. Unpadded, a menu 200 wide at x = 900 would end at 1100 on a screen of 1000, so it moves
// to 800; with 24 of right padding it moves to 1000 - 24 - 200 = 776. Right to left, the anchor's
// right edge 340 gives 340 - 200 = 140.
TEST(PopupMenuLayoutTest, PlacesAtTheAnchorAndPushesInsideTheNearestScreen)
{
    const QSizeF screen(1000, 800);
    const QSizeF menu(200, 100);
    // The two lists split one overlay into two monitors. An anchor from 980 to 1020 has its centre
    // on the seam at x = 1000, which makes both equally near, and the first in the list wins. In
    // the stacked list the lower monitor starts at y = 800, so a top padding of 20 puts the menu
    // at 820.
    const QList<QRectF> sideBySide{QRectF(0, 0, 1000, 800), QRectF(1000, 0, 1000, 800)};
    const QList<QRectF> stacked{QRectF(0, 0, 1000, 800), QRectF(0, 800, 1000, 800)};
    const auto ltr = Qt::LeftToRight;
    const auto rtl = Qt::RightToLeft;
    const struct {
        const char* name;
        PopupLayoutInput in;
        QRectF expected;
    } cases[] = {
        {"left edge at the anchor's left", layout(screen, menu, {300, 400, 40, 20}), {300, 400, 200, 100}},
        {"right-to-left: right edge at the anchor's right", layout(screen, menu, {300, 400, 40, 20}, rtl),
         {140, 400, 200, 100}},
        {"too wide for the space on the right", layout(screen, menu, {900, 10, 40, 20}), {800, 10, 200, 100}},
        {"right edge kept off the right padding", layout(screen, menu, {900, 10, 40, 20}, ltr, {0, 0, 24, 0}),
         {776, 10, 200, 100}},
        {"right-to-left past the left edge", layout(screen, menu, {50, 10, 40, 20}, rtl, {8, 0, 0, 0}),
         {8, 10, 200, 100}},
        {"too tall for the space below", layout(screen, {200, 300}, {10, 700, 40, 20}), {10, 500, 200, 300}},
        {"pushed down to a top padding", layout(screen, menu, {10, 5, 40, 20}, ltr, {0, 30, 0, 0}),
         {10, 30, 200, 100}},
        {"never larger than the overlay minus the padding",
         layout(screen, {200, 900}, {10, 10, 40, 20}, ltr, {0, 10, 0, 10}), {10, 10, 200, 780}},
        {"kept on the monitor nearest the anchor", layout({2000, 800}, menu, {1950, 10, 40, 20}, ltr, {}, sideBySide),
         {1800, 10, 200, 100}},
        {"a menu at a monitor's edge does not cross to the next one",
         layout({2000, 800}, menu, {900, 10, 40, 20}, ltr, {}, sideBySide), {800, 10, 200, 100}},
        {"the first of two equally near monitors", layout({2000, 800}, menu, {980, 10, 40, 20}, ltr, {}, sideBySide),
         {800, 10, 200, 100}},
        {"top padding counts from a lower monitor's top",
         layout({1000, 1600}, menu, {10, 805, 40, 20}, ltr, {0, 20, 0, 0}, stacked), {10, 820, 200, 100}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(popupMenuGeometry(c.in), c.expected) << c.name;
    }
}

// A closer that records what happened, for lines shown outside a popup.
class RecordingCloser : public MenuCloser {
public:
    explicit RecordingCloser(bool canClose) : canClose_(canClose) {}
    // False again after the first `pop`, as a popup that is gone can't be closed twice. A test
    // that needs another close must make a new closer.
    bool canPop() const override { return canClose_ && !popped; }
    void pop() override { popped = true; }
    bool popped = false;

private:
    bool canClose_;
};

// A line closes only if it is meant to dismiss and its closer can pop. Inline, where `canPop` is
// false, the action still runs but the dismiss callback does not.
TEST(MenuEntryButtonTest, ClosesFirstAndCallsDismissOnlyWhenItClosed)
{
    const struct {
        const char* name;
        bool dismissOnClicked;
        bool canPop;
        bool closes;
    } cases[] = {
        {"dismissing in a popup", true, true, true},
        {"dismissing inline", true, false, false},
        {"staying open", false, true, false},
    };
    for (const auto& c : cases) {
        RecordingCloser closer(c.canPop);
        QStringList events;
        MenuEntryButton entry;
        entry.text = QStringLiteral("Do");
        entry.dismissOnClicked = c.dismissOnClicked;
        entry.dismissCallback = [&] { events << QStringLiteral("dismiss"); };
        // Reads `popped` at the moment the action runs, so the recorded text tells whether the
        // menu had closed by then. A check after the click could not tell the two orders apart.
        entry.proc = [&] { events << (closer.popped ? QStringLiteral("proc after close") : QStringLiteral("proc")); };
        // The caller owns the built widget. It is declared after the entry, the closer and the
        // event list, so it is destroyed before the things its callbacks refer to.
        std::unique_ptr<QWidget> line(entry.build(MenuConfig{}, closer));
        EXPECT_EQ(line->height(), 20) << c.name;
        QTest::mouseClick(line.get(), Qt::LeftButton);
        const QStringList expected = c.closes ? QStringList{QStringLiteral("dismiss"), QStringLiteral("proc after close")}
                                              : QStringList{QStringLiteral("proc")};
        EXPECT_EQ(events, expected) << c.name;
        EXPECT_EQ(closer.popped, c.closes) << c.name;
    }
}

// Two lines that can't act for different reasons: one has no `proc`, the other has an `enabled`
// value that is false. The closer can pop and the first line is set to dismiss, so only its
// missing action keeps the menu open.
TEST(MenuEntryButtonTest, WithoutActionOrWhileDisabledItIgnoresPressesUntilEnabled)
{
    RecordingCloser closer(true);
    int dismissed = 0;
    int ran = 0;
    auto enabled = std::make_shared<ObservableBool>(false);

    MenuEntryButton noAction;
    noAction.text = QStringLiteral("Nothing");
    noAction.dismissOnClicked = true;
    noAction.dismissCallback = [&] { ++dismissed; };
    std::unique_ptr<QWidget> idle(noAction.build(MenuConfig{}, closer));

    MenuEntryButton gated;
    gated.text = QStringLiteral("Later");
    gated.enabled = enabled;
    gated.proc = [&] { ++ran; };
    std::unique_ptr<QWidget> line(gated.build(MenuConfig{}, closer));

    EXPECT_FALSE(idle->isEnabled());
    EXPECT_FALSE(line->isEnabled());
    QTest::mouseClick(idle.get(), Qt::LeftButton);
    QTest::mouseClick(line.get(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(closer.popped);

    // The line is already built, so this checks that it follows the observable while shown and
    // does not just read it once in `build`. The line without an action must stay disabled.
    enabled->setValue(true);
    EXPECT_TRUE(line->isEnabled());
    QTest::mouseClick(line.get(), Qt::LeftButton);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(idle->isEnabled());
}

// Width, minimum and maximum must all be 120: with the limits equal, neither the long label nor a
// surrounding layout can change the line's width.
TEST(MenuEntryButtonTest, BoxWidthFixesTheLineWidth)
{
    RecordingCloser closer(false);
    MenuEntryButton entry;
    entry.text = QStringLiteral("A rather long label for a line");
    entry.proc = [] {};
    MenuConfig config;
    config.boxWidth = 120;
    std::unique_ptr<QWidget> line(entry.build(config, closer));
    EXPECT_EQ(line->width(), 120);
    EXPECT_EQ(line->minimumWidth(), 120);
    EXPECT_EQ(line->maximumWidth(), 120);
}

// The menus' common colour is the accent blue, alpha first as the callers
// write it (0xAARRGGBB).
TEST(MenuConfigTest, TheDefaultLookIsTheAccentBlueWithItsHeights)
{
    const MenuConfig config;
    // Read in pairs: alpha FF, red 00, green 71, blue FF. A value written with alpha last would
    // give another colour here.
    EXPECT_EQ(config.commonColor.rgba(), 0xFF0071FFu) << config.commonColor.name(QColor::HexArgb).toStdString();
    EXPECT_EQ(config.height, 20.0);
    EXPECT_EQ(config.dividerHeight, 3.0);
    // With no box width set, the config asks for no fixed line width; the test above sets one.
    EXPECT_FALSE(config.boxWidth.has_value());
}

// A model behind a switch: it may refuse a value or fail.
struct SwitchModel {
    // `refuse` reports success but keeps the old value, so only reading back reveals it. `fail`
    // also keeps the old value, but its future carries an exception.
    enum class Mode { accept, refuse, fail };
    bool value = false;
    Mode mode = Mode::accept;
    int sets = 0;
    int reads = 0;

    QFuture<bool> get()
    {
        ++reads;
        return QtFuture::makeReadyFuture(value);
    }
    // Counts the call before choosing the outcome, so a test can wait for `sets` in every mode. A
    // failure is stored in the returned future and not thrown at the caller.
    QFuture<void> set(bool v)
    {
        ++sets;
        if (mode == Mode::fail) {
            return QtFuture::makeExceptionalFuture(std::make_exception_ptr(std::runtime_error("refused")));
        }
        if (mode == Mode::accept) {
            value = v;
        }
        return QtFuture::makeReadyFuture();
    }
};

// Waits until the events posted so far have run: a marker posted now runs
// after them.
bool runPostedEvents()
{
    bool ran = false;
    QMetaObject::invokeMethod(qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
    return waitUntil([&] { return ran; });
}

// Finds the box by its object name; the line keeps owning it. The result is null if the line has
// no such child, and the callers use it unchecked.
QCheckBox* boxOf(QWidget* line)
{
    return line->findChild<QCheckBox*>(QStringLiteral("menuEntrySwitchBox"));
}

// Both kinds of switch start at false and are pressed once, asking for true. `MenuEntrySwitch`
// reads the model again, so a refusal shows false. `MenuEntrySwitchSync` has no getter and goes by
// the future alone: a refusal, which finishes normally, shows true although the model still holds
// false, and only a failure leaves it at false.
TEST(MenuEntrySwitchTest, ShowsWhatTheModelHoldsAfterASet)
{
    const struct {
        const char* name;
        SwitchModel::Mode mode;
        bool sync;
        bool shown;
    } cases[] = {
        {"accepted, read back", SwitchModel::Mode::accept, false, true},
        {"refused, read back", SwitchModel::Mode::refuse, false, false},
        {"failed, read back", SwitchModel::Mode::fail, false, false},
        {"accepted, kept by the caller", SwitchModel::Mode::accept, true, true},
        {"refused, kept by the caller", SwitchModel::Mode::refuse, true, true},
        {"failed, kept by the caller", SwitchModel::Mode::fail, true, false},
    };
    for (const auto& c : cases) {
        SwitchModel model;
        model.mode = c.mode;
        // Held through the base class so that both kinds go through the same press and the same
        // checks. The model is declared first because the callbacks hold a reference to it and it
        // must outlive the entry.
        std::unique_ptr<MenuEntrySwitchBase> entry;
        if (c.sync) {
            entry = std::make_unique<MenuEntrySwitchSync>(QStringLiteral("Toggle"), std::make_shared<ObservableBool>(false),
                                                          [&](bool v) { return model.set(v); });
        } else {
            entry = std::make_unique<MenuEntrySwitch>(
                QStringLiteral("Toggle"), [&] { return model.get(); }, [&](bool v) { return model.set(v); });
        }
        RecordingCloser closer(true);
        std::unique_ptr<QWidget> line(entry->build(MenuConfig{}, closer));
        // The press goes to the line itself and not to the box, so it checks that the label area
        // switches too.
        QTest::mouseClick(line.get(), Qt::LeftButton, {}, QPoint(5, 10));
        ASSERT_TRUE(waitUntil([&] { return model.sets == 1; })) << c.name;
        // The first read fills the switch and the second follows the set, hence 2. A failed set is
        // not waited on for a second read, and the synchronous switch never calls `get`.
        if (!c.sync && c.mode != SwitchModel::Mode::fail) {
            ASSERT_TRUE(waitUntil([&] { return model.reads == 2; })) << c.name;
        }
        // The answer reaches the switch in an event already posted.
        ASSERT_TRUE(runPostedEvents()) << c.name;
        // The observable and the box are checked separately: the box could keep the state of the
        // press while the value behind it went back.
        EXPECT_EQ(entry->current()->value(), c.shown) << c.name;
        EXPECT_EQ(boxOf(line.get())->isChecked(), c.shown) << c.name;
    }
}

// Nothing is pressed and the model starts at true, so a checked box can come only from the getter.
// The value arrives after the line may have been built, so the test waits for it.
TEST(MenuEntrySwitchTest, TheGetterFillsTheValueAfterConstruction)
{
    SwitchModel model;
    model.value = true;
    MenuEntrySwitch entry(
        QStringLiteral("Toggle"), [&] { return model.get(); }, [&](bool v) { return model.set(v); });
    RecordingCloser closer(true);
    std::unique_ptr<QWidget> line(entry.build(MenuConfig{}, closer));
    ASSERT_TRUE(waitUntil([&] { return boxOf(line.get())->isChecked(); }));
}

TEST(MenuEntrySwitchTest, TheBoxSetsItsOwnValueAndADisabledSwitchIgnoresPresses)
{
    SwitchModel model;
    auto current = std::make_shared<ObservableBool>(false);
    auto enabled = std::make_shared<ObservableBool>(true);
    MenuEntrySwitchSync entry(QStringLiteral("Toggle"), current, [&](bool v) { return model.set(v); });
    entry.enabled = enabled;
    entry.dismissOnClicked = true;
    RecordingCloser closer(true);
    std::unique_ptr<QWidget> line(entry.build(MenuConfig{}, closer));
    line->resize(200, 20);
    QCheckBox* box = boxOf(line.get());
    // Pressing the box itself must do what pressing the line does: set the value and, as the entry
    // dismisses, close the menu.
    box->click();
    ASSERT_TRUE(waitUntil([&] { return current->value(); }));
    EXPECT_TRUE(closer.popped);

    enabled->setValue(false);
    EXPECT_FALSE(box->isEnabled());

    // Disabled when the menu opened: neither the line nor the box reacts, and
    // the label keeps its colour.
    RecordingCloser again(true);
    // The same entry builds a second line, this time with `enabled` already false, which checks
    // the state taken at build time and not a later change.
    std::unique_ptr<QWidget> disabledLine(entry.build(MenuConfig{}, again));
    QTest::mouseClick(disabledLine.get(), Qt::LeftButton, {}, QPoint(5, 10));
    boxOf(disabledLine.get())->click();
    // Lets any set that a press had queued run first; otherwise the count below could pass too
    // early. It stays at 1, from the first box press.
    ASSERT_TRUE(runPostedEvents());
    EXPECT_EQ(model.sets, 1);
    EXPECT_FALSE(again.popped);
}

// Follows one real popup from `showMenu` to its deletion. `showMenu` returns while the menu is
// still open, and its future finishes only once the menu has closed.
TEST(PopupMenuRouteTest, ShowsAtTheAnchorAndFinishesWhenALineClosesIt)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    bool ran = false;
    bool closedBeforeAction = false;
    auto entry = std::make_shared<MenuEntryButton>();
    entry->text = QStringLiteral("Go");
    entry->dismissOnClicked = true;
    QFuture<void> closed;
    entry->proc = [&] {
        ran = true;
        // No active popup while the action runs means the menu was closed first, so an action that
        // opens a dialog or another menu does not compete with it.
        closedBeforeAction = QApplication::activePopupWidget() == nullptr;
    };
    auto divider = std::make_shared<MenuEntryDivider>();
    closed = material_mod_popup_menu::showMenu(&window, {entry, divider}, QRect(30, 40, 10, 10));
    auto* route = qobject_cast<PopupMenuRoute*>(QApplication::activePopupWidget());
    ASSERT_NE(route, nullptr);
    // The anchor is given in the window's coordinates but a popup's geometry is in screen
    // coordinates, hence the mapping.
    EXPECT_EQ(route->geometry().topLeft(), window.mapToGlobal(QPoint(30, 40)));
    // 8 above, one line, a divider, 8 below.
    EXPECT_EQ(route->height(), 8 + 20 + 3 + 8 + 2);
    EXPECT_FALSE(closed.isFinished());

    // Becomes null when the route is deleted. The raw pointer must not be used after the click,
    // because the menu deletes itself on closing.
    QPointer<PopupMenuRoute> alive(route);
    route->findChild<QPushButton*>(QStringLiteral("menuEntryButton"))->click();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(closedBeforeAction);
    // The action ran within the click and needed no wait, but the future's end and the deletion
    // may come on a later turn of the event loop.
    ASSERT_TRUE(waitUntil([&] { return closed.isFinished() && alive.isNull(); }));
}

// Closing without choosing must finish the future too, or a caller waiting for the menu would wait
// forever.
TEST(PopupMenuRouteTest, EscapeClosesIt)
{
    QWidget window;
    window.show();
    auto entry = std::make_shared<MenuEntryButton>();
    entry->text = QStringLiteral("Go");
    QFuture<void> closed = material_mod_popup_menu::showMenu(&window, {entry}, QRect(0, 0, 1, 1));
    QWidget* route = QApplication::activePopupWidget();
    ASSERT_NE(route, nullptr);
    QTest::keyClick(route, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return closed.isFinished(); }));
}

// The button keeps one `QMenu` for its whole life and only the entries change. The builder's
// counter is part of the text, so "Entry 2" in the second round proves a new build and not
// leftovers.
TEST(MenuButtonTest, EntriesAreBuiltEachTimeItOpensAndFreedAfterTheyActed)
{
    MenuButton button(QIcon{}, QColor(Qt::transparent), QColor(Qt::gray));
    int builds = 0;
    int triggered = 0;
    button.setMenuBuilder([&](QMenu& menu) {
        ++builds;
        QAction* action = menu.addAction(QStringLiteral("Entry %1").arg(builds));
        QObject::connect(action, &QAction::triggered, &button, [&] { ++triggered; });
        menu.addAction(QStringLiteral("Other"))->setCheckable(true);
    });
    QMenu* menu = button.menu();
    ASSERT_NE(menu, nullptr);
    QPointer<QAction> first;
    for (int round = 1; round <= 2; ++round) {
        // Posted before `showMenu`, which does not return while the menu is open, so this runs
        // with the menu showing. It has to hide the menu, or `showMenu` would never come back.
        QMetaObject::invokeMethod(
            menu,
            [&, menu, round] {
                ASSERT_EQ(menu->actions().size(), 2);
                EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Entry %1").arg(round));
                first = menu->actions().first();
                // As a chosen entry: the menu hides, then the action fires.
                menu->hide();
                // The action must outlive the hiding: entries freed as soon as the menu hides
                // would be gone before a chosen one could fire.
                first->trigger();
            },
            Qt::QueuedConnection);
        button.showMenu();
        EXPECT_EQ(triggered, round);
        // Freeing comes later than the return of `showMenu`. Waiting for it here makes the next
        // round start from an empty menu.
        ASSERT_TRUE(waitUntil([&] { return first.isNull() && menu->actions().isEmpty(); }));
    }
    EXPECT_EQ(builds, 2);
}

TEST(MenuButtonTest, FillsWithTheHoverColourWhileThePointerIsOver)
{
    MenuButton button(QIcon{}, QColor(Qt::white), QColor(Qt::blue));
    button.resize(32, 32);
    button.show();
    EXPECT_EQ(button.background(), QColor(Qt::white));
    // Enter and leave events are sent by hand, so the result does not depend on where a real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.hovering());
    EXPECT_EQ(button.background(), QColor(Qt::blue));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.background(), QColor(Qt::white));
}

} // namespace
} // namespace app
