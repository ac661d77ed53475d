// The Display settings page over the stand-in core, each beside a baseline
// measured in the same run: the same sync core calls made alone.
// - Build: a new page (option reads, fixed-option checks, codec and
//   privacy-mode lists, label translations) and its teardown.
// - Rebuild: what the page does after each change, with the rows it has
//   (reads of the rows' inputs and of every shown value; no texts).

#include "pages/settings/desktop_setting_page_display.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/platform/core_access.h"
#include "models/settings/display_rules.h"
#include "models/shell/app_options.h"
#include "models/shell/debouncer.h"
#include "models/shell/translation.h"
#include "models/platform/platform_ffi.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>

namespace {

// A scheduler that never fires: the benchmark moves no slider.
class IdleScheduler : public app::Scheduler {
public:
    // The callback is dropped, so work the page puts off is neither run nor timed.
    void after(int, std::function<void()>) override {}
};

// One window bound to the stand-in core under a HOME of its own.
struct Fixture {
    // The members exist before this body runs, so the temporary directory is there to be named.
    // HOME has to point at it before init is called.
    Fixture()
    {
        ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
        platform.setDeviceInfo(QStringLiteral("bench"), QString());
        auto started = platform.init(QStringLiteral("main"));
        // Events are handled while waiting, in rounds of up to 10 ms, so that a start which
        // reports back through this thread's loop can finish.
        while (!started.isFinished()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    // Declared before the engine, so the directory is removed only after the engine is gone.
    QTemporaryDir home;
    engine::Engine engine{{}, {}};
    // Bound from the engine's registry, so it has to stay below the engine in declaration order.
    app::PlatformFFI& platform = engine.registry().get<app::PlatformFFI>();
    IdleScheduler scheduler;
};

Fixture& fixture()
{
    // The four benchmarks share one started window, so none of them times the start.
    static Fixture f;
    return f;
}

// The radio cards' option keys, in the page's order.
const QString radios[] = {QStringLiteral("view_style"), QStringLiteral("scroll_style"), QStringLiteral("image_quality"),
                          QStringLiteral("codec-preference")};

void BM_DisplayPage_Build(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // The page lives for one pass of the loop, so its destructor is timed along with its
        // constructor.
        app::DisplayPage page(f.engine, f.scheduler);
        benchmark::DoNotOptimize(page.builds());
    }
}
BENCHMARK(BM_DisplayPage_Build)->Unit(benchmark::kMicrosecond);

void BM_DisplayPage_BaselineSameSyncCalls(benchmark::State& state)
{
    Fixture& f = fixture();
    engine::Engine& engine = f.engine;
    app::AppOptions& options = engine.registry().get<app::AppOptions>();
    // Fetched before the loop, as are the options object and the labels, so that making them is
    // not counted.
    const QList<app::DefaultSetting> others = app::otherDefaultSettings();
    // These 19 texts are the labels translated on their own; the labels of the other default
    // settings are translated in the loop over those settings.
    const QString labels[] = {
        QStringLiteral("Display"),        QStringLiteral("Default View Style"), QStringLiteral("Scale original"),
        QStringLiteral("Scale adaptive"), QStringLiteral("Default Scroll Style"), QStringLiteral("ScrollAuto"),
        QStringLiteral("Scrollbar"),      QStringLiteral("Default Image Quality"), QStringLiteral("Good image quality"),
        QStringLiteral("Balanced"),       QStringLiteral("Optimize reaction time"), QStringLiteral("Custom"),
        QStringLiteral("Default Codec"),  QStringLiteral("Auto"),                 QStringLiteral("VP8"),
        QStringLiteral("VP9"),            QStringLiteral("AV1"),                  QStringLiteral("Default trackpad speed"),
        QStringLiteral("Other Default Options")};
    for (auto _ : state) {
        auto& core = app::coreOf(engine);
        // image_quality is read here and once more in the loop over the radio keys, so two reads
        // of it count.
        benchmark::DoNotOptimize(core.mainGetUserDefaultOption(QStringLiteral("image_quality")));
        for (const QString& key : radios) {
            benchmark::DoNotOptimize(core.mainGetUserDefaultOption(key));
            benchmark::DoNotOptimize(options.isOptionFixed(key));
        }
        benchmark::DoNotOptimize(core.mainSupportedHwdecodings());
        benchmark::DoNotOptimize(core.mainGetUserDefaultOption(QStringLiteral("trackpad-speed")));
        benchmark::DoNotOptimize(core.mainSupportedPrivacyModeImpls());
        benchmark::DoNotOptimize(options.isCustomClient());
        // Three calls per setting. With N settings a pass makes 32 + 3N calls: 13 single reads and
        // checks, 19 label translations and these.
        for (const app::DefaultSetting& setting : others) {
            benchmark::DoNotOptimize(core.mainGetUserDefaultOption(setting.key));
            benchmark::DoNotOptimize(options.isOptionFixed(setting.key));
            benchmark::DoNotOptimize(app::translate(engine, setting.label));
        }
        for (const QString& label : labels) {
            benchmark::DoNotOptimize(app::translate(engine, label));
        }
    }
}
BENCHMARK(BM_DisplayPage_BaselineSameSyncCalls)->Unit(benchmark::kMicrosecond);

// The page with its build callable from outside, as a store's answer calls it.
class LivePage : public app::DisplayPage {
public:
    using app::DisplayPage::DisplayPage;
    using app::DisplayPage::rebuild;
};

void BM_DisplayPage_Rebuild(benchmark::State& state)
{
    Fixture& f = fixture();
    // One page serves all passes, so its first build stays outside the timing and each pass works
    // on a page that already has its rows.
    LivePage page(f.engine, f.scheduler);
    for (auto _ : state) {
        page.rebuild();
        // Objects given to deleteLater() wait for an event loop, and none runs here. Delivering
        // their deletion by hand keeps them from piling up over the passes and counts their cost
        // where it arises. The null receiver means the objects of this thread in general, not just
        // the page.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    benchmark::DoNotOptimize(page.builds());
}
BENCHMARK(BM_DisplayPage_Rebuild)->Unit(benchmark::kMicrosecond);

void BM_DisplayPage_BaselineRebuildSyncCalls(benchmark::State& state)
{
    Fixture& f = fixture();
    engine::Engine& engine = f.engine;
    app::AppOptions& options = engine.registry().get<app::AppOptions>();
    const QList<app::DefaultSetting> others = app::otherDefaultSettings();
    // No label is translated here, unlike in the build baseline. With N other settings a pass
    // makes 12 + 2N calls.
    for (auto _ : state) {
        auto& core = app::coreOf(engine);
        benchmark::DoNotOptimize(core.mainGetUserDefaultOption(QStringLiteral("image_quality")));
        benchmark::DoNotOptimize(core.mainSupportedHwdecodings());
        benchmark::DoNotOptimize(core.mainSupportedPrivacyModeImpls());
        // Whether an option is fixed is asked for all four radio keys, while their values are read
        // further down.
        for (const QString& key : radios) {
            benchmark::DoNotOptimize(options.isOptionFixed(key));
        }
        for (const app::DefaultSetting& setting : others) {
            benchmark::DoNotOptimize(options.isOptionFixed(setting.key));
        }
        benchmark::DoNotOptimize(core.mainGetUserDefaultOption(QStringLiteral("trackpad-speed")));
        benchmark::DoNotOptimize(options.isCustomClient());
        // Index 2, image_quality, is left out because its value was already read at the top of the
        // pass.
        for (const QString& key : {radios[0], radios[1], radios[3]}) {
            benchmark::DoNotOptimize(core.mainGetUserDefaultOption(key));
        }
        // A second walk over the same settings: the first asked only whether each is fixed, this
        // one reads the values.
        for (const app::DefaultSetting& setting : others) {
            benchmark::DoNotOptimize(core.mainGetUserDefaultOption(setting.key));
        }
    }
}
BENCHMARK(BM_DisplayPage_BaselineRebuildSyncCalls)->Unit(benchmark::kMicrosecond);

} // namespace
