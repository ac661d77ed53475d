// The online polling of the peers views, driven pass by pass on a fake clock.

#include "models/peers/online_poller.h"

#include <gtest/gtest.h>

#include <vector>

namespace app {
namespace {

// Runs the poller against a clock that moves only when a test moves it, and records what it asks
// for. Loop feeds that clock to the poller, calls pass at a fixed step and stores each query as a
// Query with its time and ids. The tests report loads, visibility and focus changes in between,
// then take the recorded queries and compare exact times. Because passes fall on a 300 ms grid, an
// expected time is the first pass at which a condition holds, not the moment it became true.
struct Query {
    qint64 at;
    QStringList ids;
    bool operator==(const Query&) const = default;
};

// Lets a failed comparison print readable queries such as "2100:b,c,d".
std::ostream& operator<<(std::ostream& os, const Query& q)
{
    return os << q.at << ":" << q.ids.join(QLatin1Char(',')).toStdString();
}

// The view's loop: a pass every 300 ms from the start.
struct Loop {
    qint64 now = 0;
    std::vector<Query> sent;
    // Both callbacks capture this, so a Loop has to stay where it was created. The clock and the
    // list are declared first and are ready when the poller is built.
    OnlinePoller poller{[this] { return now; }, [this](const QStringList& ids) { sent.push_back({now, ids}); }};

    // Advances only by whole steps that fit, so now may stop short of end: runUntil(1000) from 0
    // stops at 900.
    void runUntil(qint64 end)
    {
        while (now + OnlinePoller::kPassMs <= end) {
            now += OnlinePoller::kPassMs;
            poller.pass();
        }
    }
    std::vector<Query> take()
    {
        auto out = std::move(sent);
        // A moved-from vector has no guaranteed content, so it is emptied explicitly before the
        // next queries are recorded.
        sent.clear();
        return out;
    }
};

const QStringList abc{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};

TEST(OnlinePoller, PublicServerQueriesAfterALoadThenThreeTimesEveryTwentySeconds)
{
    Loop loop;
    loop.poller.pass();
    loop.poller.loaded(abc);
    EXPECT_EQ(loop.take(), (std::vector<Query>{{0, abc}})) << "a load goes out even before the server answer";
    loop.runUntil(30000);
    EXPECT_TRUE(loop.take().empty()) << "no pass runs before the server answer";

    loop.poller.start(true);
    EXPECT_EQ(loop.poller.intervalMs(), 20000);
    loop.runUntil(200000);
    // The load at 0 is more than 20 s old at the first pass, 30300. At 50300 exactly 20 s have
    // passed, which is not yet enough, so the next query goes out at 50400.
    EXPECT_EQ(loop.take(), (std::vector<Query>{{30300, abc}, {50400, abc}, {70500, abc}}));
}

TEST(OnlinePoller, AScrolledSetIsQueriedOnceSettledAndOnceMore)
{
    Loop loop;
    loop.poller.start(true);
    loop.poller.loaded(abc);
    loop.take();
    loop.now = 500;
    loop.poller.visibilityChanged(QStringLiteral("d"), 0.5);
    loop.now = 900;
    loop.poller.visibilityChanged(QStringLiteral("a"), 0.00001); // exactly the threshold: not visible
    const QStringList bcd{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    loop.now = 600; // back on the 300 ms grid of the loop
    loop.runUntil(1900);
    EXPECT_TRUE(loop.take().empty()) << "not settled for more than 1 s";
    loop.runUntil(2400);
    // The last change was at 900, so the set has settled only after 1900, and the first pass
    // beyond that is 2100. The following query at 2400 starts the 20 s rhythm: 22400 is exactly 20
    // s later, so 22500 sends, and then 42600.
    EXPECT_EQ(loop.take(), (std::vector<Query>{{2100, bcd}, {2400, bcd}}));
    loop.runUntil(70000);
    EXPECT_EQ(loop.take(), (std::vector<Query>{{22500, bcd}, {42600, bcd}})) << "three in all, then none";
}

TEST(OnlinePoller, FocusGatesOnlyThePeriodicQueries)
{
    Loop loop;
    loop.poller.start(true);
    loop.poller.windowBlurred();
    loop.poller.loaded(abc);
    EXPECT_EQ(loop.take().size(), 1u) << "a load queries without focus";
    loop.poller.visibilityChanged(QStringLiteral("d"), 1.0);
    loop.runUntil(60000);
    const auto sent = loop.take();
    ASSERT_EQ(sent.size(), 1u) << "a settled change queries without focus, the periodic ones wait";
    // The change happened at 0, and 1200 is the first pass more than 1 s later.
    EXPECT_EQ(sent[0].at, 1200);

    loop.poller.windowFocused();
    loop.runUntil(61000);
    EXPECT_EQ(loop.take().size(), 1u) << "focus allows the periodic query again at once";
}

TEST(OnlinePoller, OffThePublicServerEverySixSecondsWithoutLimit)
{
    Loop loop;
    loop.poller.start(false);
    loop.poller.loaded(abc);
    // Discards the query sent by the load itself, leaving only the periodic ones.
    loop.take();
    loop.runUntil(40000);
    std::vector<qint64> times;
    for (const auto& q : loop.take()) {
        times.push_back(q.at);
    }
    EXPECT_EQ(times, (std::vector<qint64>{6000, 12000, 18000, 24000, 30000, 36000}));
}

TEST(OnlinePoller, EmptySetsSendNothingAndDisposeStopsTheLoop)
{
    Loop loop;
    loop.poller.start(true);
    loop.poller.loaded({});
    loop.poller.visibilityChanged(QStringLiteral("a"), 1.0);
    // The entry comes and goes before a pass runs, so the set is empty again once it settles.
    loop.poller.visibilityChanged(QStringLiteral("a"), 0.0);
    loop.runUntil(100000);
    EXPECT_TRUE(loop.take().empty());

    // Leaves a change waiting to settle when dispose is called. It must not be sent later, and
    // neither must a load.
    loop.poller.visibilityChanged(QStringLiteral("a"), 1.0);
    loop.poller.dispose();
    loop.runUntil(200000);
    loop.poller.loaded(abc);
    EXPECT_TRUE(loop.take().empty());
}

} // namespace
} // namespace app
