// A 3840 x 2160 frame from the image model's notice to the remote page's
// frame view painted (the peer's cursor and the quality box shown), against
// QPainter::drawImage of the same frame into a QImage of the same size and
// format, both smooth, at scale 1 and 0.5 (the page's window sized so the
// adaptive view style gives that scale). Over the stand-in core and its test
// peer, offscreen.

#include "pages/session/remote_page.h"
#include "pages/session/remote_page_cursor_paint.h"
#include "pages/session/remote_page_frame_view.h"
#include "pages/session/remote_page_quality_monitor.h"

#include "bench_wait.h"
#include "remote_bridge.h"
#include "core/stand_in.h"
#include "engine/engine.h"
#include "main/window_kinds.h"
#include "models/session/canvas_model.h"
#include "models/session/ffi.h"
#include "models/session/image_model.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

namespace {

// One remote page showing the test peer's 4K display at `scale`.
struct Page {
    explicit Page(double scale)
    {
        ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
        ::setenv("PELLORA_TEST_PEER_SIZE", "3840x2160", 1);
        const std::filesystem::path dir = core::stateDirectory();
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "state.json") << R"({"user_default_options": {"view_style": "adaptive"}})";
        std::ofstream(dir / "test_answers.json")
            << R"({"peer": {"asks": [], "toggles": {"show-quality-monitor": true, "show-remote-cursor": true}}})";
        startRemoteBridge(engine);
        page = showRemotePage(engine, window, QSize(int(3840 * scale), int(2160 * scale)));
        waitFor([&] { return page->frameView() && page->session().imageModel().image().has_value(); });
        // The cursor and the quality box come a second or two later.
        waitFor([&] {
            return page->cursorPaint() && page->cursorPaint()->isVisible() && page->qualityMonitor() &&
                   page->qualityMonitor()->isVisible();
        });
    }
    QTemporaryDir home;
    engine::Engine engine{{}, {}};
    QWidget window;
    app::RemotePage* page = nullptr;
};

std::map<double, std::unique_ptr<Page>>& pages()
{
    static std::map<double, std::unique_ptr<Page>> made;
    return made;
}

Page& pageAt(double scale)
{
    if (pages().empty()) {
        // The pages' widgets go while the application still exists.
        qAddPostRoutine([] { pages().clear(); });
    }
    auto& p = pages()[scale];
    if (!p) {
        p = std::make_unique<Page>(scale);
    }
    return *p;
}

// The page at the benchmark's scale (its argument in percent), once its
// first frame has arrived; none, and the benchmark skipped, without one.
Page* pageWithFrame(benchmark::State& state)
{
    Page& p = pageAt(state.range(0) / 100.0);
    if (!p.page->frameView() || !p.page->session().imageModel().image()) {
        state.SkipWithError("no frame arrived");
        return nullptr;
    }
    return &p;
}

void BM_FrameView_NoticeToPainted(benchmark::State& state)
{
    Page* found = pageWithFrame(state);
    if (!found) {
        return;
    }
    Page& p = *found;
    app::ImagePaint* view = p.page->frameView();
    QImage target(view->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        p.page->session().imageModel().notifyListeners();
        view->render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["scale"] = p.page->session().canvasModel().scale();
    state.counters["cursor"] = p.page->cursorPaint() && p.page->cursorPaint()->isVisible();
    state.counters["quality"] = p.page->qualityMonitor() && p.page->qualityMonitor()->isVisible();
}
BENCHMARK(BM_FrameView_NoticeToPainted)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_FrameView_BaselineDrawImage(benchmark::State& state)
{
    Page* found = pageWithFrame(state);
    if (!found) {
        return;
    }
    Page& p = *found;
    app::ImagePaint* view = p.page->frameView();
    const QImage frame = *p.page->session().imageModel().image();
    const double s = p.page->session().canvasModel().scale();
    QImage target(view->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&target);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.scale(s, s);
        painter.drawImage(QPointF(0, 0), frame);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["scale"] = s;
}
BENCHMARK(BM_FrameView_BaselineDrawImage)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond);

} // namespace
