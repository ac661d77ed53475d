// The peer tabs of the main window on the offscreen platform, over the
// stand-in core with seeded peer records: loads reaching cards, online
// answers, layouts, card menus, and the selection bar's bulk actions.

#include "models/platform/core_access.h"
#include "pages/peers/peer_tab_page.h"
#include "widgets/base/material_mod_popup_menu.h"
#include "tests/find_shown.h"
#include "tests/menu_lines.h"

#include "services/theme/my_theme.h"
#include "widgets/peers/autocomplete_peer_tile.h"
#include "widgets/peers/peer_card.h"
#include "widgets/peers/peers_view.h"
#include "bridge/pellora_impl.h"
#include "models/account/ab_model.h"
#include "models/account/group_model.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "main/main.h"
#include "models/session/ffi.h"
#include "models/peers/peer_search.h"
#include "models/peers/peer_tab_model.h"
#include "models/peers/peers.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/shell/translation.h"
#include "stand_in_core.h"
#include "test_support/qt_prints.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionViewItem>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>

#include <dlfcn.h>

#include <algorithm>
#include <climits>

#include <filesystem>
#include <fstream>

namespace app {
namespace {

using test_support::waitUntil;

// Runs the application's main window, or a page or tile alone, over files seeded in a temporary
// home and operates it with synthetic mouse events and button clicks. The order is fixed: a home,
// then writeState, then the engine, then a wait until the cards are there. Results are read from
// the view's model, the tab model, AppOptions, the stored state and the core's call log. What
// depends on the core arrives later and is polled with waitUntil, while what must happen at once
// is checked without a wait, so adding one there would weaken the test.
constexpr const char* kPeers = R"({"peers": {
  "111111111": {"info": {"username": "ann", "hostname": "lab", "platform": "Windows"}, "options": {"alias": "Office"},
                "tags": ["work"], "hash": "h"},
  "222222222": {"info": {"username": "", "hostname": "build", "platform": "Linux"}},
  "333333333": {"info": {"username": "bob", "hostname": "mini", "platform": "Mac OS"}},
  "444444444": {"info": {"username": "eve", "hostname": "tablet", "platform": "Android"}}},
  "recent": ["111111111", "222222222", "333333333", "444444444"], "fav": ["222222222"]})";

// The directory is asked for at the time of the call, so a TempHome has to exist already. Both
// streams are temporaries that close at the end of their statement, which means the files are
// complete when the function returns.
void writeState(const char* state, const char* answers)
{
    const std::filesystem::path dir = core::stateDirectory();
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "state.json") << state;
    std::ofstream(dir / "test_answers.json") << answers;
}

