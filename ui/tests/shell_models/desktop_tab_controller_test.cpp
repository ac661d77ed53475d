// The tab list of a tabbed window without a display: which tab is selected
// after adds and removals, the order of its two callbacks, and the page jump
// that follows a selection on a clock the test moves.

#include "models/shell/desktop_tab_controller.h"

#include "tests/fake_scheduler.h"
#include "tests/ui_log.h"
#include "test_support/qt_helpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

#include <stdexcept>

namespace app {
namespace {

using test_support::S;

// A tab of the key and label given, owning a page of its own.
TabInfo pagedTab(const char* key, const char* label = nullptr)
{
    TabInfo tab;
    tab.key = S(key);
    tab.label = S(label ? label : key);
    // The page has no parent, so it lives until the controller that takes the tab releases it; the
    // tests watch that through a QPointer.
    tab.page = new QObject;
    return tab;
}

class TabControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both callbacks write to one list, so a test can check their order against each other and
        // not just that each ran.
        tabs.onSelected = [this](const QString& key) { events << S("selected ") + key; };
        tabs.onRemoved = [this](int index, const QString& key) {
            events << S("removed %1 ").arg(index) + key;
        };
    }
    void addAll(const QStringList& keys)
    {
        for (const QString& k : keys) {
            tabs.add(k);
        }
    }

    // The controller keeps a pointer to the clock, so the clock is declared first and outlives it.
    test::FakeScheduler clock;
    DesktopTabController tabs{DesktopTabType::remoteScreen, &clock};
    QStringList events;
};

// In these rows a selection on the last tab ends on the new last tab, and any other ends on A.
// With B selected in A, B, C, removing C moves the selection to A instead of leaving it on B.
TEST_F(TabControllerTest, RemovingPicksTheNextSelectionAndAnnouncesItBeforeTheRemoval)
{
    struct Row {
        QStringList tabs;
        int selected;
        QString removed;
        QString selectedAfter;
    };
    const Row rows[] = {
        {{S("A"), S("B"), S("C")}, 2, S("C"), S("B")},
        {{S("A"), S("B"), S("C")}, 1, S("C"), S("A")},
        {{S("A"), S("B"), S("C")}, 0, S("C"), S("A")},
        {{S("A"), S("B"), S("C")}, 2, S("A"), S("C")},
        {{S("A"), S("B"), S("C")}, 1, S("B"), S("A")},
        {{S("A"), S("B"), S("C"), S("D")}, 2, S("C"), S("A")},
        {{S("A"), S("B"), S("C"), S("D")}, 1, S("C"), S("A")},
    };
    for (const Row& row : rows) {
        DesktopTabController c(DesktopTabType::remoteScreen, &clock);
        QStringList seen;
        c.onSelected = [&](const QString& key) { seen << S("selected ") + key; };
        c.onRemoved = [&](int index, const QString& key) { seen << S("removed %1 ").arg(index) + key; };
        for (const QString& k : row.tabs) {
            c.add(k);
        }
        // The false keeps this jump from announcing, so the trace holds only what the removal
        // itself reports.
        c.jumpTo(row.selected, false);
        // The index is taken before closing, since the key can no longer be found afterwards, and
        // the removal callback reports the old position.
        const int at = c.indexOf(row.removed);
        c.closeBy(row.removed);
        const QString trace = row.tabs.join(S(" ")) + S(" sel %1 rm ").arg(row.selected) + row.removed;
        // QList::value gives an empty string for an index out of range, so a wrong selection fails
        // the comparison instead of stopping the run.
        EXPECT_EQ(c.keys().value(c.selectedIndex()), row.selectedAfter) << trace.toStdString();
        EXPECT_EQ(seen, (QStringList{S("selected ") + row.selectedAfter, S("removed %1 ").arg(at) + row.removed}))
            << trace.toStdString();
    }
}

// The selected index stays 0 on an empty list, so an index of 0 does not by itself mean that a tab
// exists.
TEST_F(TabControllerTest, RemovingTheOnlyTabLeavesNothingSelectedAndAnnouncesOnlyTheRemoval)
{
    tabs.add(S("A"));
    tabs.remove(0);
    EXPECT_EQ(tabs.length(), 0);
    EXPECT_EQ(tabs.selectedIndex(), 0);
    EXPECT_EQ(events, QStringList{S("removed 0 A")});
}

