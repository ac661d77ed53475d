// The title row's tab strip and action panel on offscreen widgets: tab
// icons, elided labels, the close button of a hovered tab, the selected tab's
// border, and the drop-down of tabs scrolled out of view.

#include "widgets/tabs/tab_strip.h"

#include "widgets/tabs/action_panel.h"
#include "widgets/tabs/tab_icons.h"
#include "models/shell/desktop_tab_controller.h"
#include "test_support/qt_wait.h"
#include "tests/fake_scheduler.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QWheelEvent>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <memory>

namespace app {
namespace {

using test_support::waitUntil;

// Builds a title row in which one controller feeds both the tab strip and the action panel, all
// timed by one fake clock. Tests change tabs through the controller and then look at the widgets
// that result. Call build before add or any use of the pointers, which are null until then.
class TabStripTest : public ::testing::Test {
protected:
    // A title row of the given width holding the strip and the panel.
    void build(DesktopTabType type, int width)
    {
        controller = std::make_unique<DesktopTabController>(type, &clock);
        row = std::make_unique<QWidget>();
        row->resize(width, 28);
        auto* layout = new QHBoxLayout(row.get());
        layout->setContentsMargins(0, 0, 0, 0);
        TabStrip::Options options;
        // Opaque blue as 0xAARRGGBB, the same form QImage::pixel returns, so a test can compare a
        // drawn pixel with it directly.
        options.selectedBorderColor = 0xFF0071FF;
        strip = new TabStrip(*controller, std::move(options), clock, row.get());
        // The panel takes a reference to the strip, so the strip has to be made first.
        panel = new WindowActionPanel(*controller, *strip, nullptr, {}, row.get());
        layout->addWidget(strip);
        // The stretch takes up spare width, which keeps the panel at the right end of the row.
        layout->addStretch(1);
        layout->addWidget(panel);
        // A child widget counts as visible only while its ancestors are shown, so the visibility
        // checks depend on this.
        row->show();
    }

    void add(const QString& key, const QString& label, bool icons = true)
    {
        TabInfo tab;
        tab.key = key;
        tab.label = label;
        if (icons) {
            tab.selectedIcon = QStringLiteral(":/assets/tab_desktop.svg");
            tab.unselectedIcon = QStringLiteral(":/assets/tab_desktop_outline.svg");
        }
        controller->add(std::move(tab));
    }

    // Members are destroyed in reverse order: the row goes first with its widgets, then the
    // controller and the clock they refer to.
    test::FakeScheduler clock;
    std::unique_ptr<DesktopTabController> controller;
    std::unique_ptr<QWidget> row;
    // Both pointers are borrowed; the row owns the widgets as their parent and deletes them.
    TabStrip* strip = nullptr;
    WindowActionPanel* panel = nullptr;
};

TEST_F(TabStripTest, AnIconNeedsBothPicturesAndALongLabelIsElidedWithItsTooltip)
{
    build(DesktopTabType::remoteScreen, 1200);
    struct Row {
        const char* key;
        QString selected;
        QString unselected;
        bool iconShown;
    };
    // A tab with just the selected picture shows no icon at all, the same as a tab with none.
    for (const Row& r : {Row{"both", QStringLiteral(":/assets/tab_desktop.svg"),
                             QStringLiteral(":/assets/tab_desktop_outline.svg"), true},
                         Row{"selectedOnly", QStringLiteral(":/assets/tab_desktop.svg"), QString(), false},
                         Row{"none", QString(), QString(), false}}) {
        TabInfo tab;
        tab.key = QString::fromLatin1(r.key);
        tab.label = tab.key;
        tab.selectedIcon = r.selected;
        tab.unselectedIcon = r.unselected;
        controller->add(std::move(tab));
        ASSERT_NE(strip->tabWidget(QString::fromLatin1(r.key)), nullptr);
        // isVisibleTo asks whether the icon would show if the row did, so the result does not hang
        // on the window's own state.
        EXPECT_EQ(strip->tabWidget(QString::fromLatin1(r.key))->icon()->isVisibleTo(row.get()), r.iconShown) << r.key;
    }
    // 300 letters are far wider than the label's limit of 200, so the text is cut and ends in an
    // ellipsis (U+2026), while the tooltip keeps it whole.
    const QString longLabel = QString(300, QLatin1Char('w'));
    add(QStringLiteral("long"), longLabel);
    QLabel* label = strip->tabWidget(QStringLiteral("long"))->label();
    EXPECT_LE(label->width(), 200);
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(label->toolTip(), longLabel);
}

// Hovering must not change a tab's width, or its neighbours would shift under the pointer. The
// width is therefore taken before the pointer enters and compared while the button shows.
TEST_F(TabStripTest, TheCloseButtonShowsOnlyOverAClosableTabInARoomKeptForIt)
{
    build(DesktopTabType::fileTransfer, 1200);
    add(QStringLiteral("a"), QStringLiteral("a"));
    TabInfo fixed;
    fixed.key = QStringLiteral("fixed");
    fixed.label = fixed.key;
    fixed.closable = false;
    controller->add(std::move(fixed));
    TabWidget* tab = strip->tabWidget(QStringLiteral("a"));
    const int width = tab->width();
    EXPECT_FALSE(tab->closeButton()->isVisible());

    // Enter and leave are sent by hand, as no real pointer moves here. The same enter event serves
    // all three hovers.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(tab, &enter);
    EXPECT_TRUE(tab->closeButton()->isVisible());
    EXPECT_EQ(tab->width(), width) << "the 18 are kept whether shown or not";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tab, &leave);
    EXPECT_FALSE(tab->closeButton()->isVisible());

