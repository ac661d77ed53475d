// The peer tabs of the main window on the offscreen platform, over the
// stand-in core with seeded peer records: loads reaching cards, online
// answers, layouts, card menus, and the selection bar's bulk actions.

#include "desktop/pages/peer_tab_page.h"

#include "common/widgets/autocomplete_peer_tile.h"
#include "common/widgets/peers_view.h"
#include "models/model/ab_model.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "main/main.h"
#include "models/model/ffi.h"
#include "models/model/peer_search.h"
#include "models/model/peer_tab_model.h"
#include "models/model/peers.h"
#include "models/shell/shell_env.h"
#include "stand_in_core.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>

#include <filesystem>
#include <fstream>

namespace app {
namespace {

using test_support::waitUntil;

constexpr const char* kPeers = R"({"peers": {
  "111111111": {"info": {"username": "ann", "hostname": "lab", "platform": "Windows"}, "options": {"alias": "Office"},
                "tags": ["work"], "hash": "h"},
  "222222222": {"info": {"username": "", "hostname": "build", "platform": "Linux"}},
  "333333333": {"info": {"username": "bob", "hostname": "mini", "platform": "Mac OS"}},
  "444444444": {"info": {"username": "eve", "hostname": "tablet", "platform": "Android"}}},
  "recent": ["111111111", "222222222", "333333333", "444444444"], "fav": ["222222222"]})";

void writeState(const char* state, const char* answers)
{
    const std::filesystem::path dir = core::stateDirectory();
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "state.json") << state;
    std::ofstream(dir / "test_answers.json") << answers;
}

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
        engine.registry().get<ShellEnv>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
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

    engine::Engine engine;
    QMainWindow window;
    engine::EngineView* view = nullptr;
};

void mouse(QWidget* target, QEvent::Type type, const QPoint& pos)
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void click(QWidget* target, const QPoint& pos)
{
    mouse(target, QEvent::MouseButtonPress, pos);
    mouse(target, QEvent::MouseButtonRelease, pos);
}

// The main window over the seeded peers, once the recent cards are laid out.
void waitForRecentCards(MainWindow& w, int count)
{
    ASSERT_TRUE(waitUntil([&] { return w.page() && w.recent()->model().rowCount() == count; }, 15000));
    PeersView* recent = w.recent();
    ASSERT_TRUE(waitUntil([&] { return !recent->listView()->visualRect(recent->model().index(count - 1)).isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return w.tabs().currentTabCachedPeers().size() == count; }));
}

// A HOME with the four stored peers and the main window over it, its
// recent cards laid out.
class PeerTabsOverStoredPeers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(waitForRecentCards(w, 4)); }

    test_support::TempHome home_;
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
        return w.engine.registry().get<ShellEnv>().localGuiOption(QStringLiteral("peer-tab-index")) == QLatin1String("1");
    }));
    EXPECT_TRUE(w.page()->findChild<QToolButton*>(QStringLiteral("sortBy"))->isVisible());

    // Discovered: empty, so the sad face and its tip.
    w.page()->switcher()->tabBarClicked(2);
    ASSERT_TRUE(waitUntil([&] { return w.tabs().currentTab() == 2; }));
    EXPECT_TRUE(w.page()->view(2)->showsEmptyPage());
    EXPECT_EQ(w.page()->view(2)->findChild<QLabel*>(QStringLiteral("emptyText"))->text(),
              QStringLiteral("empty_lan_tip"));
}

TEST_F(PeerTabsOverStoredPeers, SearchFiltersTheCardsAndClosingClearsIt)
{
    w.page()->findChild<QToolButton*>(QStringLiteral("searchOpen"))->click();
    auto* field = w.page()->findChild<QLineEdit*>(QStringLiteral("searchField"));
    ASSERT_TRUE(field->isVisible());
    EXPECT_EQ(w.page()->findChild<QWidget*>(QStringLiteral("searchBox"))->width(), 140);
    field->setText(QStringLiteral(" MIN"));
    EXPECT_EQ(w.shownIds(w.recent()), QStringList{QStringLiteral("333333333")}) << "trimmed and lower-cased";
    field->setText(QStringLiteral("nobody"));
    EXPECT_TRUE(w.shownIds(w.recent()).isEmpty());
    EXPECT_FALSE(w.recent()->showsEmptyPage()) << "an empty result is no empty list";
    field->setText(QStringLiteral("offi"));
    EXPECT_EQ(w.shownIds(w.recent()), QStringList{QStringLiteral("111111111")});
    // Every tab's view follows the search, but only the shown one tells the tab model.
    ASSERT_TRUE(waitUntil([&] { return w.tabs().currentTabCachedPeers().size() == 1; }));
    QApplication::processEvents();
    EXPECT_EQ(w.tabs().currentTabCachedPeers().size(), 1);
    EXPECT_TRUE(w.page()->findChild<QToolButton*>(QStringLiteral("select"))->isVisible());
    w.page()->findChild<QToolButton*>(QStringLiteral("searchClose"))->click();
    EXPECT_EQ(w.shownIds(w.recent()), recentOrder);
    EXPECT_TRUE(w.engine.registry().get<PeerViewState>().searchText().value().isEmpty());
}