TEST_F(TabControllerTest, AddingSelectsQuietlyAndAnExistingKeyIsOnlySelected)
{
    addAll({S("A"), S("B")});
    EXPECT_EQ(tabs.selectedIndex(), 1);
    tabs.add(S("A"));
    EXPECT_EQ(tabs.keys(), (QStringList{S("A"), S("B")}));
    EXPECT_EQ(tabs.selectedIndex(), 0);
    EXPECT_TRUE(events.isEmpty()) << events.join(S(", ")).toStdString();

    // With every selection announced, both the add and the jump that passes false reach the
    // callback, hence A twice.
    DesktopTabController announcing(DesktopTabType::fileTransfer, &clock);
    announcing.setAnnouncesEverySelection(true);
    QStringList seen;
    announcing.onSelected = [&](const QString& key) { seen << key; };
    announcing.add(S("A"));
    announcing.jumpTo(0, false);
    EXPECT_EQ(seen, (QStringList{S("A"), S("A")})) << "incoming- and outgoing-only builds announce every selection";
}

// The second add with key A changes neither page nor label. The controller still takes over the
// page it was handed and has to release it, or that page would leak.
TEST_F(TabControllerTest, ADuplicateKeepsTheExistingPageAndLetsTheNewOneGo)
{
    TabInfo a = pagedTab("A");
    QPointer<QObject> kept(a.page);
    tabs.add(a);
    TabInfo again = pagedTab("A", "other label");
    QPointer<QObject> dropped(again.page);
    tabs.add(again);
    // Pages are released by deferred deletion, and no event loop runs here, so the pending deletes
    // are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tabs.widget(S("A")), kept.data());
    EXPECT_EQ(tabs.tabs().first().label, S("A"));
    EXPECT_TRUE(dropped.isNull());
}

// Closing or removing on an empty list, by an unknown key or at a negative index does nothing and
// announces nothing.
TEST_F(TabControllerTest, ClosingByNoKeyClosesTheSelectedTabAndIgnoresWhatIsNotThere)
{
    tabs.closeBy();
    tabs.closeBy(S("missing"));
    tabs.remove(-1);
    EXPECT_TRUE(events.isEmpty());

    addAll({S("A"), S("B"), S("C")});
    tabs.jumpTo(1, false);
    tabs.closeBy();
    EXPECT_EQ(tabs.keys(), (QStringList{S("A"), S("C")}));

    // Only A and C are left, so index 1 is C. After clear the index is still 1 with no tabs behind
    // it, which is the state closeBy has to cope with next.
    tabs.jumpTo(1, false);
    tabs.clear();
    EXPECT_EQ(tabs.selectedIndex(), 1) << "clear keeps the selection";
    // Closing B above was announced, so the list is emptied before the silent case is checked.
    events.clear();
    tabs.closeBy();
    EXPECT_TRUE(events.isEmpty()) << "the selection points past the end";
    EXPECT_FALSE(tabs.jumpTo(-1));
    EXPECT_FALSE(tabs.jumpToByKey(S("A")));
    EXPECT_EQ(tabs.selectedIndex(), 1);
}

TEST_F(TabControllerTest, ClearRunsNeitherCallbackAndReleasesEveryPage)
{
    TabInfo a = pagedTab("A");
    QPointer<QObject> page(a.page);
    tabs.add(a);
    tabs.add(S("B"));
    int changed = 0;
    // Two tabs go but one change is expected, so clear signals once for the whole list and not per
    // tab.
    QObject::connect(&tabs, &DesktopTabController::stateChanged, [&] { ++changed; });
    tabs.clear();
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(events.isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull()) << "a page's end is what ends its session";
}

