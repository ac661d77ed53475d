// An inter-window round trip ("active_session" from the main window to a
// session window and its answer back, as the multi-window manager asks it)
// against bare queued calls between two objects on the loop, in the same run.
// The goal: the round trip's median at most twice the baseline's.
//
// Fairness: a round trip crosses the loop several times (the caller's
// messenger to the plugin, the plugin to the session window, the answer back
// the same way). The run counts those crossings (queued calls delivered
// during one round trip) and the baseline makes exactly as many bare queued
// calls, so the ratio measures what the channels, the codec, the futures and
// the waiting coroutine add on top of the loop itself. Both
// wait on the same loop the same way, and they alternate, so load changes
// during the run touch both alike.

#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/windowfleet.h"
#include "models/platform/platform_ffi.h"
#include "services/windows/desktop_multi_window.h"
#include "models/base/future_coroutine.h"
#include "services/windows/multi_window_manager.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The first window with the multi-window plugin, its core bound to the
// stand-in under a HOME of its own, and one remote-desktop window opened by
// the manager that answers "active_session" as a window showing the peer does.
struct Fixture {
    Fixture()
    {
        window.setCentralWidget(new engine::EngineView(main));
        fleet = engine::WindowFleet::registerWith(main.registrarForPlugin(QLatin1String(engine::WindowFleet::kPluginKey)));
        app::PlatformFFI& platform = main.registry().get<app::PlatformFFI>();
        platform.setDeviceInfo(QStringLiteral("bench"), QString());
        wait(platform.init(QStringLiteral("main")));
        app::SessionWindowRequest request;
        request.peerId = QStringLiteral("p1");
        wait(main.registry().get<app::PelloraMultiWindowManager>().openSession(request));
        while (!fleet->engineOf(1) || !fleet->engineOf(1)->started()) {
            QCoreApplication::processEvents();
        }
    }
    template <class T> static void wait(const QFuture<T>& f)
    {
        while (!f.isFinished()) {
            QCoreApplication::processEvents();
        }
    }
    engine::Engine main{[](engine::Engine& e, const QStringList& args) {
                            if (args.value(0) != QLatin1String("multi_window")) {
                                return;
                            }
                            e.registry().get<app::DesktopMultiWindow>().setMethodHandler(
                                [](const QString&, const QVariant&, qint64) { return QtFuture::makeReadyFuture(QVariant(true)); });
                        },
                        {}};
    QMainWindow window;
    engine::WindowFleet* fleet = nullptr;
};

// Counts the queued events the loop delivers.
class Crossings : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
    int count = 0;
};

// Asks as the manager's own steps do: a coroutine that waits for the answer.
class Asker : public QObject {
public:
    QFuture<void> ask(app::PelloraMultiWindowManager* manager)
    {
        answer = co_await manager->call(app::WindowType::RemoteDesktop, QStringLiteral("active_session"),
                                        QStringLiteral("p1"));
        answered = true;
    }
    QVariant answer;
    bool answered = false;
};

// One round trip, until the asking coroutine went on with the answer.
qint64 roundTrip(app::PelloraMultiWindowManager& manager)
{
    QElapsedTimer t;
    t.start();
    Asker asker;
    asker.ask(&manager);
    while (!asker.answered) {
        QCoreApplication::processEvents();
    }
    return t.nsecsElapsed();
}

// `hops` bare queued calls, back and forth between two objects.
qint64 queuedCalls(QObject& a, QObject& b, int hops)
{
    QElapsedTimer t;
    t.start();
    int left = hops;
    std::function<void(QObject*)> hop = [&](QObject* to) {
        QMetaObject::invokeMethod(
            to, [&, to] {
                if (--left > 0) {
                    hop(to == &a ? &b : &a);
                }
            },
            Qt::QueuedConnection);
    };
    hop(&b);
    while (left > 0) {
        QCoreApplication::processEvents();
    }
    return t.nsecsElapsed();
}

std::unique_ptr<Fixture> g_fixture;

qint64 median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_InterWindowRoundTripOverQueuedCalls(benchmark::State& state)
{
    // Made on first use and let go before the application (main, below).
    if (!g_fixture) {
        g_fixture = std::make_unique<Fixture>();
    }
    auto& manager = g_fixture->main.registry().get<app::PelloraMultiWindowManager>();
    Crossings crossings;
    qApp->installEventFilter(&crossings);
    roundTrip(manager); // warm-up, untimed
    crossings.count = 0;
    roundTrip(manager);
    const int hops = crossings.count;
    qApp->removeEventFilter(&crossings);

    QObject a;
    QObject b;
    std::vector<qint64> trips;
    std::vector<qint64> bare;
    bool tripFirst = true;
    for (auto _ : state) {
        if (tripFirst) {
            trips.push_back(roundTrip(manager));
            bare.push_back(queuedCalls(a, b, hops));
        } else {
            bare.push_back(queuedCalls(a, b, hops));
            trips.push_back(roundTrip(manager));
        }
        tripFirst = !tripFirst;
        state.SetIterationTime(static_cast<double>(trips.back()) / 1e9);
    }
    const double trip = static_cast<double>(median(trips));
    const double base = static_cast<double>(median(bare));
    state.counters["loop_crossings"] = hops;
    state.counters["round_trip_p50_us"] = trip / 1e3;
    state.counters["queued_calls_p50_us"] = base / 1e3;
    state.counters["ratio"] = base > 0 ? trip / base : 0;
}
BENCHMARK(BM_InterWindowRoundTripOverQueuedCalls)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // The stand-in core keeps its state under HOME: a fresh one, not the user's.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture.reset();
    return 0;
}