TEST_F(PeerTabsOverStoredPeers, ViewChooserSwitchesEveryCardAndStoresTheLayout)
{
    QListView* list = w.recent()->listView();
    ASSERT_TRUE(waitUntil([&] { return list->visualRect(list->model()->index(0, 0)).height() == 140; }));
    EXPECT_EQ(list->visualRect(list->model()->index(0, 0)).width(), 220);

    const struct {
        const char* row;
        const char* stored;
        int height;
    } rows[] = {{"Small tiles", "1", 42}, {"List", "2", 45}, {"Big tiles", "0", 140}};
    for (const auto& r : rows) {
        w.page()->findChild<QToolButton*>(QStringLiteral("changeView"))->click();
        QMenu* menu = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (menu = w.page()->findChild<QMenu*>(QStringLiteral("changeViewMenu"))); }));
        menu->findChild<QAction*>(QString::fromLatin1(r.row))->trigger();
        menu->close();
        EXPECT_TRUE(waitUntil([&] {
            return w.engine.registry().get<ShellEnv>().localGuiOption(QStringLiteral("peer-card-ui-type")) ==
                   QString::fromLatin1(r.stored);
        })) << r.row;
        ASSERT_TRUE(waitUntil([&] { return list->visualRect(list->model()->index(0, 0)).height() == r.height; }))
            << r.row;
        ASSERT_TRUE(waitUntil([&] { return !w.page()->findChild<QMenu*>(QStringLiteral("changeViewMenu")); }));
    }
}

TEST_F(PeerTabsOverStoredPeers, TabSwitcherReordersHidesAndStoresItsOptions)
{
    QTabBar* bar = w.page()->switcher();
    ASSERT_EQ(bar->count(), 5);
    // A drag of the first tab to the end, as the bar reports it step by step.
    for (int i = 0; i < 4; ++i) {
        bar->moveTab(i, i + 1);
    }
    const auto stored = [&](const char* key, const char* value) {
        return waitUntil([&] {
            return w.engine.registry().get<ShellEnv>().localGuiOption(QString::fromLatin1(key)) ==
                   QString::fromLatin1(value);
        });
    };
    EXPECT_TRUE(stored("peer-tab-order", "[1,2,3,4,0]"));
    EXPECT_EQ(bar->tabData(4).toInt(), 0);

    QMenu* menu = w.page()->openVisibilityMenu(QPoint(10, 10));
    auto* favBox = menu->findChild<QCheckBox*>(QStringLiteral("visible1"));
    ASSERT_NE(favBox, nullptr);
    favBox->click();
    menu->findChild<QCheckBox*>(QStringLiteral("visible2"))->click();
    EXPECT_TRUE(menu->isVisible()) << "the menu stays open while toggled";
    EXPECT_TRUE(stored("peer-tab-visible", "[true,false,false,true,true]"));
    EXPECT_EQ(bar->count(), 3);
    menu->close();
}

TEST(PeerTabs, BuildOptionsMakeClicksInertAndDisableDiscovery)
{
    test_support::TempHome home;
    writeState(R"({"local_options": {"disable-discovery-panel": "Y"}})",
               R"({"build": {"fixed_options": ["peer-tab-index", "peer-tab-visible"]}})");
    MainWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.page() && w.page()->switcher()->count() == 4; }, 15000)) << "no Discovered tab";
    QTabBar* bar = w.page()->switcher();
    bar->tabBarClicked(1);
    QApplication::processEvents();
    EXPECT_EQ(w.tabs().currentTab(), 0);
    EXPECT_TRUE(w.engine.registry().get<ShellEnv>().localGuiOption(QStringLiteral("peer-tab-index")).isEmpty());
    QMenu* menu = w.page()->openVisibilityMenu(QPoint(10, 10));
    EXPECT_EQ(menu->findChild<QCheckBox*>(QStringLiteral("visible2")), nullptr);
    auto* box = menu->findChild<QCheckBox*>(QStringLiteral("visible1"));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(box->isChecked());
    menu->close();
}