// Reads the state file itself and not a model, so it shows what was really stored. A file that is
// missing or cannot be parsed gives an empty list.
QStringList storedFavourites()
{
    std::ifstream in(core::stateDirectory() / "state.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QStringList ids;
    for (const QJsonValue& v : QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().value(QStringLiteral("fav")).toArray()) {
        ids.append(v.toString());
    }
    return ids;
}

struct MainWindow {
    MainWindow() : engine(&app::main, {})
    {
        // The device info has to be known before run() starts the application, and the window has
        // its size and its view by then, so the first layout already happens at 800 by 600.
        engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        view = new engine::EngineView(engine);
        window.setCentralWidget(view);
        window.resize(800, 600);
        engine.run();
    }
    // Calls still queued in the core would land in the next test's HOME.
    ~MainWindow() { core::drainCoreTasks(5000); }
    PeerTabPage* page() const { return view->findChild<PeerTabPage*>(); }
    PeerTabModel& tabs() { return engine.registry().get<FFI>().peerTabModel(); }
    PeersView* recent() const { return page()->view(0); }
    // The ids in the order of the cards, after search and sorting, so a comparison with a list
    // checks both the choice and the order.
    QStringList shownIds(PeersView* v) const
    {
        QStringList ids;
        for (const auto& p : v->model().peers()) {
            ids.append(p->id);
        }
        return ids;
    }
    bool toastShown() const
    {
        return window.findChild<QLabel*>(QStringLiteral("toast")) != nullptr;
    }

    // Destruction runs the other way round: the destructor's body drains the core first, then the
    // window goes with its widgets, and the engine they use goes last.
    engine::Engine engine;
    QMainWindow window;
    engine::EngineView* view = nullptr;
};

void mouse(QWidget* target, QEvent::Type type, const QPoint& pos)
{
    // The last button argument is the state after the event, so a release reports no button held.
    // The event goes directly to the target without a hit test, and its handlers have run when
    // sendEvent returns.
    QMouseEvent event(type, pos, target->mapToGlobal(pos), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void click(QWidget* target, const QPoint& pos)
{
    mouse(target, QEvent::MouseButtonPress, pos);
    mouse(target, QEvent::MouseButtonRelease, pos);
}

// A press of the secondary button, as a context menu is asked for.
void rightPress(QWidget* target, const QPoint& pos)
{
    QMouseEvent event(QEvent::MouseButtonPress, pos, target->mapToGlobal(pos), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The page's popup menu of that name once it shows.
PopupMenuRoute* shownMenu(const char* name)
{
    PopupMenuRoute* menu = nullptr;
    // The result of the wait is left aside because menu tells the same: it stays null if nothing
    // showed in time, and callers must check it.
    waitUntil([&] { return (menu = test::findShown<PopupMenuRoute>(QString::fromLatin1(name))) != nullptr; });
    return menu;
}

// The main window over the seeded peers, once the recent cards are laid out.
void waitForRecentCards(MainWindow& w, int count)
{
    // Starting the whole application takes longer than a single step, hence the limit of 15
    // seconds. As ASSERT merely leaves this function, callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_TRUE(waitUntil([&] { return w.page() && w.recent()->model().rowCount() == count; }, 15000));
    PeersView* recent = w.recent();
    // Rows in the model do not mean that the list has placed them. Tests click at positions taken
    // from the layout, so the last card must have a rectangle that is not empty.
    ASSERT_TRUE(waitUntil([&] { return !recent->listView()->visualRect(recent->model().index(count - 1)).isEmpty(); }));
    // The tab model receives its peers separately from the cards, so a matching row count does not
    // yet mean that it knows them.
    ASSERT_TRUE(waitUntil([&] { return w.tabs().currentTabCachedPeers().size() == count; }));
}

// A HOME with the four stored peers and the main window over it, its
// recent cards laid out.
class PeerTabsOverStoredPeers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(waitForRecentCards(w, 4)); }

    test_support::TempHome home_;
    // Members are initialised in the order of declaration. This one stands between the home and
    // the window, so the comma expression writes the files after the home is set up and before the
    // application starts.
    bool written_ = (writeState(kPeers, "{}"), true);
    MainWindow w;
};

const QStringList recentOrder{QStringLiteral("111111111"), QStringLiteral("222222222"), QStringLiteral("333333333"),
                              QStringLiteral("444444444")};

TEST(PeerTabs, RecentPeersReachTheCardsWithTheirOnlineState)
{
    test_support::TempHome home;
    writeState(kPeers, R"({"peer_lists": {"online": ["111111111", "333333333"]}})");
    MainWindow w;
    ASSERT_NO_FATAL_FAILURE(waitForRecentCards(w, 4));
    EXPECT_EQ(w.shownIds(w.recent()), recentOrder) << "the core's order, never sorted";
    EXPECT_FALSE(w.recent()->showsEmptyPage());
    // The load asks for the shown ids; the answer sets the flags.
    ASSERT_TRUE(waitUntil([&] { return w.recent()->model().peers()[0]->online; }));
    // Both online ids come in one answer, so once the first card's flag is set the others can be
    // checked without a further wait.
    EXPECT_FALSE(w.recent()->model().peers()[1]->online);
    EXPECT_TRUE(w.recent()->model().peers()[2]->online);
    EXPECT_GE(test::coreCallCount("query_onlines"), 1);
    EXPECT_EQ(w.recent()->model().peers()[0]->alias, QStringLiteral("Office"));
    EXPECT_EQ(w.recent()->model().data(w.recent()->model().index(0), Qt::ToolTipRole).toString().contains(
                  QStringLiteral("Tags: work")),
              true);
    // Select shows once the tab has peers; sort is absent on Recent sessions.
    ASSERT_TRUE(waitUntil([&] { return w.page()->findChild<QToolButton*>(QStringLiteral("select"))->isVisible(); }));
    EXPECT_FALSE(w.page()->findChild<QToolButton*>(QStringLiteral("sortBy"))->isVisible());

    // Favourites: another view with its own list, and the sort chooser.
    w.page()->switcher()->tabBarClicked(1);
    PeersView* fav = w.page()->view(1);
    ASSERT_TRUE(waitUntil([&] { return fav->model().rowCount() == 1; }));
    EXPECT_EQ(w.tabs().currentTab(), 1);
    EXPECT_TRUE(waitUntil([&] {
        return w.engine.registry().get<AppOptions>().get(kPeerTabIndex) == QLatin1String("1");
    }));
    EXPECT_TRUE(w.page()->findChild<QToolButton*>(QStringLiteral("sortBy"))->isVisible());

    // Discovered: empty, so the sad face and its tip (its page is built on
    // this first selection, with the core's words for the tip).
    w.page()->switcher()->tabBarClicked(2);
    ASSERT_TRUE(waitUntil([&] { return w.tabs().currentTab() == 2; }));
    EXPECT_TRUE(w.page()->view(2)->showsEmptyPage());
    EXPECT_EQ(w.page()->view(2)->listView(), nullptr) << "no item view is made for a tab with no peers";
    // The tip is compared with the translation of its key in the same engine, so the test does not
    // depend on the wording; the next check excludes an empty translation.
    EXPECT_EQ(w.page()->view(2)->findChild<QLabel*>(QStringLiteral("emptyText"))->text(),
              translate(w.engine, QStringLiteral("empty_lan_tip")));
    EXPECT_NE(w.page()->view(2)->findChild<QLabel*>(QStringLiteral("emptyText"))->text(), QString());
}

TEST_F(PeerTabsOverStoredPeers, ATabsPageIsBuiltWhenFirstSelectedAndShowsAtOnce)
{
    // At first only the tab on screen has a page: no other view, no address book, no groups.
    EXPECT_EQ(w.page()->findChildren<PeersView*>().size(), 1);
    EXPECT_EQ(w.page()->findChild<QWidget*>(QStringLiteral("AddressBook")), nullptr);
    EXPECT_EQ(w.page()->findChild<QWidget*>(QStringLiteral("MyGroup")), nullptr);
    PeersView* recent = w.recent();

    // Finds a tab by the number kept in its data and not by its position, and emits a click there.
    // It returns false when the bar has no such tab, which callers turn into a failure that names
    // it.
    const auto select = [&](PeerTabIndex tab) {
        QTabBar* bar = w.page()->switcher();
        for (int i = 0; i < bar->count(); ++i) {
            if (bar->tabData(i).toInt() == static_cast<int>(tab)) {
                emit bar->tabBarClicked(i);
                return true;
            }
        }
        return false;
    };
    // Selected, a page is there and on screen before the loop turns again:
    // never an empty page in between.
    const struct {
        PeerTabIndex tab;
        const char* page;
    } rows[] = {{PeerTabIndex::fav, nullptr}, {PeerTabIndex::ab, "AddressBook"}, {PeerTabIndex::group, "MyGroup"}};
    for (const auto& row : rows) {
        ASSERT_TRUE(select(row.tab)) << static_cast<int>(row.tab);
        // The address book and the groups have a page of their own around the view and are found
        // by name. A null name means that the PeersView itself is the page; the cast gives both
        // branches one type.
        QWidget* page = row.page ? w.page()->findChild<QWidget*>(QString::fromLatin1(row.page))
                                 : static_cast<QWidget*>(w.page()->view(static_cast<int>(row.tab)));
        ASSERT_NE(page, nullptr) << static_cast<int>(row.tab);
        EXPECT_TRUE(page->isVisible()) << static_cast<int>(row.tab);
        EXPECT_FALSE(recent->isVisible()) << static_cast<int>(row.tab);
        EXPECT_EQ(w.tabs().currentTab(), static_cast<int>(row.tab));
    }
    // The favourites' page, built late, loads its card as before.
    ASSERT_TRUE(select(PeerTabIndex::fav));
    PeersView* fav = w.page()->view(static_cast<int>(PeerTabIndex::fav));
    ASSERT_TRUE(waitUntil([&] { return fav->model().rowCount() == 1; }));
    EXPECT_EQ(w.shownIds(fav), QStringList{QStringLiteral("222222222")});
    // Pages are built once: back on Recent sessions, the same view with its cards.
    ASSERT_TRUE(select(PeerTabIndex::recent));
    EXPECT_EQ(w.recent(), recent);
    EXPECT_TRUE(recent->isVisible());
    EXPECT_EQ(recent->model().rowCount(), 4);
    // Discovered was not selected in this test, so it adds no view: Recent, Favourites and the two
    // containers make 4 of the five tabs.
    EXPECT_EQ(w.page()->findChildren<PeersView*>().size(), 4) << "recent, favourites, the book's and the groups'";
}

TEST_F(PeerTabsOverStoredPeers, SearchFiltersTheCardsAndClosingClearsIt)
{
    w.page()->findChild<QToolButton*>(QStringLiteral("searchOpen"))->click();
    auto* field = w.page()->findChild<QLineEdit*>(QStringLiteral("searchField"));
    ASSERT_TRUE(field->isVisible());
    EXPECT_EQ(w.page()->findChild<QWidget*>(QStringLiteral("searchBox"))->width(), 140);
    // The blank and the capitals have to go before the comparison: " MIN" becomes "min", which is
    // found in the host name "mini".
    field->setText(QStringLiteral(" MIN"));
    EXPECT_EQ(w.shownIds(w.recent()), QStringList{QStringLiteral("333333333")}) << "trimmed and lower-cased";
    field->setText(QStringLiteral("nobody"));
    EXPECT_TRUE(w.shownIds(w.recent()).isEmpty());
    EXPECT_FALSE(w.recent()->showsEmptyPage()) << "an empty result is no empty list";
    // This one matches through the alias "Office", so names given by the user are searched besides
    // host names.
    field->setText(QStringLiteral("offi"));
    EXPECT_EQ(w.shownIds(w.recent()), QStringList{QStringLiteral("111111111")});
    // Every tab's view follows the search, but only the shown one tells the tab model.
    ASSERT_TRUE(waitUntil([&] { return w.tabs().currentTabCachedPeers().size() == 1; }));
    // One more turn of the loop gives the views off screen a chance to report. If one did, its own
    // list would replace the single match counted here.
    QApplication::processEvents();
    EXPECT_EQ(w.tabs().currentTabCachedPeers().size(), 1);
    EXPECT_TRUE(w.page()->findChild<QToolButton*>(QStringLiteral("select"))->isVisible());
    w.page()->findChild<QToolButton*>(QStringLiteral("searchClose"))->click();
    // Checked without a wait: closing the box must bring back the four cards, in their old order,
    // before the click returns.
    EXPECT_EQ(w.shownIds(w.recent()), recentOrder);
    EXPECT_TRUE(w.engine.registry().get<PeerViewState>().searchText().value().isEmpty());
}

TEST_F(PeerTabsOverStoredPeers, ViewChooserSwitchesEveryCardAndStoresTheLayout)
{
    QListView* list = w.recent()->listView();
    // Big tiles of 220 by 140 are the layout at the start, which the rows below rely on.
    ASSERT_TRUE(waitUntil([&] { return list->visualRect(list->model()->index(0, 0)).height() == 140; }));
    EXPECT_EQ(list->visualRect(list->model()->index(0, 0)).width(), 220);

    const struct {
        const char* row;
        const char* stored;
        // Starting from big tiles, the rows go to 42, 45 and back to 140. Each names a layout that
        // is not in force at that moment, which is why its line must be unchecked.
        int height;
    } rows[] = {{"Small tiles", "1", 42}, {"List", "2", 45}, {"Big tiles", "0", 140}};
    for (const auto& r : rows) {
        w.page()->findChild<QToolButton*>(QStringLiteral("changeView"))->click();
        PopupMenuRoute* menu = shownMenu("changeViewMenu");
        ASSERT_NE(menu, nullptr) << "the application's popup menu";
        EXPECT_EQ(test::menuLines(menu->menu()).value(0), QStringLiteral("Change view"));
        EXPECT_FALSE(test::menuLine(menu->menu(), QStringLiteral("Change view"))->isEnabled()) << "a title, not a choice";
        auto* line = menu->menu()->findChild<QRadioButton*>(QString::fromLatin1(r.row));
        ASSERT_NE(line, nullptr) << r.row;
        EXPECT_EQ(line->height(), 36);
        EXPECT_FALSE(line->isChecked()) << r.row << " is not the layout yet";
        // The press may delete the menu, so it is watched through a QPointer, and a menu already
        // deleted counts as closed.
        QPointer<PopupMenuRoute> open(menu);
        test::pressMenuLine(line);
        EXPECT_FALSE(open && open->isVisible()) << "a choice closes the menu";
        EXPECT_TRUE(waitUntil([&] {
            return w.engine.registry().get<AppOptions>().get(kPeerCardUiType) ==
                   QString::fromLatin1(r.stored);
        })) << r.row;
        ASSERT_TRUE(waitUntil([&] { return list->visualRect(list->model()->index(0, 0)).height() == r.height; }))
            << r.row;
        // The next row looks for a menu of the same name and could pick up this one on its way
        // out, so it has to be gone first.
        ASSERT_TRUE(waitUntil([&] { return !w.page()->findChild<PopupMenuRoute*>(QStringLiteral("changeViewMenu")); }));
    }
}

TEST_F(PeerTabsOverStoredPeers, SortMenuChoosesTheOrderAndStaysOpen)
{
    // Recent sessions have no sort button, so the test moves to Favourites before it looks for a
    // visible one.
    w.page()->switcher()->tabBarClicked(1);
    auto* button = w.page()->findChild<QToolButton*>(QStringLiteral("sortBy"));
    ASSERT_TRUE(waitUntil([&] { return button->isVisible(); }));
    button->click();
    PopupMenuRoute* menu = shownMenu("sortMenu");
    ASSERT_NE(menu, nullptr) << "the application's popup menu";
    EXPECT_EQ(test::menuLines(menu->menu()).value(0), QStringLiteral("Sort by"));
    auto* byId = menu->menu()->findChild<QRadioButton*>(QStringLiteral("Remote ID"));
    auto* byName = menu->menu()->findChild<QRadioButton*>(QStringLiteral("Username"));
    ASSERT_TRUE(byId && byName);
    EXPECT_TRUE(byId->isChecked()) << "the order in force";
    // The menu pointer is used again after this press, which works because a choice of order
    // leaves the menu open, unlike one in the view chooser.
    test::pressMenuLine(byName);
    EXPECT_TRUE(waitUntil([&] {
        return w.engine.registry().get<AppOptions>().get(kPeerSorting) ==
               QStringLiteral("Username");
    }));
    EXPECT_TRUE(menu->isVisible()) << "the menu stays open";
    EXPECT_TRUE(byName->isChecked());
    EXPECT_FALSE(byId->isChecked()) << "one order at a time";
    menu->close();
}

TEST_F(PeerTabsOverStoredPeers, TabSwitcherReordersHidesAndStoresItsOptions)
{
    QTabBar* bar = w.page()->switcher();
    ASSERT_EQ(bar->count(), 5);
    // A drag of the first tab to the end, as the bar reports it step by step.
    for (int i = 0; i < 4; ++i) {
        // The steps 0 to 1, 1 to 2, 2 to 3 and 3 to 4 carry the first tab along, turning 0,1,2,3,4
        // into 1,2,3,4,0.
        bar->moveTab(i, i + 1);
    }
    // Takes an option's key and the expected text and waits for it, since storing goes through the
    // core. It returns false on a timeout.
    const auto stored = [&](const char* key, const char* value) {
        return waitUntil([&] {
            return w.engine.registry().get<AppOptions>().localGuiOption(QString::fromLatin1(key)) ==
                   QString::fromLatin1(value);
        });
    };
    EXPECT_TRUE(stored("peer-tab-order", "[1,2,3,4,0]"));
    // The last position now holds tab 0: the data travels with the tab, so it still names the
    // right page after a move.
    EXPECT_EQ(bar->tabData(4).toInt(), 0);

    // A secondary press on the switcher opens the visibility menu there.
    rightPress(bar, QPoint(5, 5));
    PopupMenuRoute* menu = shownMenu("peerTabVisibility");
    ASSERT_NE(menu, nullptr) << "the application's popup menu";
    EXPECT_EQ(test::menuLines(menu->menu()),
              (QStringList{"Favorites", "Discovered", "Address book", "Accessible devices", "Recent sessions"}))
        << "in the tabs' order";
    QWidget* fav = test::menuLine(menu->menu(), QStringLiteral("Favorites"));
    ASSERT_NE(test::menuSwitchBox(fav), nullptr) << "a switch line";
    EXPECT_TRUE(test::menuSwitchBox(fav)->isChecked());
    test::pressMenuLine(fav);
    test::pressMenuLine(test::menuLine(menu->menu(), QStringLiteral("Discovered")));
    EXPECT_TRUE(menu->isVisible()) << "the menu stays open while toggled";
    // The switch is read again after a wait, since its mark may follow the stored value and not
    // the press itself.
    EXPECT_TRUE(waitUntil([&] { return !test::menuSwitchBox(fav)->isChecked(); }));
    // This list goes by tab number, not by place in the bar: entries 1 and 2 are Favourites and
    // Discovered, although they now stand first and second. With two of five tabs hidden, the bar
    // keeps 3.
    EXPECT_TRUE(stored("peer-tab-visible", "[true,false,false,true,true]"));
    EXPECT_EQ(bar->count(), 3);
    menu->close();
}

TEST(PeerTabs, OnlyTheCurrentTabsViewSearchesPollsAndQueries)
{
    test_support::TempHome home;
    writeState(R"({"peers": {"111111111": {"info": {"hostname": "lab"}}, "222222222": {"info": {"hostname": "build"}},
                             "555555555": {"info": {"hostname": "build-2"}}},
                   "recent": ["111111111", "222222222"], "fav": ["555555555"]})",
               "{}");
    MainWindow w;
    // Three cards are expected although "recent" names two ids: the peer listed only as a
    // favourite appears among the recent ones too, behind them. The search below counts on that.
    ASSERT_NO_FATAL_FAILURE(waitForRecentCards(w, 3));
    // Favourites has had its load once and is now off screen again.
    w.page()->switcher()->tabBarClicked(1);
    PeersView* fav = w.page()->view(1);
    // Favourites must have loaded and polled once, or its silence later would merely show that it
    // had not started.
    ASSERT_TRUE(waitUntil([&] { return fav->model().rowCount() == 1 && fav->polling(); }));
    w.page()->switcher()->tabBarClicked(0);
    ASSERT_TRUE(waitUntil([&] { return w.tabs().currentTab() == 0; }));
    EXPECT_FALSE(fav->polling());
    EXPECT_TRUE(w.recent()->polling());
    for (int tab = 2; tab < 5; ++tab) {
        EXPECT_FALSE(w.page()->view(tab)->polling()) << tab;
    }

    // A keystroke searches the shown view alone, and only its cards are asked for.
    const std::size_t before = test::coreCalls("query_onlines").size();
    w.page()->findChild<QToolButton*>(QStringLiteral("searchOpen"))->click();
    w.page()->findChild<QLineEdit*>(QStringLiteral("searchField"))->setText(QStringLiteral("bu"));
    const QJsonArray matching{QStringLiteral("222222222"), QStringLiteral("555555555")};
    // "bu" fits the hosts "build" and "build-2" and leaves out "lab". It also fits the one
    // favourite, so a hidden view that searched would have a peer to ask about.
    EXPECT_EQ(w.shownIds(w.recent()), (QStringList{QStringLiteral("222222222"), QStringLiteral("555555555")}));
    const auto queries = test::coreCalls("query_onlines");
    // Without a new query the loop below would have nothing to look at and pass, so at least one
    // is required first.
    ASSERT_GT(queries.size(), before);
    EXPECT_EQ(queries.back().value(QStringLiteral("ids")).toArray(), matching);
    // The shown view asks for two ids together. A query for 555555555 alone could therefore come
    // only from Favourites, and none of the new ones may look like that.
    for (std::size_t i = before; i < queries.size(); ++i) {
        EXPECT_NE(queries[i].value(QStringLiteral("ids")).toArray(), QJsonArray{QStringLiteral("555555555")})
            << "the hidden favourites asked for their peer";
    }

    // Shown again, it catches up at once.
    w.page()->findChild<QLineEdit*>(QStringLiteral("searchField"))->setText(QStringLiteral("lab"));
    // "lab" does not fit "build-2", so had the hidden view followed the search, its list would be
    // empty here.
    EXPECT_EQ(w.shownIds(fav), QStringList{QStringLiteral("555555555")}) << "an unseen view is not searched";
    w.page()->switcher()->tabBarClicked(1);
    // No wait stands between the click and this check: the current search must be applied as part
    // of showing the view.
    EXPECT_TRUE(w.shownIds(fav).isEmpty());
    EXPECT_TRUE(fav->polling());
    EXPECT_FALSE(w.recent()->polling());
}

