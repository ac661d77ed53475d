// The peer tabs: stored layout, visibility, drag reordering and the
// multi-selection with its Shift ranges.

#include "models/peers/peer_tab_model.h"

#include "test_support/qt_wait.h"

#include <gtest/gtest.h>


#include <map>

namespace app {
namespace {

using test_support::waitUntil;

// Keeps the options a model writes, the last value per key, so tests can check both what was
// stored and that nothing was.
struct Stored {
    std::map<QString, QString> options;
    // The returned writer points back to this object, so it must outlive the model that holds the
    // writer. The tests declare it before the model for that reason.
    PeerTabModel::OptionWriter writer()
    {
        return [this](const QString& key, const QString& value) { options[key] = value; };
    }
};

QList<int> order(const PeerTabModel& m)
{
    return QList<int>(m.tabOrder().begin(), m.tabOrder().end());
}

TEST(PeerTabModel, StoredLayoutIsTakenOnlyWhenWellFormed)
{
    // The three settings are judged separately: the second row drops an order with a repeated tab
    // yet takes index 3. An order must name all five tabs once as numbers, and an index outside 0
    // to 4 gives 0. A visibility list of the wrong length is dropped whole, but within a full list
    // an entry that is no boolean counts as shown.
    const struct {
        const char* visible;
        const char* order;
        const char* index;
        QList<bool> shown;
        QList<int> tabs;
        int current;
    } rows[] = {
        {"", "[4,3,2,1,0]", "", {1, 1, 1, 1, 1}, {4, 3, 2, 1, 0}, 0},
        {"", "[0,1,2,3,3]", "3", {1, 1, 1, 1, 1}, {0, 1, 2, 3, 4}, 3},
        {"", "[0,1,2,3]", "7", {1, 1, 1, 1, 1}, {0, 1, 2, 3, 4}, 0},
        {"", "[0,1,2,3,\"4\"]", "-1", {1, 1, 1, 1, 1}, {0, 1, 2, 3, 4}, 0},
        {"", "{]", "x", {1, 1, 1, 1, 1}, {0, 1, 2, 3, 4}, 0},
        {"[true,false,true]", "", "1", {1, 1, 1, 1, 1}, {0, 1, 2, 3, 4}, 1},
        {"[true,false,\"x\",true,true]", "", "", {1, 0, 1, 1, 1}, {0, 1, 2, 3, 4}, 0},
        {"not json", "", "", {1, 1, 1, 1, 1}, {0, 1, 2, 3, 4}, 0},
        // The current tab hidden: the first shown tab in display order.
        {"[true,false,true,true,true]", "[3,1,2,0,4]", "1", {1, 0, 1, 1, 1}, {3, 1, 2, 0, 4}, 3},
    };
    for (const auto& row : rows) {
        PeerTabModel m;
        m.configure({QString::fromLatin1(row.visible), QString::fromLatin1(row.order), QString::fromLatin1(row.index)},
                    {});
        QList<bool> shown;
        for (int i = 0; i < kPeerTabCount; ++i) {
            shown.append(m.isVisible(i));
        }
        EXPECT_EQ(shown, row.shown) << row.visible;
        EXPECT_EQ(order(m), row.tabs) << row.order;
        EXPECT_EQ(m.currentTab(), row.current) << row.index;
    }
}

TEST(PeerTabModel, BuildSwitchesDisableTabsAndMoveTheCurrentOne)
{
    PeerTabModel m;
    PeerTabSettings s;
    // The stored tab is itself disabled, so the model has to move to the first one left. Disabling
    // two tabs leaves 0, 1 and 4.
    s.tabIndex = QStringLiteral("2");
    s.lanDisabled = true;
    s.abDisabled = true;
    m.configure(s, {});
    EXPECT_EQ(m.currentTab(), 0) << "a stored 2 with Discovered disabled";
    EXPECT_EQ(m.visibleEnabledOrderedIndexs(), (QList<int>{0, 1, 4}));
    // Read once: a second configuration changes nothing.
    m.configure({}, {});
    EXPECT_FALSE(m.isEnabled(2));
}

TEST(PeerTabModel, VisibilityChangesStoreAndMoveTheCurrentTab)
{
    Stored stored;
    PeerTabModel m;
    m.configure({QString(), QString(), QStringLiteral("1")}, stored.writer());
    int changed = 0;
    QObject::connect(&m, &PeerTabModel::changed, [&changed] { ++changed; });

    m.setTabVisible(1, true);
    EXPECT_EQ(changed, 0) << "the value it already has";
    EXPECT_TRUE(stored.options.empty());

    m.setTabVisible(1, false);
    EXPECT_EQ(m.currentTab(), 0) << "hiding the current tab";
    EXPECT_EQ(stored.options[QStringLiteral("peer-tab-visible")], QStringLiteral("[true,false,true,true,true]"));
    // Tab 1 is hidden already. The current tab moves along as its predecessors go, until 4 is the
    // last one and has nowhere to move to.
    for (int tab : {0, 2, 3, 4}) {
        m.setTabVisible(tab, false);
    }
    EXPECT_TRUE(m.visibleEnabledOrderedIndexs().isEmpty());
    EXPECT_EQ(m.currentTab(), 4) << "the last tab hidden stays current: none is shown";
    m.setTabVisible(3, true);
    EXPECT_EQ(m.currentTab(), 3) << "the only tab shown becomes current";
    m.setTabVisible(9, false);
    // One for hiding tab 1, four for the loop and one for showing tab 3. Setting a value again and
    // a tab number out of range add nothing.
    EXPECT_EQ(changed, 6);
}

TEST(PeerTabModel, ReorderCountsTheDraggedTabInItsOldPlace)
{
    // Positions count the shown tabs, and the target is counted before the dragged tab is taken
    // out. Moving 1 to 3 thus puts it between 2 and 3, giving 0, 2, 1, 3, 4. With Discovered
    // hidden, position 3 is tab 4, and it lands before tab 1. The target 5 is the end; beyond it
    // nothing moves or is stored.
    const struct {
        const char* name;
        const char* visible;
        int from, to;
        QList<int> order;
        bool stored;
    } rows[] = {
        {"first to the end", "", 0, 5, {1, 2, 3, 4, 0}, true},
        {"last to the front", "", 4, 0, {4, 0, 1, 2, 3}, true},
        {"group before favourites, Discovered hidden", "[true,true,false,true,true]", 3, 1, {0, 4, 1, 2, 3}, true},
        {"one to the right", "", 1, 3, {0, 2, 1, 3, 4}, true},
        {"old position outside", "", 5, 0, {0, 1, 2, 3, 4}, false},
        {"new position outside", "", 0, 7, {0, 1, 2, 3, 4}, false},
    };
    for (const auto& row : rows) {
        Stored stored;
        PeerTabModel m;
        m.configure({QString::fromLatin1(row.visible), {}, {}}, stored.writer());
        m.reorder(row.from, row.to);
        EXPECT_EQ(order(m), row.order) << row.name;
        EXPECT_EQ(stored.options.count(QStringLiteral("peer-tab-order")) == 1, row.stored) << row.name;
    }
    Stored stored;
    PeerTabModel m;
    m.configure({}, stored.writer());
    m.reorder(0, 5);
    EXPECT_EQ(stored.options[QStringLiteral("peer-tab-order")], QStringLiteral("[1,2,3,4,0]"));
}

PeerList fivePeers()
{
    PeerList list;
    for (const char* id : {"A", "B", "C", "D", "E"}) {
        auto p = std::make_shared<Peer>();
        p->id = QString::fromLatin1(id);
        list.append(p);
    }
    return list;
}

// Joins the ids in the order of the selection and not of the list, so a peer that is cleared and
// selected again shows up at the end.
QString selected(const PeerTabModel& m)
{
    QString out;
    for (const auto& p : m.selectedPeers()) {
        out += p->id;
    }
    return out;
}

TEST(PeerTabModel, ShiftClicksSelectAndClearRanges)
{
    PeerTabModel m;
    PeerList peers = fivePeers();
    m.setCurrentTabCachedPeers(peers);
    // The list is taken over later by the event loop. Ranges are worked out on it, so clicking
    // before it has arrived would test the wrong thing.
    ASSERT_TRUE(waitUntil([&] { return m.currentTabCachedPeers().size() == 5; }));

    m.select(peers[1]);
    EXPECT_EQ(selected(m), QString()) << "outside multi-selection nothing changes";
    EXPECT_TRUE(m.lastSelectedId().isEmpty());

    m.setMultiSelectionMode(true);
    // Each step: the clicked peer, Shift held, what is selected after.
    const struct {
        // The steps build on each other. Shift on D extends from B to D, and Shift on the selected
        // B clears that range. Later a plain click takes C out and makes it the last clicked, so
        // Shift on C is a range of one that adds it back at the end: ABDEC.
        int click;
        bool shift;
        const char* after;
    } steps[] = {
        {1, false, "B"},   {3, true, "BCD"}, {1, true, ""},   // a Shift-click on a selected peer clears the range
        {0, false, "A"},   {4, true, "ABCDE"}, {2, false, "ABDE"}, {2, true, "ABDEC"},
    };
    for (const auto& s : steps) {
        m.setShiftDown(s.shift);
        m.select(peers[s.click]);
        EXPECT_EQ(selected(m).toStdString(), s.after) << "click " << s.click << (s.shift ? " with Shift" : "");
    }

    // The last clicked peer left the list: a plain toggle.
    m.setMultiSelectionMode(false);
    m.setMultiSelectionMode(true);
    m.setShiftDown(false);
    m.select(peers[0]);
    // Drops A, which was clicked last and is still selected. Without it in the list the range has
    // no start, so the Shift-click on D adds D alone and leaves B and C out.
    PeerList shorter = peers.mid(1);
    m.setCurrentTabCachedPeers(shorter);
    ASSERT_TRUE(waitUntil([&] { return m.currentTabCachedPeers().size() == 4; }));
    m.setShiftDown(true);
    m.select(peers[3]);
    EXPECT_EQ(selected(m), QStringLiteral("AD"));
}

TEST(PeerTabModel, SelectionModeAndSelectAll)
{
    PeerTabModel m;
    int changed = 0;
    QObject::connect(&m, &PeerTabModel::changed, [&changed] { ++changed; });
    m.setShiftDown(true);
    EXPECT_EQ(changed, 0) << "Shift outside multi-selection is kept quietly";
    EXPECT_TRUE(m.shiftDown());
    m.setMultiSelectionMode(false);
    EXPECT_EQ(changed, 1) << "notified also without a change";

    PeerList peers = fivePeers();
    m.setCurrentTabCachedPeers(peers);
    ASSERT_TRUE(waitUntil([&] { return !m.currentTabCachedPeers().isEmpty(); }));
    m.setMultiSelectionMode(true);
    m.setShiftDown(false);
    m.select(peers[2]);
    m.selectAll();
    // C was selected first, yet the result follows the order of the list.
    EXPECT_EQ(selected(m), QStringLiteral("ABCDE"));
    EXPECT_EQ(m.lastSelectedId(), QStringLiteral("C")) << "select all keeps the last clicked peer";
    // Leaving and entering the mode again clears both the selection and the last clicked peer, so
    // no later Shift-click can extend from an old one.
    m.setMultiSelectionMode(false);
    m.setMultiSelectionMode(true);
    EXPECT_TRUE(m.selectedPeers().isEmpty());
    EXPECT_TRUE(m.lastSelectedId().isEmpty());
}

TEST(PeerTabModel, CachedPeersNotifyOnlyWhenTurningEmptyOrNot)
{
    PeerTabModel m;
    int changed = 0;
    QObject::connect(&m, &PeerTabModel::changed, [&changed] { ++changed; });
    const PeerList five = fivePeers();
    // The sizes run 5, 3, 0, 0: filling and emptying notify, while a shorter list and a second
    // empty one stay quiet.
    const struct {
        PeerList list;
        int notified;
    } steps[] = {{five, 1}, {five.mid(2), 0}, {{}, 1}, {{}, 0}};
    for (const auto& s : steps) {
        changed = 0;
        m.setCurrentTabCachedPeers(s.list);
        EXPECT_TRUE(m.currentTabCachedPeers().size() != s.list.size() || s.list.isEmpty())
            << "applied on the next turn of the loop";
        ASSERT_TRUE(waitUntil([&] { return m.currentTabCachedPeers().size() == s.list.size(); }));
        // In the last step the size matches at once and the wait returns before the loop has run.
        // This lets a late notification arrive before the counter is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(changed, s.notified);
    }
}

} // namespace
} // namespace app