    TabWidget* fixedTab = strip->tabWidget(QStringLiteral("fixed"));
    QApplication::sendEvent(fixedTab, &enter);
    EXPECT_FALSE(fixedTab->closeButton()->isVisible());

    // The pointer left above, so the tab is entered again to bring its button back before the
    // click. The tab must then be gone from the controller, not merely from the strip.
    QApplication::sendEvent(tab, &enter);
    tab->closeButton()->click();
    EXPECT_EQ(controller->keys(), QStringList{QStringLiteral("fixed")});
}

TEST_F(TabStripTest, OnlyTheSelectedTabHasTheBlueBottomLine)
{
    build(DesktopTabType::remoteScreen, 1200);
    add(QStringLiteral("a"), QStringLiteral("a"));
    add(QStringLiteral("b"), QStringLiteral("b"));
    // Selects "a" explicitly, so the test does not rely on which tab is selected after adding.
    controller->jumpTo(0);
    const auto bottomMiddle = [&](const QString& key) {
        TabWidget* w = strip->tabWidget(key);
        const QImage image = w->grab().toImage();
        // Reads the lowest row of pixels, a quarter of the way along the tab.
        return image.pixel(image.width() / 4, image.height() - 1);
    };
    EXPECT_EQ(bottomMiddle(QStringLiteral("a")), 0xFF0071FFu);
    EXPECT_NE(bottomMiddle(QStringLiteral("b")), 0xFF0071FFu);
}

// A tab draws the looks of its icon and close button when it first shows
// them: each selection and theme shows the pictures of that state in that
// theme's colours.
TEST_F(TabStripTest, TheIconAndCloseLooksFollowTheSelectionAndTheTheme)
{
    build(DesktopTabType::remoteScreen, 1200);
    add(QStringLiteral("a"), QStringLiteral("a"));
    add(QStringLiteral("b"), QStringLiteral("b"));
    // The expected pictures come from tintedIcon itself, so this checks which picture, size and
    // colour a tab picks, not how the tinting is done. The tab icon changes both picture and
    // colour with the selection, the close icon only its colour.
    const auto expectLooks = [&](const QString& key, bool selected, const TabbarTheme& theme, const char* when) {
        TabWidget* tab = strip->tabWidget(key);
        ASSERT_NE(tab, nullptr);
        const QImage icon = tintedIcon(selected ? QStringLiteral(":/assets/tab_desktop.svg")
                                                : QStringLiteral(":/assets/tab_desktop_outline.svg"),
                                       18,
                                       theme.color(selected ? TabbarColor::selectedTabIcon
                                                            : TabbarColor::unselectedTabIcon))
                                .toImage();
        const QImage close = tintedIcon(QStringLiteral(":/assets/close.svg"), 18,
                                        theme.color(selected ? TabbarColor::selectedIcon : TabbarColor::unselectedIcon))
                                 .toImage();
        EXPECT_EQ(tab->icon()->pixmap().toImage(), icon) << key.toStdString() << " " << when;
        EXPECT_EQ(tab->closeButton()->icon().pixmap(QSize(18, 18)).toImage(), close)
            << key.toStdString() << " " << when;
    };
    // Light comes round again after dark, and tab 0 again after tab 1, so a look kept from an
    // earlier state and shown in the wrong one would be caught.
    for (const TabbarTheme& theme : {TabbarTheme::light(), TabbarTheme::dark(), TabbarTheme::light()}) {
        strip->setTheme(theme);
        for (const int selected : {0, 1, 0}) {
            controller->jumpTo(selected);
            ASSERT_TRUE(waitUntil([&] { return strip->tabWidget(QStringLiteral("a"))->isSelected() == (selected == 0); }));
            const char* when = theme.colors == TabbarTheme::dark().colors ? "dark" : "light";
            expectLooks(QStringLiteral("a"), selected == 0, theme, when);
            expectLooks(QStringLiteral("b"), selected == 1, theme, when);
        }
    }
}

// Eight tabs don't fit in a row 500 wide, so with the first one selected the later ones lie out of
// view. The drop-down must list those and leave out "k1".
TEST_F(TabStripTest, TheDropDownOffersTabsOutOfViewInTabOrder)
{
    build(DesktopTabType::remoteScreen, 500);
    for (int i = 1; i <= 8; ++i) {
        add(QStringLiteral("k%1").arg(i), QStringLiteral("peer %1").arg(i));
    }
    controller->jumpTo(0);
    // The fake clock moves only by advance, so work scheduled on it needs this step; waitUntil
    // covers whatever finishes outside that clock.
    clock.advance(500);
    TabDropDownButton* dropDown = panel->dropDown();
    ASSERT_TRUE(waitUntil([&] { return dropDown->isVisible(); }));
    const QStringList listed = dropDown->listedKeys();
    ASSERT_FALSE(listed.isEmpty());
    EXPECT_FALSE(listed.contains(QStringLiteral("k1"))) << "the first tab is in view";
    EXPECT_EQ(listed.last(), QStringLiteral("k8"));
    // Sorting as text matches tab order only because the numbers have one digit: "k10" would sort
    // before "k2", so more than nine tabs need another check.
    QStringList inOrder = listed;
    std::sort(inOrder.begin(), inOrder.end());
    EXPECT_EQ(listed, inOrder);
    // The number is the tab's place among all the tabs, not its place in the shorter list.
    EXPECT_EQ(dropDown->itemText(QStringLiteral("k8")), QStringLiteral("8. peer 8"));

    QMenu* menu = dropDown->openMenu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    // One menu entry for each listed key. The entries are widget actions, so the height is read
    // from the widget they hold.
    ASSERT_EQ(actions.size(), listed.size());
    auto* last = qobject_cast<QWidgetAction*>(actions.last())->defaultWidget();
    EXPECT_EQ(last->height(), 32);
    menu->close();
}

// Every turn of the wheel starts the 50 ms wait anew. Turns at 0 and 30 ms leave the strip still
// at 79 ms, though the first turn is long past its 50, and it scrolls at 80.
TEST_F(TabStripTest, TheWheelScrollsTheStripOnceItRestsFiftyMilliseconds)
{
    build(DesktopTabType::remoteScreen, 500);
    for (int i = 1; i <= 8; ++i) {
        add(QStringLiteral("k%1").arg(i), QStringLiteral("peer %1").arg(i));
    }
    controller->jumpTo(0);
    clock.advance(500);
    // The strip must have room to scroll and stand at 0, or the later checks of its position would
    // prove nothing.
    ASSERT_TRUE(waitUntil([&] { return strip->canScroll() && strip->horizontalScrollBar()->value() == 0; }));
    const auto turn = [&] {
        // An angle delta of -120 is one notch of a common wheel, turned down; the strip answers
        // this vertical turn by scrolling sideways.
        QWheelEvent wheel(QPointF(10, 10), strip->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(strip, &wheel);
    };
    turn();
    clock.advance(30);
    turn();
    clock.advance(49);
    // Lets queued events run first, so a 0 means that no scroll was started, not that one is still
    // waiting.
    QApplication::processEvents();
    EXPECT_EQ(strip->horizontalScrollBar()->value(), 0) << "the wheel has not rested yet";
    clock.advance(1);
    EXPECT_TRUE(waitUntil([&] { return strip->horizontalScrollBar()->value() > 0; }));
}

// Long labels crowd a row just 200 wide, so lack of room alone must not bring up the drop-down: a
// lone tab gets none, and a terminal window gets none even with two.
TEST_F(TabStripTest, NoDropDownForOneTabOrInATerminalWindow)
{
    for (const DesktopTabType type : {DesktopTabType::remoteScreen, DesktopTabType::terminal}) {
        build(type, 200);
        add(QStringLiteral("k1"), QString(60, QLatin1Char('x')));
        if (type == DesktopTabType::terminal) {
            add(QStringLiteral("k2"), QString(60, QLatin1Char('y')));
        }
        clock.advance(500);
        // Gives pending updates a chance to show the button before its absence is checked.
        QApplication::processEvents();
        EXPECT_FALSE(panel->showTabDropDown()) << desktopTabTypeName(type).toStdString();
        EXPECT_FALSE(panel->dropDown()->isVisible());
    }
}

} // namespace
} // namespace app