TEST_F(PeerTabsOverStoredPeers, TheViewAndSortMenusOpenWherePressed)
{
    w.page()->switcher()->tabBarClicked(1);
    ASSERT_TRUE(waitUntil([&] { return w.page()->findChild<QToolButton*>(QStringLiteral("sortBy"))->isVisible(); }));
    const struct {
        const char* button;
        const char* menu;
    } rows[] = {{"changeView", "changeViewMenu"}, {"sortBy", "sortMenu"}};
    for (const auto& row : rows) {
        auto* button = w.page()->findChild<QToolButton*>(QString::fromLatin1(row.button));
        // A point 4 pixels below the button's upper edge. A menu opened under the button would
        // start at its lower edge instead, so the comparison of the top tells the two apart.
        const QPoint at(button->width() / 2, 4);
        click(button, at);
        PopupMenuRoute* menu = shownMenu(row.menu);
        ASSERT_NE(menu, nullptr) << row.button;
        EXPECT_EQ(menu->geometry().top(), button->mapToGlobal(at).y()) << row.button << ": not under the button";
        menu->close();
        // The closing menu has to disappear before the next button is pressed, so that it is not
        // in the way of the click or the look-up.
        ASSERT_TRUE(waitUntil([&] { return !w.page()->findChild<PopupMenuRoute*>(QString::fromLatin1(row.menu)); }));
    }
}

