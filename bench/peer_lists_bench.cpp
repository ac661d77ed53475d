// The peer lists' hot paths over 10,000 peers, each beside a baseline
// measured in the same run: a load event (decode, online flags kept by id,
// notify) against parsing the same JSON text alone, and one search
// keystroke (filter, sort, search, cap) against a plain loop that
// lower-cases and substring-matches the same texts.

#include "models/peers/peer.h"
#include "models/peers/peer_search.h"
#include "models/peers/peers.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// One generated JSON text of 10,000 peers supplies all four benchmarks. The load pair starts from
// the text itself: one side passes it through a Peers list as an event, the other only parses it.
// The search pair works on a list decoded from it once and then shared, so decoding is not part of
// a keystroke's cost.
constexpr int kPeers = 10000;

QString peersText()
{
    QJsonArray peers;
    for (int i = 0; i < kPeers; ++i) {
        app::Peer p;
        // The product peaks at 9999 * 7919 = 79,182,081, below the modulus, so the ids stay
        // distinct and nine digits long; i = 1 gives 100007919.
        p.id = QString::number(100000000 + i * 7919 % 900000000);
        p.username = QStringLiteral("User%1").arg(i % 977);
        p.hostname = QStringLiteral("Host-%1-PC").arg(i);
        p.platform = i % 3 ? QStringLiteral("Windows") : QStringLiteral("Linux");
        // One peer in five has an alias, 2,000 in all; the others leave it empty.
        p.alias = i % 5 ? QString() : QStringLiteral("Office %1").arg(i);
        p.tags = QJsonArray{QStringLiteral("work")};
        peers.append(app::toObject(app::toJson(p)));
    }
    return QString::fromUtf8(QJsonDocument(peers).toJson(QJsonDocument::Compact));
}

const QString& text()
{
    static const QString t = peersText();
    return t;
}

void BM_PeersLoad_Event(benchmark::State& state)
{
    app::Peers list(QStringLiteral("recent peer"), QStringLiteral("load_recent_peers"), {}, nullptr);
    int notified = 0;
    // A connected receiver makes the notification's delivery part of the measured work.
    QObject::connect(&list, &app::Peers::changed, [&notified] { ++notified; });
    const QVariantMap event{{QStringLiteral("name"), QStringLiteral("load_recent_peers")},
                            {QStringLiteral("peers"), text()}};
    // This first load has to come before the loop below, which reads ids out of the list.
    list.updatePeers(event);
    // Half of them online, so the flags have something to carry over.
    QStringList online;
    for (int i = 0; i < kPeers; i += 2) {
        online.append(list.peers()[i]->id);
    }
    list.updateOnlineState({{QStringLiteral("onlines"), online.join(QLatin1Char(','))}});
    for (auto _ : state) {
        list.updatePeers(event);
        benchmark::DoNotOptimize(list.peers().size());
    }
    // Index 0 was among the peers marked online, so its flag must still be set after the repeated
    // loads. Losing it turns the run into an error, since a load that drops flags would be
    // measuring less work.
    if (!list.peers().first()->online) {
        state.SkipWithError("online flags were lost");
    }
    benchmark::DoNotOptimize(notified);
}
BENCHMARK(BM_PeersLoad_Event)->Unit(benchmark::kMillisecond);

void BM_PeersLoad_BaselineParseOnly(benchmark::State& state)
{
    for (auto _ : state) {
        const QJsonDocument doc = QJsonDocument::fromJson(text().toUtf8());
        benchmark::DoNotOptimize(doc.array().size());
    }
}
BENCHMARK(BM_PeersLoad_BaselineParseOnly)->Unit(benchmark::kMillisecond);

app::PeerList& searchList()
{
    static app::PeerList peers = app::Peers::decodePeers(text());
    return peers;
}

void BM_PeerSearch_Keystroke(benchmark::State& state)
{
    app::PeerList& peers = searchList();
    const app::MatchOptions options;
    for (auto _ : state) {
        const app::MatchResult result = app::matchPeers(QStringLiteral("host-1"), app::kDefaultPeerSort, peers, options);
        const app::PeerList shown = result.peers.mid(0, app::kMaxPeerCards);
        benchmark::DoNotOptimize(shown.size());
    }
}
BENCHMARK(BM_PeerSearch_Keystroke)->Unit(benchmark::kMillisecond);

void BM_PeerSearch_BaselinePlainLoop(benchmark::State& state)
{
    const app::PeerList& peers = searchList();
    // Already in lower case, because the loop folds just the peers' texts. It matches the
    // hostnames whose number starts with 1: 1 + 10 + 100 + 1000 = 1,111 peers.
    const QString needle = QStringLiteral("host-1");
    for (auto _ : state) {
        int hits = 0;
        for (const app::PeerPtr& p : peers) {
            // The tests stop at the first match, so a hostname hit skips the username and alias; a
            // peer without a match has all four texts lower-cased. The result adds 0 or 1 per
            // peer.
            hits += p->id.toLower().contains(needle) || p->hostname.toLower().contains(needle) ||
                    p->username.toLower().contains(needle) || p->alias.toLower().contains(needle);
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_PeerSearch_BaselinePlainLoop)->Unit(benchmark::kMillisecond);

} // namespace
