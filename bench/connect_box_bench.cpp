// One keystroke in the ID box over 10,000 known peers: the suggestions
// chosen and the list under the box built again, beside a baseline measured
// in the same run, a plain loop that lower-cases and substring-matches the
// same texts.

#include "pages/home/suggestion_list.h"
#include "engine/engine.h"
#include "models/home/id_suggestions.h"
#include "models/session/ffi.h"
#include "models/peers/peer.h"

#include <benchmark/benchmark.h>


namespace {

// Times what one change of the typed text costs when the known peers are many. Both benchmarks
// search the same list, built once on first use, for the same text. The first chooses the
// suggestions, sizes the list widget to their number and hands them over; the second only counts
// matching peers and builds no widgets.
constexpr int kPeers = 10000;

const app::PeerList& peers()
{
    static const app::PeerList list = [] {
        app::PeerList out;
        for (int i = 0; i < kPeers; ++i) {
            auto p = std::make_shared<app::Peer>();
            // The step scatters the ids without repeating one: peer 1 gets 100007919. The largest
            // product, 9999 * 7919 = 79182081, fits an int and stays below the modulus.
            p->id = QString::number(100000000 + i * 7919 % 900000000);
            p->username = QStringLiteral("User%1").arg(i % 977);
            p->hostname = QStringLiteral("Host-%1-PC").arg(i);
            p->platform = i % 3 ? QStringLiteral("Windows") : QStringLiteral("Linux");
            p->alias = i % 5 ? QString() : QStringLiteral("Office %1").arg(i);
            out.append(p);
        }
        return out;
    }();
    return list;
}

// Matches host names whose number begins with 1: 1, 10 to 19, 100 to 199 and 1000 to 1999, so the
// plain loop counts 1111 hits.
const QString kTyped = QStringLiteral("Host-1");

void BM_ConnectBox_Keystroke(benchmark::State& state)
{
    engine::Engine engine{{}, {}};
    app::SuggestionList list(engine, engine.registry().get<app::FFI>().abModel(), [](const app::PeerPtr&) {});
    for (auto _ : state) {
        const app::PeerList found = app::suggestPeers(kTyped, peers(), true);
        list.resize(app::kSuggestionListMaxWidth, app::suggestionListHeight(found.size()));
        list.setPeers(found, true);
        benchmark::DoNotOptimize(found.size());
    }
    // An empty list would be quick to build and give a meaningless time, so it is reported as an
    // error.
    if (list.peers().isEmpty()) {
        state.SkipWithError("nothing matched");
    }
}
BENCHMARK(BM_ConnectBox_Keystroke)->Unit(benchmark::kMillisecond);

void BM_ConnectBox_BaselinePlainLoop(benchmark::State& state)
{
    const QString needle = kTyped.toLower();
    for (auto _ : state) {
        int hits = 0;
        for (const app::PeerPtr& p : peers()) {
            // The tests stop at the first field that matches, so a peer adds at most one hit.
            hits += p->id.toLower().contains(needle) || p->username.toLower().contains(needle) ||
                    p->hostname.toLower().contains(needle) || p->alias.toLower().contains(needle);
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_ConnectBox_BaselinePlainLoop)->Unit(benchmark::kMillisecond);

} // namespace