TEST_F(PeerTabsOverStoredPeers, TheRefreshIconTurnsWhileItsTabLoads)
{
    auto* refresh = w.page()->findChild<RefreshButton*>(QStringLiteral("groupRefresh"));
    ASSERT_NE(refresh, nullptr);
    // The flag is set by hand in place of a real load, which lets the test decide exactly when
    // loading starts and ends.
    ObservableBool& loading = w.engine.registry().get<FFI>().groupModel().groupLoading();
    EXPECT_EQ(refresh->turns(), 0);
    loading.setValue(true);
    // turns() is the number asked for and changes at once, while shownTurns() is how far the drawn
    // icon has come and trails behind.
    EXPECT_EQ(refresh->turns(), 1) << "a turn as loading starts";
    EXPECT_TRUE(refresh->turning());
    // At least three drawn turns rule out that the icon makes its one turn for the start and then
    // rests while the flag is still set.
    ASSERT_TRUE(waitUntil([&] { return refresh->shownTurns() >= 3; })) << "and one after another while it goes on";
    loading.setValue(false);
    ASSERT_TRUE(waitUntil([&] { return !refresh->turning(); }));
    // How many turns fit in depends on timing, so the number is read here and not fixed in
    // advance. Once the icon rests, both counts must agree, or it would have stopped askew.
    const double settled = refresh->turns();
    EXPECT_EQ(refresh->shownTurns(), settled) << "the last turn ends where it was asked to";

    // A click turns it once (nobody is signed in, so nothing loads).
    refresh->click();
    EXPECT_EQ(refresh->turns(), settled + 1);
    ASSERT_TRUE(waitUntil([&] { return !refresh->turning(); }));
    EXPECT_EQ(refresh->shownTurns(), settled + 1);
}

// The click may change the panel only when the option has been written. One row lets the store
// succeed; the other takes the core's function for it away and expects a printed error, an
// unchanged flag and a button that is still lit.
TEST(PeerTabs, TheTagPanelFlipsOnlyOnceItsOptionIsStored)
{
    const struct {
        const char* what;
        bool storeFails;
    } rows[] = {{"stored", false}, {"the store fails", true}};
    for (const auto& row : rows) {
        test_support::TempHome home;
        writeState("{}", "{}");
        engine::Engine engine{{}, {}};
        if (row.storeFails) {
            // Returning null for one name makes that single function unavailable, while the others
            // are resolved with dlsym as usual. The lookup is installed before init(), ahead of
            // the start that uses it.
            engine.registry().get<PlatformFFI>().setSymbolLookup([](const char* name) -> void* {
                return std::string(name) == "wire_main_set_local_option" ? nullptr : ::dlsym(RTLD_DEFAULT, name);
            });
        }
        engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        auto started = engine.registry().get<PlatformFFI>().init(QStringLiteral("main"));
        ASSERT_TRUE(waitUntil([&] { return started.isFinished(); }));
        // The tag button belongs to the address book, so that tab is made current before the page
        // is built.
        engine.registry().get<FFI>().peerTabModel().setCurrentTab(static_cast<int>(PeerTabIndex::ab));
        PeerTabPage page(engine);
        ObservableBool& hidden = engine.registry().get<PeerViewState>().hideAbTagsPanel();
        auto* toggle = page.findChild<QToolButton*>(QStringLiteral("toggleTags"));
        ASSERT_FALSE(hidden.value());
        ASSERT_TRUE(toggle->isChecked()) << "lit while the panel shows";

        // Created right before the click, so an earlier message cannot be mistaken for the one it
        // causes.
        test_support::Prints prints;
        toggle->click();
        if (row.storeFails) {
            ASSERT_TRUE(waitUntil([&] { return prints.contains(QStringLiteral("hideAbTagsPanel: ")); })) << row.what;
            // One more turn of the loop after the message, in which a late flip of the panel would
            // still show.
            QApplication::processEvents();
            EXPECT_FALSE(hidden.value()) << row.what;
            EXPECT_TRUE(toggle->isChecked()) << row.what;
        } else {
            ASSERT_TRUE(waitUntil([&] { return hidden.value(); })) << row.what;
            EXPECT_EQ(coreOf(engine).mainGetLocalOption(QStringLiteral("hideAbTagsPanel")), QStringLiteral("Y"));
            EXPECT_FALSE(toggle->isChecked());
        }
        // There is no MainWindow here whose destructor would drain the core. Calls still queued
        // must finish before this row's home goes and the next row makes its own.
        core::drainCoreTasks(5000);
    }
}