// Opens a card's menu once the one before it has gone.
QMenu* openCardMenu(PeersView* view, int row)
{
    if (!waitUntil([&] { return !view->findChild<QMenu*>(QStringLiteral("peerCardMenu")); })) {
        return nullptr;
    }
    QWidget* viewport = view->listView()->viewport();
    click(viewport, view->moreButtonRect(row).center());
    QMenu* menu = nullptr;
    waitUntil([&] { return (menu = view->findChild<QMenu*>(QStringLiteral("peerCardMenu"))) != nullptr; });
    return menu;
}

QStringList entryNames(QMenu* menu)
{
    QStringList names;
    for (QAction* a : menu->actions()) {
        names.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    return names;
}

TEST_F(PeerTabsOverStoredPeers, CardMenusAskTheCoreAndActOnThePeer)
{
    PeersView* recent = w.recent();

    QMenu* menu = openCardMenu(recent, 0);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entryNames(menu),
              (QStringList{"Connect 111111111", "Transfer file", "View camera", "Terminal (beta)",
                           "Terminal (Run as administrator) (beta)", "TCP tunneling", "Always connect via relay", "-",
                           "Rename", "Forget Password", "Add to Favorites", "-", "Delete"}));
    menu->findChild<QAction*>(QStringLiteral("Add to Favorites"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return w.toastShown(); }));
    menu->close();

    // The next menu of the same card knows it is a favourite now.
    menu = openCardMenu(recent, 0);
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(menu->findChild<QAction*>(QStringLiteral("Remove from Favorites")), nullptr);
    menu->findChild<QAction*>(QStringLiteral("Forget Password"))->trigger();
    menu->close();
    ASSERT_TRUE(waitUntil([&] { return test::coreCallCount("main_forget_password") == 1; }));

    // An Android peer has no tunnel; the relay switch stores "Y".
    menu = openCardMenu(recent, 3);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->findChild<QAction*>(QStringLiteral("TCP tunneling")), nullptr);
    EXPECT_EQ(menu->findChild<QAction*>(QStringLiteral("Forget Password")), nullptr);
    menu->findChild<QAction*>(QStringLiteral("Always connect via relay"))->trigger();
    menu->close();
    ASSERT_TRUE(waitUntil([&] { return test::coreCallCount("main_set_peer_option") == 1; }));
}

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

    QMenu* menu = openCardMenu(recent, 1);
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>(QStringLiteral("Rename"))->trigger();
    menu->close();
    QLineEdit* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = w.window.findChild<QLineEdit*>(QStringLiteral("name"))); }));
    EXPECT_TRUE(field->text().isEmpty()) << "no alias yet";
    field->setText(QStringLiteral("  Build box "));
    visibleButton(&w.window, QStringLiteral("OK"))->click();
    ASSERT_TRUE(waitUntil([&] { return recent->model().peers()[1]->alias == QLatin1String("Build box"); }))
        << "stored trimmed, and the list reloaded";
    EXPECT_TRUE(w.toastShown());

    menu = openCardMenu(recent, 2);
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>(QStringLiteral("Delete"))->trigger();
    menu->close();
    QLabel* title = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (title = w.window.findChild<QLabel*>(QStringLiteral("deleteTitle"))); }));
    EXPECT_EQ(title->text(), QStringLiteral("Delete \"333 333 333\"?"));
    EXPECT_EQ(test::coreCallCount("main_remove_peer"), 0) << "nothing before the confirmation";
    visibleButton(&w.window, QStringLiteral("OK"))->click();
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
    w.tabs().setShiftDown(true);
    click(viewport, recent->cardRect(2).center());
    w.tabs().setShiftDown(false);
    EXPECT_EQ(w.tabs().selectedPeers().size(), 3);
    EXPECT_EQ(w.page()->findChild<QLabel*>(QStringLiteral("selectedCount"))->text(), QStringLiteral("3 Selected"));
    EXPECT_TRUE(w.page()->findChild<QToolButton*>(QStringLiteral("selectAll"))->isVisible());

    // Favourites keep their order and gain the new ids.
    w.page()->findChild<QToolButton*>(QStringLiteral("favSelected"))->click();
    ASSERT_TRUE(waitUntil([&] { return !w.tabs().multiSelectionMode(); }));
    EXPECT_TRUE(w.toastShown());
    EXPECT_EQ(storedFavourites(), (QStringList{"222222222", "111111111", "333333333"}));

    // Delete two after the confirmation; the list reloads without them.
    w.page()->findChild<QToolButton*>(QStringLiteral("select"))->click();
    click(viewport, recent->cardRect(1).center());
    click(viewport, recent->cardRect(3).center());
    w.page()->findChild<QToolButton*>(QStringLiteral("deleteSelected"))->click();
    QPushButton* ok = nullptr;
    ASSERT_TRUE(waitUntil([&] {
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

TEST(PeerTabs, ScrollingReportsTheCardsThatLeaveAndEnterTheScreen)
{
    test_support::TempHome home;
    std::string peers = R"({"peers": {)";
    std::string order = "[";
    for (int i = 0; i < 60; ++i) {
        const std::string id = std::to_string(100000000 + i);
        peers += (i ? "," : "") + ("\"" + id + "\": {}");
        order += (i ? "," : "") + ("\"" + id + "\"");
    }
    const std::string state = peers + "}, \"recent\": " + order + "], \"gui_options\": {\"peer-card-ui-type\": \"2\"}}";
    writeState(state.c_str(), "{}");
    MainWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.page() && w.recent()->model().rowCount() == 60; }, 15000));
    PeersView* recent = w.recent();
    QListView* list = recent->listView();
    ASSERT_TRUE(waitUntil([&] { return list->visualRect(recent->model().index(0)).height() == 45; }));
    EXPECT_TRUE(waitUntil([&] {
        return list->visualRect(recent->model().index(0)).width() == list->viewport()->width();
    })) << "a row spans the view";
    // After the load every shown card counts as on screen: none has reported yet.
    ASSERT_EQ(recent->poller().visibleIds().size(), 60);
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
    click(viewport, recent->cardRect(1).center());
    ASSERT_TRUE(waitUntil([&] { return test::coreCallCount("main_handle_relay_id") == 1; }));
    const auto lines = core::readCallLog();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("main_handle_relay_id") != std::string::npos && l.find("222222222") != std::string::npos;
    }));
}

