// The remote page's per-frame cost with its toolbar shown: a 3840 x 2160
// frame from the image model's notice to the whole page painted, on a page
// whose toolbar menus were never opened and on one whose every toolbar menu
// was opened (its late groups let in) and closed 500 times. Run with
// --benchmark_enable_random_interleaving=true so load falls on both alike.
// Counters tell what the closed menus left behind (objects under the
// toolbar against its first build) and how often the toolbar was laid out
// while frames were painted (it should be never). Over the stand-in core
// and its test peer, offscreen.

#include "pages/session/remote_page.h"
#include "pages/session/remote_page_frame_view.h"
#include "widgets/base/menu_button.h"
#include "widgets/toolbar/remote_toolbar.h"

#include "bench_wait.h"
#include "remote_bridge.h"
#include "core/stand_in.h"
#include "engine/engine.h"
#include "main/window_kinds.h"
#include "models/session/ffi.h"
#include "models/session/image_model.h"
#include "models/state_model/toolbar_state.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

int objectsUnder(const QObject& root)
{
    return int(root.findChildren<QObject*>().size());
}

// One HOME for the run: both pages talk to the same stand-in core.
const QTemporaryDir& benchHome()
{
    static QTemporaryDir home;
    return home;
}

struct Page {
    Page()
    {
        ::setenv("HOME", benchHome().path().toLocal8Bit().constData(), 1);
        ::setenv("PELLORA_TEST_PEER_SIZE", "3840x2160", 1);
        const std::filesystem::path dir = core::stateDirectory();
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "test_answers.json")
            << R"({"peer": {"asks": [], "privacy_mode": true, "codecs": {"h264": true},
                  "resolutions": [{"width": 3840, "height": 2160}, {"width": 1920, "height": 1080}]}})";
        startRemoteBridge(engine);
        page = showRemotePage(engine, window, QSize(3840, 2160));
        waitFor([&] {
            return page->frameView() && page->session().imageModel().image().has_value() && page->remoteToolbar() &&
                   page->remoteToolbar()->row()->isVisible();
        });
        // Pinned, so it stays out while frames are painted.
        page->toolbarState().pin.setValue(true);
        QObject::connect(page->remoteToolbar(), &app::RemoteToolbar::placed, page->remoteToolbar(),
                         [this] { ++placed; });
        QCoreApplication::processEvents();
        freshObjects = objectsUnder(*page->remoteToolbar());
    }

    // Every menu of the toolbar opened, its late groups let in, and closed.
    void cycleMenus(int times)
    {
        const auto buttons = page->remoteToolbar()->findChildren<app::MenuButton*>();
        for (int i = 0; i < times; ++i) {
            for (app::MenuButton* b : buttons) {
                if (QMenu* menu = b->menu()) {
                    emit menu->aboutToShow();
                    core::drainCoreTasks(1000);
                    QCoreApplication::processEvents();
                    emit menu->aboutToHide();
                    QCoreApplication::processEvents();
                    QCoreApplication::processEvents();
                }
            }
        }
    }

    engine::Engine engine{{}, {}};
    QWidget window;
    app::RemotePage* page = nullptr;
    int placed = 0;
    int freshObjects = 0;
};

// Two pages of the same peer: one whose menus were never opened, one whose
// menus were cycled; measured interleaved, so load on the machine falls on both.
std::unique_ptr<Page>& made(bool cycled)
{
    static std::unique_ptr<Page> pages[2];
    return pages[cycled ? 1 : 0];
}

Page& page(bool cycled)
{
    std::unique_ptr<Page>& p = made(cycled);
    if (!p) {
        p = std::make_unique<Page>();
        if (cycled) {
            p->cycleMenus(500);
        }
        // The pages' widgets go while the application still exists.
        qAddPostRoutine([] { made(false).reset(); made(true).reset(); });
    }
    return *p;
}

void paintFrames(benchmark::State& state, Page& p)
{
    QImage target(p.page->size(), QImage::Format_ARGB32_Premultiplied);
    const int placedBefore = p.placed;
    for (auto _ : state) {
        p.page->session().imageModel().notifyListeners();
        p.page->render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["toolbar_layouts"] = p.placed - placedBefore;
    state.counters["objects_left"] = objectsUnder(*p.page->remoteToolbar()) - p.freshObjects;
}

void BM_Toolbar_FrameFresh(benchmark::State& state)
{
    Page& p = page(false);
    if (!p.page->frameView()) {
        state.SkipWithError("no frame arrived");
        return;
    }
    paintFrames(state, p);
}
BENCHMARK(BM_Toolbar_FrameFresh)->Unit(benchmark::kMillisecond);

void BM_Toolbar_FrameAfterMenus(benchmark::State& state)
{
    Page& p = page(true);
    if (!p.page->frameView()) {
        state.SkipWithError("no frame arrived");
        return;
    }
    paintFrames(state, p);
}
BENCHMARK(BM_Toolbar_FrameAfterMenus)->Unit(benchmark::kMillisecond);

} // namespace