// A paint device that keeps what is drawn on it: the texts, and the colour
// of every filled shape.
class PaintRecorder : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return &engine_; }
    const QStringList& texts() const { return engine_.texts; }
    const QList<QColor>& fills() const { return engine_.fills; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        // QPainter asks the device for its size and resolution before it draws. 400 by 400 holds a
        // card of 220 by 140 completely, and 105 mm fits 400 pixels at 96 per inch: 400 / 96 *
        // 25.4 is about 105.8.
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 400;
        case PdmWidthMM:
        case PdmHeightMM:
            return 105;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        default:
            // The remaining metrics are resolutions in dots per inch, for which zero would make
            // font sizes meaningless.
            return 96;
        }
    }

private:
    struct Engine : QPaintEngine {
        // Claiming every feature keeps QPainter from emulating what an engine lacks, which would
        // replace shapes by other drawing steps and upset the count of fills.
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& changed) override
        {
            // Qt reports just what changed, so the brush is kept from one call to the next and is
            // the one in force when a shape arrives.
            if (changed.state() & QPaintEngine::DirtyBrush) {
                brush = changed.brush();
            }
        }
        // Pixmaps are dropped on purpose: the function is pure virtual and must exist, but the
        // tests look at texts and filled shapes.
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override { fills.append(brush.color()); }
        void drawPath(const QPainterPath&) override { fills.append(brush.color()); }
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts.append(item.text()); }
        Type type() const override { return QPaintEngine::User; }

        QBrush brush;
        QStringList texts;
        QList<QColor> fills;
    };
    // paintEngine() is const yet must return a pointer through which QPainter can change the
    // engine, hence mutable.
    mutable Engine engine_;
};

TEST(PeerTabs, CardsPaintTheirHostTextAtMost25TagDotsAndListEveryTagInTheTooltip)
{
    std::string tags;
    for (int i = 0; i < 30; ++i) {
        // Gives "t0","t1" and so on up to "t29": 30 different names without a comma, which the
        // count in the tooltip depends on.
        tags += (i ? ",\"t" : "\"t") + std::to_string(i) + "\"";
    }
    const std::string state = R"({"peers": {
      "111111111": {"info": {"username": "ann", "hostname": "lab"}, "options": {"alias": "Office"}, "tags": [)" +
                              tags + R"(]},
      "222222222": {"info": {"username": "", "hostname": "build"}},
      "333333333": {"info": {"username": "bob", "hostname": ""}, "tags": ["work"]}},
      "recent": ["111111111", "222222222", "333333333"]})";
    // A missing half must take the "@" with it, so "bob" without a host stays "bob". Where an
    // alias is set, no part of the id may be painted. Of 30 tags 25 become dots, but the tooltip
    // still lists 30.
    const struct {
        const char* id;
        bool hideUsername;
        const char* title;
        const char* host;     // the second line as painted
        const char* notShown; // a text no painted line may hold
        int dots;
        int tooltipTags;
    } rows[] = {
        {"111111111", false, "Office", "ann@lab", "111", 25, 30},
        {"222222222", false, "222 222 222", "build", "@", 0, 0},
        {"333333333", false, "333 333 333", "bob", "@", 1, 1},
        {"111111111", true, "Office", "lab", "ann", 25, 30},
        {"333333333", true, "333 333 333", "", "bob", 1, 1},
    };
    // The hiding option is part of the build's answers, which are read by a running application,
    // so each setting gets its own home and window.
    for (const bool hide : {false, true}) {
        test_support::TempHome home;
        writeState(state.c_str(), hide ? R"({"build": {"buildin_options": {"hide-username-on-card": "Y"}}})" : "{}");
        MainWindow w;
        ASSERT_NO_FATAL_FAILURE(waitForRecentCards(w, 3));
        PeersView* view = w.recent();
        AbModel& ab = w.engine.registry().get<FFI>().abModel();
        for (const auto& row : rows) {
            // The table holds the rows for both settings; those of the other one are passed over.
            if (row.hideUsername != hide) {
                continue;
            }
            const std::string what = std::string(row.id) + (hide ? " hiding user names" : "");
            int at = -1;
            for (int i = 0; i < view->model().rowCount(); ++i) {
                // Keeps the position of the matching card and otherwise the previous value, so -1
                // remains when the id is not there.
                at = view->model().peerAt(i)->id == QLatin1String(row.id) ? i : at;
            }
            ASSERT_GE(at, 0) << what;
            const PeerPtr peer = view->model().peerAt(at);
            QStyleOptionViewItem option;
            // The size of a big tile, the layout in force when nothing is stored, so the delegate
            // has the room it would have on screen.
            option.rect = QRect(0, 0, 220, 140);
            option.widget = view->listView();
            PaintRecorder recorder;
            {
                // The painter lives in a block of its own, so painting has ended before the
                // recorder is read and before the device is destroyed.
                QPainter painter(&recorder);
                view->listView()->itemDelegate()->paint(&painter, option, view->model().index(at));
            }
            EXPECT_TRUE(recorder.texts().contains(QString::fromLatin1(row.title))) << what;
            // An empty host means that no second line is expected, as for the peer without a host
            // name once user names are hidden.
            if (*row.host) {
                EXPECT_TRUE(recorder.texts().contains(QString::fromLatin1(row.host)))
                    << what << ": " << recorder.texts().join(QLatin1String(" | ")).toStdString();
            }
            for (const QString& text : recorder.texts()) {
                EXPECT_FALSE(text.contains(QLatin1String(row.notShown))) << what << ": " << text.toStdString();
            }
            QList<QColor> tagColors;
            for (const QJsonValue& tag : peer->tags) {
                // The dots are recognised by colour: the address book gives the colour for a tag,
                // and fills of another colour, such as the card's background, are not counted.
                tagColors.append(QColor::fromRgba(ab.currentAbTagColor(tag.toString())));
            }
            const auto dots = std::count_if(recorder.fills().begin(), recorder.fills().end(),
                                            [&](const QColor& c) { return tagColors.contains(c); });
            EXPECT_EQ(dots, row.dots) << what;
            const QString tooltip = view->model().data(view->model().index(at), Qt::ToolTipRole).toString();
            // Tags are separated by commas, so 30 of them have 29, plus one. An empty tooltip
            // would also give 1 that way and is therefore counted as 0.
            EXPECT_EQ(tooltip.isEmpty() ? 0 : tooltip.count(QLatin1Char(',')) + 1, row.tooltipTags) << what;
        }
    }
}

