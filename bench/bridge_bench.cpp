// The core bridge's hot paths, each beside a baseline measured in the same
// run: a sync call against calling the export by hand, an async reply against
// a bare queued call on the loop (from the core's thread, and answered on the
// loop's own thread so that the bridge's share shows without the thread
// switch), and a 3840x2160 frame from the core into a paintable image against
// memcpy of the same bytes.

#include "core/wire_exports.h"
#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "bridge/pellora_platform.h"
#include "models/platform/platform_ffi.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QUuid>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

// One engine with a started PlatformFFI, shared by the benchmarks.
struct Fixture {
    Fixture()
    {
        ffi.setDeviceInfo(QStringLiteral("bench"), QString());
        auto started = ffi.init(QStringLiteral("remote"), 1);
        while (!started.isFinished()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    engine::Engine engine{{}, {}};
    app::PlatformFFI& ffi = engine.registry().get<app::PlatformFFI>();
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_SyncCall_Bridge(benchmark::State& state)
{
    bridge::PelloraImpl& api = fixture().ffi.core();
    for (auto _ : state) {
        benchmark::DoNotOptimize(api.mainGetLocalOption(QStringLiteral("theme")));
    }
}
BENCHMARK(BM_SyncCall_Bridge);

void BM_SyncCall_BaselineDirectExport(benchmark::State& state)
{
    // Looked up by name as the binding does; typed from the exports' prototypes.
    auto alloc = reinterpret_cast<decltype(&new_uint_8_list_0)>(::dlsym(RTLD_DEFAULT, "new_uint_8_list_0"));
    auto get = reinterpret_cast<decltype(&wire_main_get_local_option)>(
        ::dlsym(RTLD_DEFAULT, "wire_main_get_local_option"));
    auto release = reinterpret_cast<decltype(&free_WireSyncReturn)>(::dlsym(RTLD_DEFAULT, "free_WireSyncReturn"));
    for (auto _ : state) {
        wire_uint_8_list* key = alloc(5);
        std::memcpy(key->ptr, "theme", 5);
        WireSyncReturn r = get(key);
        benchmark::DoNotOptimize(r);
        release(r);
    }
}
BENCHMARK(BM_SyncCall_BaselineDirectExport);

void BM_AsyncReply_CoreThreadToEngineLoop(benchmark::State& state)
{
    bridge::PelloraImpl& api = fixture().ffi.core();
    for (auto _ : state) {
        QFuture<QString> f = api.mainGetOption(QStringLiteral("allow-websocket"));
        while (!f.isFinished()) {
            QCoreApplication::processEvents();
        }
        benchmark::DoNotOptimize(f.result());
    }
}
BENCHMARK(BM_AsyncReply_CoreThreadToEngineLoop);

void BM_AsyncReply_BaselineQueuedCallFromThread(benchmark::State& state)
{
    QObject receiver;
    for (auto _ : state) {
        bool done = false;
        std::thread([&] { QMetaObject::invokeMethod(&receiver, [&] { done = true; }, Qt::QueuedConnection); }).join();
        while (!done) {
            QCoreApplication::processEvents();
        }
    }
}
BENCHMARK(BM_AsyncReply_BaselineQueuedCallFromThread);

// A binding of its own engine over exports that only note the reply port:
// the bench answers each call itself, from the loop's thread, with a reply
// built once. What is measured is the bridge's own work per async call:
// encoding, the reply port, the queued delivery, decoding and the future.
namespace loop_answered {

int64_t g_port = 0;
PelloraPostObjectFn g_post = nullptr;

wire_uint_8_list* newBytes(int32_t len)
{
    return new wire_uint_8_list{new uint8_t[static_cast<size_t>(len)], len};
}

void storeHook(PelloraPostObjectFn post)
{
    g_post = post;
}

void getOption(int64_t port, wire_uint_8_list* key)
{
    g_port = port;
    delete[] key->ptr;
    delete key;
}

void* lookup(const char* name)
{
    const std::string n(name);
    if (n == "new_uint_8_list_0") {
        return reinterpret_cast<void*>(static_cast<decltype(&new_uint_8_list_0)>(&newBytes));
    }
    if (n == "store_post_object_hook") {
        return reinterpret_cast<void*>(static_cast<decltype(&store_post_object_hook)>(&storeHook));
    }
    if (n == "wire_main_get_option") {
        return reinterpret_cast<void*>(static_cast<decltype(&wire_main_get_option)>(&getOption));
    }
    return nullptr;
}

// [0, "Y"]: a text answer.
struct Reply {
    Reply()
    {
        tag.kind = PelloraWireKind_Int64;
        tag.value.as_int64 = 0;
        value.kind = PelloraWireKind_String;
        value.value.as_string = {"Y", 1};
        list.kind = PelloraWireKind_List;
        list.value.as_list = {items, 2};
    }
    PelloraWireObject tag{};
    PelloraWireObject value{};
    PelloraWireObject* items[2] = {&tag, &value};
    PelloraWireObject list{};
};

} // namespace loop_answered

void BM_AsyncReply_AnsweredOnTheLoop(benchmark::State& state)
{
    engine::Engine engine{{}, {}};
    bridge::PelloraImpl api(std::make_unique<bridge::PelloraPlatform>(&engine, &loop_answered::lookup));
    loop_answered::Reply reply;
    for (auto _ : state) {
        QFuture<QString> f = api.mainGetOption(QStringLiteral("allow-websocket"));
        loop_answered::g_post(loop_answered::g_port, &reply.list);
        while (!f.isFinished()) {
            QCoreApplication::processEvents();
        }
        benchmark::DoNotOptimize(f.result());
    }
}
BENCHMARK(BM_AsyncReply_AnsweredOnTheLoop);

void BM_AsyncReply_BaselineQueuedCallOnTheLoop(benchmark::State& state)
{
    QObject receiver;
    for (auto _ : state) {
        bool done = false;
        QMetaObject::invokeMethod(&receiver, [&] { done = true; }, Qt::QueuedConnection);
        while (!done) {
            QCoreApplication::processEvents();
        }
    }
}
BENCHMARK(BM_AsyncReply_BaselineQueuedCallOnTheLoop);

// A 4K session with the test peer; every frame waits for the last release.
struct FrameSession {
    FrameSession()
    {
        bridge::PelloraImpl& api = fixture().ffi.core();
        api.sessionAddSync(id, QStringLiteral("bench"), false, false, false, false, false, QString(), false,
                           QString::fromUtf8(std::getenv("PELLORA_TEST_PEER_PASSWORD")), false, std::nullopt);
        sub = api.sessionStart(id, QStringLiteral("bench")).listen([](const bridge::EventToUI&) {});
    }
    ~FrameSession()
    {
        sub.cancel();
        fixture().ffi.core().sessionClose(id);
    }
    QUuid id = QUuid::createUuid();
    bridge::StreamSubscription sub;
};

void BM_Frame4K_CoreToPaintableImage(benchmark::State& state)
{
    app::PlatformFFI& ffi = fixture().ffi;
    FrameSession session;
    QImage image(kWidth, kHeight, QImage::Format_RGBA8888);
    for (auto _ : state) {
        // The test peer paints the next frame on its own thread; that is the
        // peer's time, not the bridge's.
        state.PauseTiming();
        while (ffi.getRgbaSize(session.id, 0) == 0) {
            QCoreApplication::processEvents();
        }
        state.ResumeTiming();
        const quint64 size = ffi.getRgbaSize(session.id, 0);
        const auto view = ffi.getRgba(session.id, 0, size);
        if (!view || size != static_cast<quint64>(image.sizeInBytes())) {
            state.SkipWithError("no frame of the expected size");
            break;
        }
        // The one copy: from the core's buffer into the image the view paints.
        std::memcpy(image.bits(), view->data(), view->size());
        ffi.nextRgba(session.id, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_Frame4K_CoreToPaintableImage)->Unit(benchmark::kMillisecond);

void BM_Frame4K_BaselineMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> source(static_cast<size_t>(kWidth) * kHeight * 4, 0x7F);
    QImage image(kWidth, kHeight, QImage::Format_RGBA8888);
    for (auto _ : state) {
        std::memcpy(image.bits(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_Frame4K_BaselineMemcpy)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    ::setenv("PELLORA_TEST_PEER_PASSWORD", "bench", 1);
    ::setenv("PELLORA_TEST_PEER_SIZE", "3840x2160", 1);
    ::setenv("PELLORA_TEST_PEER_FRAME_MS", "0", 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