TEST_F(TabControllerTest, ThePageFollowsTheLastSelectionAHundredMillisecondsLater)
{
    addAll({S("A"), S("B"), S("C")});
    QList<int> pages;
    int scrolls = 0;
    QObject::connect(&tabs, &DesktopTabController::pageJumpRequested, [&](int i) { pages << i; });
    QObject::connect(&tabs, &DesktopTabController::scrollIntoViewRequested, [&](int) { ++scrolls; });
    // The adds all happened at time zero, so one advance of 100 brings their three jumps due
    // together, in the order they were scheduled.
    clock.advance(100);
    ASSERT_EQ(pages, (QList<int>{0, 1, 2})) << "each add scheduled its own jump";
    EXPECT_EQ(tabs.pageIndex(), 2);
    pages.clear();
    scrolls = 0;

    tabs.jumpTo(0);
    tabs.jumpTo(1);
    // The two steps pin the delay from both sides: nothing at 99, both jumps at 100. The second
    // jump does not cancel the first, so page 0 is asked for before page 1.
    clock.advance(99);
    EXPECT_TRUE(pages.isEmpty());
    clock.advance(1);
    ASSERT_EQ(pages, (QList<int>{0, 1}));
    EXPECT_EQ(tabs.pageIndex(), 1) << "the last one wins";
    EXPECT_EQ(scrolls, 2);

    scrolls = 0;
    // Only three tabs exist, so index 7 brings no scroll and no callback; the two announcements
    // below come from the jumps to 0 and 1.
    tabs.jumpTo(7);
    clock.advance(100);
    EXPECT_EQ(scrolls, 0) << "no tab to bring into view past the end";
    EXPECT_EQ(events, (QStringList{S("selected A"), S("selected B")})) << "nor any announcement";
}

// An add catches what the callback throws, logs it and keeps the tab, while a direct jumpTo passes
// the exception on to its caller.
TEST_F(TabControllerTest, AFailingAnnouncementDoesNotStopAnAddButReachesOtherCallers)
{
    tabs.setAnnouncesEverySelection(true);
    tabs.onSelected = [](const QString&) { throw std::runtime_error("boom"); };
    test::UiLog log;
    tabs.add(S("A"));
    EXPECT_EQ(tabs.length(), 1);
    EXPECT_TRUE(log.contains(S("Failed to jumpTo: boom")));
    EXPECT_THROW(tabs.jumpTo(0), std::runtime_error);
}

TEST_F(TabControllerTest, SelectingByDisplayAsksWhatEachTabOfThePeerShows)
{
    TabInfo a = pagedTab("A");
    TabInfo b = pagedTab("B");
    QObject* const pa = a.page;
    tabs.add(a);
    tabs.add(b);
    EXPECT_FALSE(tabs.jumpToByKeyAndDisplay(S("A"), 0)) << "nothing tells the display yet";
    std::vector<bool> askedCamera;
    // A's page shows display 1 and B's reports none. The lookup therefore needs both the key and
    // the display to match: A with 0 and B with 1 fail, A with 1 succeeds.
    tabs.setDisplayOfPage([&](QObject* page, bool isCamera) -> std::optional<int> {
        askedCamera.push_back(isCamera);
        return page == pa ? std::optional<int>(1) : std::nullopt;
    });
    EXPECT_FALSE(tabs.jumpToByKeyAndDisplay(S("A"), 0));
    EXPECT_FALSE(tabs.jumpToByKeyAndDisplay(S("B"), 1)) << "a page without a state does not match";
    EXPECT_TRUE(tabs.jumpToByKeyAndDisplay(S("A"), 1, true));
    // Adding B had left index 1 selected, so 0 shows that the jump moved the selection. The single
    // event shows that the failed lookups announced nothing.
    EXPECT_EQ(tabs.selectedIndex(), 0);
    EXPECT_EQ(events, QStringList{S("selected A")});
    // The third argument of the lookup is handed on to the callback as its camera flag.
    EXPECT_TRUE(askedCamera.back());
}

TEST(TabTypes, NamesAndMainWindows)
{
    EXPECT_EQ(desktopTabTypeName(DesktopTabType::remoteScreen), S("DesktopTabType.remoteScreen"));
    // The connection manager type counts as a main window type beside main itself, while a
    // terminal does not.
    EXPECT_TRUE(isMainTabType(DesktopTabType::cm));
    EXPECT_TRUE(isMainTabType(DesktopTabType::main));
    EXPECT_FALSE(isMainTabType(DesktopTabType::terminal));
}

} // namespace
} // namespace app