TEST(PeerTabs, BuildOptionsMakeClicksInertAndDisableDiscovery)
{
    test_support::TempHome home;
    writeState(R"({"local_options": {"disable-discovery-panel": "Y"}})",
               R"({"build": {"fixed_options": ["peer-tab-index", "peer-tab-visible"]}})");
    MainWindow w;
    // Of the five tabs, Discovered is missing from the start because its option is in the stored
    // state.
    ASSERT_TRUE(waitUntil([&] { return w.page() && w.page()->switcher()->count() == 4; }, 15000)) << "no Discovered tab";
    QTabBar* bar = w.page()->switcher();
    bar->tabBarClicked(1);
    // The loop turns once, so a switch that the click should not cause would have happened by the
    // time of the checks.
    QApplication::processEvents();
    EXPECT_EQ(w.tabs().currentTab(), 0);
    EXPECT_TRUE(w.engine.registry().get<AppOptions>().get(kPeerTabIndex).isEmpty());
    PopupMenuRoute* menu = w.page()->openVisibilityMenu(QPoint(10, 10));
    EXPECT_EQ(test::menuLine(menu->menu(), QStringLiteral("Discovered")), nullptr);
    QWidget* fav = test::menuLine(menu->menu(), QStringLiteral("Favorites"));
    QCheckBox* box = test::menuSwitchBox(fav);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(box->isChecked());
    // The press goes to a disabled line on purpose: both the mark and the number of tabs must stay
    // as they were.
    test::pressMenuLine(fav);
    QApplication::processEvents();
    EXPECT_TRUE(box->isChecked()) << "a fixed choice cannot be changed";
    EXPECT_EQ(bar->count(), 4);
    menu->close();
}

// Opens a card's menu once the one before it has gone.
PopupMenuRoute* openCardMenu(PeersView* view, int row)
{
    // Menus of different cards share one name. If the old one were still there, the look-up
    // further down would return it, so a timeout here gives null, just as a menu that does not
    // open does.
    if (!waitUntil([&] { return !view->findChild<PopupMenuRoute*>(QStringLiteral("peerCardMenu")); })) {
        return nullptr;
    }
    QWidget* viewport = view->listView()->viewport();
    // An item view takes its mouse events on the viewport, and the rectangle of the card's button
    // is in the same coordinates.
    click(viewport, view->moreButtonRect(row).center());
    PopupMenuRoute* menu = nullptr;
    waitUntil([&] { return (menu = view->findChild<PopupMenuRoute*>(QStringLiteral("peerCardMenu"))) != nullptr; });
    return menu;
}

TEST_F(PeerTabsOverStoredPeers, CardMenusAskTheCoreAndActOnThePeer)
{
    PeersView* recent = w.recent();

    PopupMenuRoute* menu = openCardMenu(recent, 0);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    // The exact list fixes the order and the separators too. This is a Windows peer with a stored
    // hash, which is why it has the tunnel and "Forget Password".
    EXPECT_EQ(test::menuLines(menu->menu()),
              (QStringList{"Connect 111111111", "Transfer file", "View camera", "Terminal (beta)",
                           "Terminal (Run as administrator) (beta)", "TCP tunneling", "Always connect via relay", "-",
                           "Rename", "Forget Password", "Add to Favorites", "-", "Delete"}));
    EXPECT_NE(test::menuSwitchBox(test::menuLine(menu->menu(), QStringLiteral("Always connect via relay"))), nullptr)
        << "the relay entry is a switch";
    // "Delete" is red and carries its mark; a favourite entry its star.
    QWidget* remove = test::menuLine(menu->menu(), QStringLiteral("Delete"));
    EXPECT_TRUE(remove->styleSheet().contains(QColor(0xE5, 0x39, 0x35).name(QColor::HexArgb))) << remove->styleSheet().toStdString();
    EXPECT_NE(remove->findChild<QLabel*>(QStringLiteral("menuEntryIcon")), nullptr);
    EXPECT_NE(test::menuLine(menu->menu(), QStringLiteral("Add to Favorites"))->findChild<QLabel*>(QStringLiteral("menuEntryIcon")),
              nullptr);
    QPointer<PopupMenuRoute> first(menu);
    // The press is asserted because a missing line would otherwise show up merely as a toast that
    // does not come.
    ASSERT_TRUE(test::pressMenuLine(menu->menu(), QStringLiteral("Add to Favorites")));
    EXPECT_FALSE(first && first->isVisible()) << "an entry closes the menu before it acts";
    ASSERT_TRUE(waitUntil([&] { return w.toastShown(); }));

    // The next menu of the same card knows it is a favourite now.
    menu = openCardMenu(recent, 0);
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(test::menuLine(menu->menu(), QStringLiteral("Remove from Favorites")), nullptr);
    test::pressMenuLine(menu->menu(), QStringLiteral("Forget Password"));
    // Exactly one call: a second would mean that the menu ran its entry twice.
    ASSERT_TRUE(waitUntil([&] { return test::coreCallCount("main_forget_password") == 1; }));

    // An Android peer has no tunnel; the relay switch stores "Y".
    menu = openCardMenu(recent, 3);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(test::menuLine(menu->menu(), QStringLiteral("TCP tunneling")), nullptr);
    // The seeded record of this peer has no "hash", so there is no password to forget, whereas the
    // first card's has one.
    EXPECT_EQ(test::menuLine(menu->menu(), QStringLiteral("Forget Password")), nullptr);
    test::pressMenuLine(menu->menu(), QStringLiteral("Always connect via relay"));
    ASSERT_TRUE(waitUntil([&] { return test::coreCallCount("main_set_peer_option") == 1; }));
}

// Several dialogs may have a button of the same name, and findChild could return a hidden one. The
// first visible match is taken; without one the result is null.
QPushButton* visibleButton(QWidget* window, const QString& name)
{
    for (QPushButton* b : window->findChildren<QPushButton*>(name)) {
        if (b->isVisible()) {
            return b;
        }
    }
    return nullptr;
}

TEST_F(PeerTabsOverStoredPeers, RenameAndDeleteAskFirstThenReloadTheList)
{
    PeersView* recent = w.recent();

    // Row 1 is the peer without an alias, so the field must start out empty and not with the id or
    // the host name.
    PopupMenuRoute* menu = openCardMenu(recent, 1);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::pressMenuLine(menu->menu(), QStringLiteral("Rename")));
    QLineEdit* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = w.window.findChild<QLineEdit*>(QStringLiteral("name"))); }));
    EXPECT_TRUE(field->text().isEmpty()) << "no alias yet";
    field->setText(QStringLiteral("  Build box "));
    visibleButton(&w.window, QStringLiteral("OK"))->click();
    // The alias is read from the cards' model, so this passes only after the change has been
    // stored and has come back with a reload.
    ASSERT_TRUE(waitUntil([&] { return recent->model().peers()[1]->alias == QLatin1String("Build box"); }))
        << "stored trimmed, and the list reloaded";
    EXPECT_TRUE(w.toastShown());

    menu = openCardMenu(recent, 2);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::pressMenuLine(menu->menu(), QStringLiteral("Delete")));
    QLabel* title = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (title = w.window.findChild<QLabel*>(QStringLiteral("deleteTitle"))); }));
    // Without an alias the question names the peer by its id, in groups of three digits as on the
    // cards.
    EXPECT_EQ(title->text(), QStringLiteral("Delete \"333 333 333\"?"));
    EXPECT_EQ(test::coreCallCount("main_remove_peer"), 0) << "nothing before the confirmation";
    visibleButton(&w.window, QStringLiteral("OK"))->click();
    // The row count is what shows the end of it: the core has removed the peer and the list has
    // been loaded again with 3 of 4.
    ASSERT_TRUE(waitUntil([&] { return recent->model().rowCount() == 3; }));
    EXPECT_FALSE(w.shownIds(recent).contains(QStringLiteral("333333333")));
}

