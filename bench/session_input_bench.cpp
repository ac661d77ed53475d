// The session's two hot paths, each beside a baseline measured in the same
// run: a 3840x2160 frame from its frame-ready notice through the session
// object and the image model to the picture the frame area paints (release
// included) against memcpy of the same lent bytes into a reused buffer; and hover
// events through the input model to session_send_mouse against as many bare
// calls with a text built beforehand.

#include "bench_wait.h"
#include "bridge/pellora_impl.h"
#include "core/stand_in.h"
#include "engine/engine.h"
#include "models/session/canvas_model.h"
#include "models/session/ffi.h"
#include "models/session/image_model.h"
#include "models/input/input_model.h"
#include "models/platform/platform_ffi.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QUuid>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kHoversPerBatch = 1000;

// One window, and one session with the test peer whose events reach the
// session object as its stream would hand them over. Frame notices are held
// back so a benchmark hands each one over itself.
struct Fixture {
    Fixture()
    {
        platform.setDeviceInfo(QStringLiteral("bench"), QString());
        auto started = platform.init(QStringLiteral("remote"), 1);
        waitFor([&] { return started.isFinished(); });
        bridge::PelloraImpl& api = platform.core();
        api.sessionAddSync(session.sessionId(), QStringLiteral("bench"), false, false, false, false, false,
                           QString(), false, QString::fromUtf8(std::getenv("PELLORA_TEST_PEER_PASSWORD")), false,
                           std::nullopt);
        session.canvasModel().setWindowGeometry(QSizeF(kWidth + 2, kHeight + 30), 1);
        stream = api.sessionStart(session.sessionId(), QStringLiteral("bench")).listen([this](const bridge::EventToUI& item) {
            if (std::holds_alternative<bridge::EventToUI_Rgba>(item)) {
                frames.push_back(std::get<bridge::EventToUI_Rgba>(item));
            } else {
                session.onStreamItem(item);
            }
        });
        // The first picture sets the view up; that is not a frame's cost.
        waitFor([&] { return session.ffiModel().rect().has_value() && !frames.empty(); });
        handOver();
        waitFor([&] { return session.imageModel().image().has_value(); });
    }
    ~Fixture()
    {
        stream.cancel();
        platform.core().sessionClose(session.sessionId());
        core::drainCoreTasks(5000);
    }
    void handOver()
    {
        const bridge::EventToUI_Rgba frame = frames.front();
        frames.pop_front();
        session.onStreamItem(frame);
    }

    engine::Engine engine{{}, {}};
    app::PlatformFFI& platform = engine.registry().get<app::PlatformFFI>();
    app::FFI session{QUuid::createUuid(), nullptr, &engine};
    std::deque<bridge::EventToUI_Rgba> frames;
    bridge::StreamSubscription stream;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_Frame4K_NoticeToPaintedPicture(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // The peer paints the next frame on its own thread: its time, not ours.
        state.PauseTiming();
        waitFor([&] { return !f.frames.empty(); });
        state.ResumeTiming();
        f.handOver();
        const auto& picture = f.session.imageModel().image();
        if (!picture || picture->width() != kWidth) {
            state.SkipWithError("no picture of the frame's size");
            break;
        }
        benchmark::DoNotOptimize(picture->constBits());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_Frame4K_NoticeToPaintedPicture)->Unit(benchmark::kMillisecond);

// The same bytes: the peer's next lent frame, borrowed as the session does,
// copied into a buffer kept across frames. Waiting and the release are the
// peer's side here, and so is the borrowing.
void BM_Frame4K_BaselineMemcpy(benchmark::State& state)
{
    Fixture& f = fixture();
    const QUuid id = f.session.sessionId();
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        state.PauseTiming();
        waitFor([&] { return !f.frames.empty(); });
        const int display = static_cast<int>(f.frames.front().field0);
        f.frames.pop_front();
        const auto bytes = f.platform.getRgba(id, display, f.platform.getRgbaSize(id, display));
        if (!bytes || bytes->size() != std::size_t(image.sizeInBytes())) {
            state.SkipWithError("no lent frame of the picture's size");
            break;
        }
        state.ResumeTiming();
        std::memcpy(image.bits(), bytes->data(), bytes->size());
        benchmark::ClobberMemory();
        state.PauseTiming();
        f.platform.nextRgba(id, display);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_Frame4K_BaselineMemcpy)->Unit(benchmark::kMillisecond);

// A batch of hovers, each to a new point, until the core took them all.
void BM_Hover_InputModelToCore(benchmark::State& state)
{
    Fixture& f = fixture();
    app::InputModel& input = f.session.inputModel();
    int step = 0;
    for (auto _ : state) {
        for (int i = 0; i < kHoversPerBatch; ++i) {
            ++step;
            input.onPointHoverImage({QPointF(1 + step % 1000, 29 + step % 700), 0, app::PointerKind::mouse});
        }
        core::drainCoreTasks(60000);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kHoversPerBatch);
}
BENCHMARK(BM_Hover_InputModelToCore)->Unit(benchmark::kMillisecond);

void BM_Hover_BaselineBareCalls(benchmark::State& state)
{
    Fixture& f = fixture();
    bridge::PelloraImpl& api = f.platform.core();
    const QString text = QStringLiteral(R"({"buttons":"","type":"","x":"100","y":"50"})");
    for (auto _ : state) {
        for (int i = 0; i < kHoversPerBatch; ++i) {
            api.sessionSendMouse(f.session.sessionId(), text);
        }
        core::drainCoreTasks(60000);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kHoversPerBatch);
}
BENCHMARK(BM_Hover_BaselineBareCalls)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The stand-in keeps its call log and counters under HOME: a fresh one.
    const QString home = QDir::temp().filePath(QStringLiteral("pellora-bench-%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
    QDir().mkpath(home);
    ::setenv("HOME", home.toLocal8Bit().constData(), 1);
    ::setenv("PELLORA_TEST_PEER_PASSWORD", "bench", 1);
    ::setenv("PELLORA_TEST_PEER_SIZE", "3840x2160", 1);
    ::setenv("PELLORA_TEST_PEER_FRAME_MS", "0", 1);
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    QDir(home).removeRecursively();
    return result;
}