TEST(PeerTabs, ASuggestionShowsTheAliasWithItsIdAndPlainTextTags)
{
    test_support::TempHome home;
    writeState(R"({})", R"({"build": {"buildin_options": {"hide-username-on-card": "Y"}}})");
    engine::Engine engine{{}, {}};
    ShellEnv& env = engine.registry().get<ShellEnv>();
    env.setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
    auto started = env.startBridge(QStringLiteral("main"));
    ASSERT_TRUE(waitUntil([&] { return started.isFinished(); }));
    AbModel ab{nullptr};

    auto peer = std::make_shared<Peer>();
    peer->id = QStringLiteral("123456789");
    peer->alias = QStringLiteral("Office");
    peer->username = QStringLiteral("ann");
    peer->hostname = QStringLiteral("lab");
    peer->tags = QJsonArray{QStringLiteral("work"), QStringLiteral("<b>x</b>")};
    int selected = 0;
    AutocompletePeerTile tile(env, ab, peer, [&selected] { ++selected; });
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
    AutocompletePeerTile plain(env, ab, bare, {});
    EXPECT_EQ(plain.titleText(), QStringLiteral("987 654 321"));
    EXPECT_TRUE(plain.toolTip().isEmpty());
}

TEST(PeerTabs, AtMostAThousandCardsAreShownAndQueried)
{
    test_support::TempHome home;
    std::string favs = "[";
    for (int i = 1000; i >= 0; --i) {
        favs += (i == 1000 ? "\"" : ",\"") + std::to_string(500000000 + i) + "\"";
    }
    const std::string state = "{\"fav\": " + favs + "], \"gui_options\": {\"peer-tab-index\": \"1\"}}";
    writeState(state.c_str(), "{}");
    MainWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.page() && w.page()->view(1)->model().rowCount() == 1000; }, 15000));
    PeersView* fav = w.page()->view(1);
    EXPECT_EQ(fav->model().peers().first()->id, QStringLiteral("500000000")) << "sorted by Remote ID";
    EXPECT_EQ(fav->model().peers().last()->id, QStringLiteral("500000999"));
    EXPECT_EQ(fav->poller().visibleIds().size(), 1000) << "the load queries the shown cards only";
    EXPECT_FALSE(fav->poller().visibleIds().contains(QStringLiteral("500001000")));
}

} // namespace
} // namespace app