TEST_F(PeerTabsOverStoredPeers, SelectionBarAddsFavouritesAndDeletesWithAReload)
{
    PeersView* recent = w.recent();

    w.page()->findChild<QToolButton*>(QStringLiteral("select"))->click();
    EXPECT_TRUE(w.page()->findChild<QWidget*>(QStringLiteral("selectionBar"))->isVisible());
    EXPECT_FALSE(w.page()->findChild<QWidget*>(QStringLiteral("peerTabBar"))->isVisible());
    QWidget* viewport = recent->listView()->viewport();
    click(viewport, recent->cardRect(0).center());
    // The synthetic click carries no modifier, so the flag is set on the model directly. From the
    // card clicked first, row 0, the range then runs to row 2 and selects three.
    w.tabs().setShiftDown(true);
    click(viewport, recent->cardRect(2).center());
    // Cleared at once, so the single clicks further down do not select a range.
    w.tabs().setShiftDown(false);
    EXPECT_EQ(w.tabs().selectedPeers().size(), 3);
    EXPECT_EQ(w.page()->findChild<QLabel*>(QStringLiteral("selectedCount"))->text(), QStringLiteral("3 Selected"));
    EXPECT_TRUE(w.page()->findChild<QToolButton*>(QStringLiteral("selectAll"))->isVisible());

    // Favourites keep their order and gain the new ids.
    w.page()->findChild<QToolButton*>(QStringLiteral("favSelected"))->click();
    // The end of the selection is the sign that the favourites were stored, so the file is read
    // after it.
    ASSERT_TRUE(waitUntil([&] { return !w.tabs().multiSelectionMode(); }));
    EXPECT_TRUE(w.toastShown());
    // The peer that was a favourite already keeps its place at the front and is not added twice.
    EXPECT_EQ(storedFavourites(), (QStringList{"222222222", "111111111", "333333333"}));

    // Delete two after the confirmation; the list reloads without them.
    w.page()->findChild<QToolButton*>(QStringLiteral("select"))->click();
    // Rows 1 and 3 are 222222222 and 444444444, neither next to the other, so exactly two calls
    // and the remaining ids show that nothing between them was touched.
    click(viewport, recent->cardRect(1).center());
    click(viewport, recent->cardRect(3).center());
    w.page()->findChild<QToolButton*>(QStringLiteral("deleteSelected"))->click();
    QPushButton* ok = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // More than one dialog may have left an "OK" in the window, so hidden ones are passed
        // over. The button is stored here and clicked once the wait is over.
        for (QPushButton* b : w.window.findChildren<QPushButton*>(QStringLiteral("OK"))) {
            if (b->isVisible()) {
                ok = b;
            }
        }
        return ok != nullptr;
    }));
    ok->click();
    ASSERT_TRUE(waitUntil([&] { return recent->model().rowCount() == 2; }));
    EXPECT_EQ(w.shownIds(recent), (QStringList{"111111111", "333333333"}));
    EXPECT_EQ(test::coreCallCount("main_remove_peer"), 2);
    // The reload may arrive before the answer that ends the selection.
    EXPECT_TRUE(waitUntil([&] { return !w.tabs().multiSelectionMode(); }));
}

// The selection bar and the search box are built when first opened, and a
// tool's icon is drawn when the tool first shows: in the bar's place, in the
// theme of the window then, and re-tinted with the rest.
TEST_F(PeerTabsOverStoredPeers, ToolsBuiltOnFirstUseTakeTheirPlaceAndTheThemeInForce)
{
    // Compares each tool's icon, pixel by pixel, with the same asset tinted afresh for the theme
    // at the page. The text says at which step a difference appeared.
    const auto expectTinted = [&](std::initializer_list<const char*> names, const char* when) {
        const QColor text = QColor::fromRgba(themePaletteAt(w.page()).text);
        QColor hint = text;
        // Hints use the text colour at half its opacity, so they follow the theme along with it.
        hint.setAlphaF(0.5);
        auto* icon = w.page()->findChild<QLabel*>(QStringLiteral("searchIcon"));
        ASSERT_NE(icon, nullptr) << when;
        EXPECT_EQ(icon->pixmap().toImage(), tintedAsset(QStringLiteral("search.svg"), 14, hint).toImage()) << when;
        for (const char* name : names) {
            auto* button = w.page()->findChild<QToolButton*>(QString::fromLatin1(name));
            ASSERT_NE(button, nullptr) << name << " " << when;
            // Three cases: buttons marked as hints are pale, the delete button keeps its red in
            // both themes, and the rest have the text colour.
            const QColor colour = button->property("tintHint").toBool() ? hint
                                  : button->objectName() == QLatin1String("deleteSelected") ? QColor(0xE5, 0x39, 0x35)
                                                                                            : text;
            EXPECT_EQ(button->icon().pixmap(QSize(18, 18)).toImage(),
                      tintedAsset(button->property("tintAsset").toString(), 18, colour).toImage())
                << name << " " << when;
        }
    };
    // The theme is changed before the box and the bar are built, so they must take it up when they
    // are made and not from a later change.
    applyTheme(&w.window, ThemeMode::dark);
    w.page()->findChild<QToolButton*>(QStringLiteral("searchOpen"))->click();
    auto* box = w.page()->findChild<QWidget*>(QStringLiteral("searchBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    // The same parent as the button that opens it means that the box was put into the tools' bar
    // and does not float elsewhere.
    EXPECT_EQ(box->parentWidget(), w.page()->findChild<QToolButton*>(QStringLiteral("searchOpen"))->parentWidget());
    w.page()->findChild<QToolButton*>(QStringLiteral("searchClose"))->click();

    w.page()->findChild<QToolButton*>(QStringLiteral("select"))->click();
    auto* selection = w.page()->findChild<QWidget*>(QStringLiteral("selectionBar"));
    ASSERT_NE(selection, nullptr);
    ASSERT_TRUE(waitUntil([&] { return selection->isVisible() && selection->geometry().top() == 0; }))
        << "at the top of the page, where the tools' bar was";
    // The two tools for selected peers are left out here: nothing is selected, so they have not
    // shown yet and have their own check further down.
    expectTinted({"searchOpen", "searchClose", "selectAll", "selectionClose", "changeView"}, "dark");
    applyTheme(&w.window, ThemeMode::light);
    expectTinted({"searchOpen", "searchClose", "selectAll", "selectionClose", "changeView"}, "light");
    // Tools of the selected peers show with the first selection, in the
    // theme of that moment.
    PeersView* recent = w.recent();
    click(recent->listView()->viewport(), recent->cardRect(0).center());
    ASSERT_TRUE(waitUntil([&] {
        return w.page()->findChild<QToolButton*>(QStringLiteral("favSelected"))->isVisible() &&
               w.page()->findChild<QToolButton*>(QStringLiteral("deleteSelected"))->isVisible();
    }));
    // These two show for the first time after the change to light, so an icon still drawn for dark
    // would be found here.
    expectTinted({"favSelected", "deleteSelected"}, "light, shown after the change");
    w.page()->findChild<QToolButton*>(QStringLiteral("selectionClose"))->click();
    ASSERT_TRUE(waitUntil([&] { return !selection->isVisible(); }));
    EXPECT_TRUE(w.page()->findChild<QWidget*>(QStringLiteral("peerTabBar"))->isVisible());
}

// Sixty recent peers in rows, every one on screen as far as the poller knows
// (none has reported yet after the load), the list at its top.
class PeerTabsOverSixtyRecentPeers : public ::testing::Test {
protected:
    // Makes the ids 100000000 to 100000059 without further details, and stores layout "2", the
    // list, whose rows are 45 pixels high. Together they need 2700 pixels, far more than the
    // window of 600 has, so there is something to scroll.
    static std::string state()
    {
        std::string peers = R"({"peers": {)";
        std::string order = "[";
        for (int i = 0; i < 60; ++i) {
            const std::string id = std::to_string(100000000 + i);
            peers += (i ? "," : "") + ("\"" + id + "\": {}");
            order += (i ? "," : "") + ("\"" + id + "\"");
        }
        return peers + "}, \"recent\": " + order + "], \"gui_options\": {\"peer-card-ui-type\": \"2\"}}";
    }

    // The tests depend on this starting point: the rows have their final height and width, and the
    // poller still counts 60 ids as visible although far fewer fit.
    void SetUp() override
    {
        ASSERT_TRUE(waitUntil([&] { return w.page() && w.recent()->model().rowCount() == 60; }, 15000));
        recent = w.recent();
        list = recent->listView();
        ASSERT_TRUE(waitUntil([&] { return list->visualRect(recent->model().index(0)).height() == 45; }));
        EXPECT_TRUE(waitUntil([&] {
            return list->visualRect(recent->model().index(0)).width() == list->viewport()->width();
        })) << "a row spans the view";
        ASSERT_EQ(recent->poller().visibleIds().size(), 60);
    }

    test_support::TempHome home_;
    // state() is static and needs no member, so it can be called here, ahead of the window that
    // reads the result.
    bool written_ = (writeState(state().c_str(), "{}"), true);
    MainWindow w;
    PeersView* recent = nullptr;
    QListView* list = nullptr;
};

TEST_F(PeerTabsOverSixtyRecentPeers, ScrollingReportsTheCardsThatLeaveAndEnterTheScreen)
{
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    ASSERT_TRUE(waitUntil([&] { return !recent->poller().visibleIds().contains(QStringLiteral("100000000")); }));
    // The last card was counted from the start, so it must stay in the set when the others leave
    // it, and not be dropped with them.
    EXPECT_TRUE(recent->poller().visibleIds().contains(QStringLiteral("100000059")));
}

TEST_F(PeerTabsOverSixtyRecentPeers, AScrollBeforeTheViewFirstLooksAfterALoadStillReportsTheCardsThatLeft)
{
    // A load, and in the same turn of the loop a scroll: the view measures
    // what the load showed only after it. The cards the scroll took off the
    // screen were on it at the load and must be reported gone.
    QJsonArray again;
    // The same ids go back in the same order, so what changes is the poller's idea of what is
    // visible and not the cards.
    for (const auto& peer : recent->model().peers()) {
        again.append(QJsonObject{{QStringLiteral("id"), peer->id}});
    }
    w.engine.registry().get<FFI>().recentPeersModel().updatePeers(
        {{QStringLiteral("peers"), QString::fromUtf8(QJsonDocument(again).toJson(QJsonDocument::Compact))}});
    // Checked without a wait on purpose: a turn of the loop here would let the view measure first,
    // and the case under test would be gone.
    ASSERT_EQ(recent->poller().visibleIds().size(), 60) << "the load counts every card as on screen";
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    ASSERT_TRUE(waitUntil([&] { return !recent->poller().visibleIds().contains(QStringLiteral("100000000")); }));
    EXPECT_TRUE(recent->poller().visibleIds().contains(QStringLiteral("100000059")));
}

TEST_F(PeerTabsOverStoredPeers, ADoubleClickConnectsWithoutAPassword)
{
    PeersView* recent = w.recent();
    QWidget* viewport = recent->listView()->viewport();
    click(viewport, recent->cardRect(1).center());
    EXPECT_EQ(test::coreCallCount("main_handle_relay_id"), 0) << "one tap does nothing";
    // The second click follows at once at the same spot, which makes the pair a double click; a
    // pause between them would turn it into two single ones.
    click(viewport, recent->cardRect(1).center());
    ASSERT_TRUE(waitUntil([&] { return test::coreCallCount("main_handle_relay_id") == 1; }));
    const auto lines = core::readCallLog();
    // The count does not say for whom the call was made, so the log must also hold a line with
    // both the function and the id of row 1.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("main_handle_relay_id") != std::string::npos && l.find("222222222") != std::string::npos;
    }));
}

