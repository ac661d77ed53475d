// Remote terminals and tunnels against baselines measured in the same run.
//
// Terminal: 20 MB that the test peer's shell prints (`cat` of a file) until
// the terminal view has drawn the line after it, against writing the same
// bytes straight into a bare libvterm screen; and the process's CPU time
// over a second of an idle open terminal tab. Goal: at most 2x the bare
// screen, no CPU while idle.
//
// Tunnel: 64 MB through a tunnel of the stand-in core to an echo server on
// loopback and back, and 64-byte round trips, against the same echo server
// reached directly. Goals: at least 0.7x the throughput, p99 round trip
// within 1 ms of direct.

#include "bench_wait.h"
#include "bridge/pellora_impl.h"
#include "core/stand_in.h"
#include "widgets/terminal/terminal_view.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/terminal/terminal_emulator.h"
#include "models/terminal/terminal_model.h"
#include "models/platform/platform_ffi.h"
#include "test_support/loopback_echo.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr qsizetype kOutputBytes = 20 * 1024 * 1024;
constexpr size_t kTunnelBytes = 64 * 1024 * 1024;
constexpr int kRoundTrips = 5000;

// 20 MB of printable lines of varying length, some coloured.
const QByteArray& output()
{
    static const QByteArray bytes = [] {
        QByteArray b;
        b.reserve(kOutputBytes + 256);
        int n = 0;
        while (b.size() < kOutputBytes) {
            if (n % 7 == 0) {
                b += "\x1b[32m";
            }
            b += "line ";
            b += QByteArray::number(n);
            b += ' ';
            b += QByteArray(20 + n % 50, static_cast<char>('a' + n % 26));
            if (n % 7 == 0) {
                b += "\x1b[0m";
            }
            b += "\r\n";
            ++n;
        }
        return b;
    }();
    return bytes;
}

QString homeFile(const char* name)
{
    return QDir::home().filePath(QString::fromLatin1(name));
}

// One window with a terminal session to the test peer, its terminal 1 in a
// view on the offscreen screen.
struct TerminalFixture {
    TerminalFixture()
    {
        QFile file(homeFile("output.txt"));
        file.open(QIODevice::WriteOnly);
        file.write(output());
        file.close();
        auto started = platform.init(QStringLiteral("terminal"), 1);
        waitFor([&] { return started.isFinished(); });
        session = std::make_shared<app::FFI>(QUuid::createUuid(), nullptr, &engine);
        model = std::make_shared<app::TerminalModel>(session.get(), 1);
        session->registerTerminalModel(1, model);
        view = std::make_unique<app::TerminalView>(model->terminal());
        view->resize(800, 500);
        view->show();
        app::SessionStart start;
        start.id = QStringLiteral("bench");
        start.password = QStringLiteral("bench");
        start.isTerminal = true;
        session->start(start);
        session->ffiModel().updateEventListener(session->sessionId(), start.id);
        waitFor([&] { return model->isOpened(); });
    }
    ~TerminalFixture()
    {
        view.reset();
        auto closing = session->close();
        waitFor([&] { return closing.isFinished(); });
        core::drainCoreTasks(5000);
    }
    bool screenShows(const QString& text)
    {
        app::TerminalEmulator& t = model->terminal();
        for (int row = 0; row < t.rows(); ++row) {
            if (t.lineText(row).contains(text)) {
                return true;
            }
        }
        return false;
    }

    engine::Engine engine{{}, {}};
    app::PlatformFFI& platform = engine.registry().get<app::PlatformFFI>();
    std::shared_ptr<app::FFI> session;
    std::shared_ptr<app::TerminalModel> model;
    std::unique_ptr<app::TerminalView> view;
};

TerminalFixture& terminalFixture()
{
    static auto* f = new TerminalFixture;
    return *f;
}

int ignorePushLine(int, const VTermScreenCell*, void*)
{
    return 1;
}

