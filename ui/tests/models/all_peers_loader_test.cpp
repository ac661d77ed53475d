// The ID box's suggestions: every known peer once, books first.

#include "models/peers/all_peers_loader.h"

#include "models/account/ab_model.h"
#include "models/account/group_model.h"
#include "models/peers/peers.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace app {
namespace {

// Fills four sources of peers (the recent list, the discovered list, the address books and the
// device groups) and checks the single list the loader merges from them. The fixture registers a
// callback that counts merges and hands the loader two callbacks that count load requests, so the
// tests see when it reacts as well as what it holds. Most input arrives as JSON text, and this
// helper parses it for the two models.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

struct Fixture {
    Peers recent{QStringLiteral("recent peer"), QStringLiteral("load_recent_peers"), {}, nullptr};
    Peers lan{QStringLiteral("discovered peer"), QStringLiteral("load_lan_peers"), {}, nullptr};
    AbModel ab{nullptr};
    GroupModel group{nullptr};
    int recentLoads = 0;
    int lanLoads = 0;
    int merges = 0;
    // Declared last because it is given the addresses of the members above: it is built after them
    // and destroyed before them.
    AllPeersLoader loader{{&recent, &lan, &ab, &group, [this] { ++recentLoads; }, [this] { ++lanLoads; }}};

    Fixture()
    {
        loader.init([this] { ++merges; });
    }
    void load(Peers& list, const char* peers, const char* listed = nullptr)
    {
        // The peers travel as JSON text inside the event. The optional "ids" can name more peers
        // than the records cover.
        QVariantMap event{{QStringLiteral("peers"), QString::fromUtf8(peers)}};
        if (listed) {
            event.insert(QStringLiteral("ids"), QString::fromUtf8(listed));
        }
        list.updatePeers(event);
    }
    QString merged() const
    {
        QStringList parts;
        for (const auto& p : loader.peers()) {
            // Writes "id=hostname", or the bare id for a peer without a host name, so one string
            // shows the order and the winning source.
            parts.append(p->id + (p->hostname.isEmpty() ? QString() : QLatin1Char('=') + p->hostname));
        }
        return parts.join(QLatin1Char(' '));
    }
};

TEST(AllPeersLoader, ListsEachIdOnceWithTheFirstSourcesRecord)
{
    Fixture f;
    f.load(f.recent, R"([{"id":"1","hostname":"recent"},{"id":"2","hostname":"recent"},{"id":"5","hostname":"recent"}])",
           "1,2,5,9,3");
    f.load(f.lan, R"([{"id":"2","hostname":"lan"},{"id":"4","hostname":"lan"}])");
    f.group.deserializeCache(parse(R"({"peers":[{"id":"1","hostname":"group"},{"id":"3","hostname":"group"}]})"));
    f.ab.deserializeCache(parse(
        R"({"ab_entries":[{"name":"My address book","guid":"g","peers":[{"id":"1","hostname":"book"}]}]})"));
    // The order is books, groups, discovered, recent. Peer 1 is in three sources and keeps the
    // book's record; 2 keeps the discovered one. 9 is only named in the recent "ids", so it comes
    // last without a host name, while 3, named there too, has the group's record.
    EXPECT_EQ(f.merged(), QStringLiteral("1=book 3=group 2=lan 4=lan 5=recent 9"));
    // Each change of a watched list or model merged again.
    EXPECT_EQ(f.merges, 4);
    EXPECT_TRUE(f.loader.loaded());

    f.recent.updateOnlineState({{QStringLiteral("onlines"), QStringLiteral("1,5")}});
    const PeerList& peers = f.loader.peers();
    EXPECT_FALSE(peers[0]->online) << "a book record is a copy and starts offline";
    EXPECT_TRUE(peers[4]->online) << "a recent peer is the list's own record";
    // Equal pointers, so the online state set above reaches the merged list without another merge.
    EXPECT_EQ(peers[4], f.recent.peers()[2]);
}

TEST(AllPeersLoader, FirstLoadAsksOnlyForEmptyListsAndOnlyOnce)
{
    Fixture f;
    f.loader.getAllPeers();
    EXPECT_EQ(f.recentLoads, 1);
    EXPECT_EQ(f.lanLoads, 1);
    EXPECT_TRUE(f.loader.loaded());
    // The lists are still empty, so it is the loaded state, not their content, that stops a second
    // request.
    f.loader.getAllPeers();
    EXPECT_EQ(f.recentLoads, 1) << "once loaded, no core request";

    Fixture filled;
    filled.load(filled.recent, R"([{"id":"1"}])");
    filled.load(filled.lan, R"([{"id":"2"}])");
    filled.loader.getAllPeers();
    // Both lists already had peers, so the first load asks for neither.
    EXPECT_EQ(filled.recentLoads + filled.lanLoads, 0);
}

TEST(AllPeersLoader, ClearStopsWatching)
{
    Fixture f;
    f.loader.clear();
    f.load(f.recent, R"([{"id":"1"}])");
    f.group.deserializeCache(parse(R"({"peers":[{"id":"3"}]})"));
    f.ab.deserializeCache(parse(R"({"ab_entries":[{"name":"My address book","guid":"g","peers":[{"id":"1"}]}]})"));
    // All three changes would have merged while watching. The zero also shows that init alone does
    // not call back.
    EXPECT_EQ(f.merges, 0);
    EXPECT_TRUE(f.loader.peers().isEmpty());
}

} // namespace
} // namespace app