TEST(PeerTabs, ASuggestionShowsTheAliasWithItsIdAndPlainTextTags)
{
    test_support::TempHome home;
    // User names are hidden on cards by this option, so the check of the detail line shows that
    // suggestions do not follow it.
    writeState(R"({})", R"({"build": {"buildin_options": {"hide-username-on-card": "Y"}}})");
    engine::Engine engine{{}, {}};
    engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
    auto started = engine.registry().get<PlatformFFI>().init(QStringLiteral("main"));
    ASSERT_TRUE(waitUntil([&] { return started.isFinished(); }));
    AbModel ab{nullptr};

    auto peer = std::make_shared<Peer>();
    peer->id = QStringLiteral("123456789");
    peer->alias = QStringLiteral("Office");
    peer->username = QStringLiteral("ann");
    peer->hostname = QStringLiteral("lab");
    // The second tag looks like markup. It has to reach the tooltip with its brackets escaped, or
    // it would be shown as a bold x and not as the text that was typed.
    peer->tags = QJsonArray{QStringLiteral("work"), QStringLiteral("<b>x</b>")};
    int selected = 0;
    AutocompletePeerTile tile(engine, ab, peer, [&selected] { ++selected; });
    tile.resize(tile.sizeHint());
    tile.show();
    EXPECT_EQ(tile.titleText(), QStringLiteral("Office (123456789)"));
    EXPECT_EQ(tile.detailText(), QStringLiteral("ann@lab")) << "suggestions show the user whatever cards hide";
    EXPECT_TRUE(tile.toolTip().contains(QStringLiteral("Tags: work, &lt;b&gt;x&lt;/b&gt;")))
        << tile.toolTip().toStdString();
    click(&tile, QPoint(5, 5));
    EXPECT_EQ(selected, 1);

    auto bare = std::make_shared<Peer>();
    bare->id = QStringLiteral("987654321");
    // The empty callback is acceptable here because this tile is not clicked.
    AutocompletePeerTile plain(engine, ab, bare, {});
    // Without an alias the id is the title and is grouped for reading, while after an alias it
    // stands ungrouped in brackets.
    EXPECT_EQ(plain.titleText(), QStringLiteral("987 654 321"));
    EXPECT_TRUE(plain.toolTip().isEmpty());
}

TEST(PeerTabs, AtMostAThousandCardsAreShownAndQueried)
{
    test_support::TempHome home;
    std::string favs = "[";
    // Writes 1001 ids from 500001000 down to 500000000, the reverse of the expected order, so the
    // result cannot be right without sorting.
    for (int i = 1000; i >= 0; --i) {
        favs += (i == 1000 ? "\"" : ",\"") + std::to_string(500000000 + i) + "\"";
    }
    const std::string state = "{\"fav\": " + favs + "], \"gui_options\": {\"peer-tab-index\": \"1\"}}";
    writeState(state.c_str(), "{}");
    MainWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.page() && w.page()->view(1)->model().rowCount() == 1000; }, 15000));
    PeersView* fav = w.page()->view(1);
    EXPECT_EQ(fav->model().peers().first()->id, QStringLiteral("500000000")) << "sorted by Remote ID";
    // Sorting comes before the cut: the last of 1001 in order, 500001000, is left out. A cut made
    // first would have kept it, as it stands first in the file, and lost 500000000.
    EXPECT_EQ(fav->model().peers().last()->id, QStringLiteral("500000999"));
    EXPECT_EQ(fav->poller().visibleIds().size(), 1000) << "the load queries the shown cards only";
    // The id beyond the limit must not be asked for either, since there is no card to show its
    // answer.
    EXPECT_FALSE(fav->poller().visibleIds().contains(QStringLiteral("500001000")));
}

} // namespace
} // namespace app