void BM_Terminal_BareVtermScreen(benchmark::State& state)
{
    const QByteArray& bytes = output();
    for (auto _ : state) {
        VTerm* vt = vterm_new(30, 100);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        VTermScreenCallbacks callbacks{};
        callbacks.sb_pushline = &ignorePushLine;
        vterm_screen_set_callbacks(screen, &callbacks, nullptr);
        vterm_screen_reset(screen, 1);
        // In the pseudo-terminal's read size.
        for (qsizetype at = 0; at < bytes.size(); at += 16 * 1024) {
            vterm_input_write(vt, bytes.constData() + at, static_cast<size_t>(std::min<qsizetype>(16 * 1024, bytes.size() - at)));
        }
        vterm_screen_flush_damage(screen);
        vterm_free(vt);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_Terminal_ShellCatToView(benchmark::State& state)
{
    TerminalFixture& f = terminalFixture();
    // Counts across repetitions too: each mark is new, so none is found on a
    // screen that still shows the previous one.
    static int run = 0;
    for (auto _ : state) {
        const QString mark = QStringLiteral("done-%1").arg(++run);
        // The shell prints the mark from arithmetic, so its echo of the line does not count.
        f.model->terminal().paste(QStringLiteral("clear; cat output.txt; echo done-$((%1+0))").arg(run));
        f.model->terminal().keyPress(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        // Then a paint after it: the count is taken while the mark is not
        // there yet, so a paint in the same turn of the loop counts too.
        quint64 painted = f.view->paintCount();
        waitFor([&] {
            if (!f.screenShows(mark)) {
                painted = f.view->paintCount();
                return false;
            }
            return f.view->paintCount() > painted;
        });
    }
    state.SetBytesProcessed(state.iterations() * output().size());
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_Terminal_IdleTabCpu(benchmark::State& state)
{
    TerminalFixture& f = terminalFixture();
    f.model->terminal().paste(QStringLiteral("clear"));
    f.model->terminal().keyPress(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    for (auto _ : state) {
        const double before = cpuSeconds();
        // The window's loop, waiting for whatever the tab still does.
        QEventLoop idle;
        QTimer::singleShot(1000, &idle, &QEventLoop::quit);
        idle.exec();
        state.counters["cpu_ms_per_s"] = (cpuSeconds() - before) * 1000.0;
    }
}

// The echo server, and a tunnel of a port-forward session to it.
struct TunnelFixture {
    TunnelFixture()
    {
        auto started = platform.init(QStringLiteral("port_forward"), 2);
        waitFor([&] { return started.isFinished(); });
        bridge::PelloraImpl& api = platform.core();
        api.sessionAddSync(sessionId, QStringLiteral("bench-pf"), false, false, true, false, false, QString(), false,
                           QStringLiteral("bench"), false, std::nullopt);
        auto added = api.sessionAddPortForward(sessionId, 0, QStringLiteral("127.0.0.1"), echo.port());
        waitFor([&] { return added.isFinished(); });
        const QJsonDocument peer = QJsonDocument::fromJson(api.mainGetPeerSync(QStringLiteral("bench-pf")).toUtf8());
        tunnelPort = peer.object().value(QStringLiteral("port_forwards")).toArray().at(0).toArray().at(0).toInt();
    }

    engine::Engine engine{{}, {}};
    app::PlatformFFI& platform = engine.registry().get<app::PlatformFFI>();
    QUuid sessionId = QUuid::createUuid();
    test_support::EchoServer echo;
    int tunnelPort = 0;
};

TunnelFixture& tunnelFixture()
{
    static auto* f = new TunnelFixture;
    return *f;
}

int targetPort(bool tunnel)
{
    TunnelFixture& f = tunnelFixture();
    return tunnel ? f.tunnelPort : f.echo.port();
}

void BM_Tunnel_Throughput(benchmark::State& state)
{
    const int port = targetPort(state.range(0) != 0);
    std::vector<char> chunk(64 * 1024, 'x');
    for (auto _ : state) {
        const int fd = test_support::connectLoopback(port);
        std::thread writer([&] {
            for (size_t sent = 0; sent < kTunnelBytes; sent += chunk.size()) {
                if (::write(fd, chunk.data(), chunk.size()) <= 0) {
                    break;
                }
            }
        });
        std::vector<char> in(64 * 1024);
        size_t got = 0;
        ssize_t n = 0;
        while (got < kTunnelBytes && (n = ::read(fd, in.data(), in.size())) > 0) {
            got += static_cast<size_t>(n);
        }
        writer.join();
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTunnelBytes));
    state.SetLabel(state.range(0) ? "through the tunnel" : "direct");
}

void BM_Tunnel_RoundTrip(benchmark::State& state)
{
    const int port = targetPort(state.range(0) != 0);
    char message[64] = {};
    for (auto _ : state) {
        const int fd = test_support::connectLoopback(port);
        std::vector<double> micros;
        micros.reserve(kRoundTrips);
        for (int i = 0; i < kRoundTrips; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (::write(fd, message, sizeof message) != static_cast<ssize_t>(sizeof message)) {
                break;
            }
            size_t got = 0;
            while (got < sizeof message) {
                const ssize_t n = ::read(fd, message + got, sizeof message - got);
                if (n <= 0) {
                    break;
                }
                got += static_cast<size_t>(n);
            }
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        ::close(fd);
        std::sort(micros.begin(), micros.end());
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    }
    state.SetLabel(state.range(0) ? "through the tunnel" : "direct");
}

BENCHMARK(BM_Terminal_BareVtermScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Terminal_ShellCatToView)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Terminal_IdleTabCpu)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Tunnel_Throughput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tunnel_RoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The stand-in keeps its state under HOME: a fresh one, where the shell starts.
    const QString home =
        QDir::temp().filePath(QStringLiteral("pellora-bench-%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
    QDir().mkpath(home);
    ::setenv("HOME", home.toLocal8Bit().constData(), 1);
    ::setenv("PELLORA_TEST_PEER_PASSWORD", "bench", 1);
    ::setenv("SHELL", "/bin/sh", 1);
    QDir().mkpath(home + QStringLiteral("/.local/share/Pellora/core"));
    QFile answers(home + QStringLiteral("/.local/share/Pellora/core/test_answers.json"));
    answers.open(QIODevice::WriteOnly);
    answers.write(R"({"peer": {"asks": []}})");
    answers.close();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::quick_exit(0);
}
