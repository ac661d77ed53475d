// Time from starting Harrowin to its main window being shown, against a
// minimal Qt Widgets program (this benchmark run as "--baseline-window")
// that shows one empty window, both on the offscreen platform in the same
// run. The goal: Harrowin within 1.5 times the baseline.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace {

QString g_self;

// Starts a program and waits (bounded) for its "shown" line; the time in seconds, or -1.
double timeUntilShown(const QString& program, const QStringList& args, const QByteArray& marker)
{
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PELLORA_APP_ENTRY_MARKER"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        return -1;
    }
    QByteArray out;
    while (!out.contains(marker) && timer.elapsed() < 30000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(50);
        out += process.readAllStandardOutput();
    }
    const double seconds = out.contains(marker) ? static_cast<double>(timer.nsecsElapsed()) / 1e9 : -1;
    process.kill();
    process.waitForFinished(5000);
    return seconds;
}

void run(benchmark::State& state, const QString& program, const QStringList& args, const QByteArray& marker)
{
    for (auto _ : state) {
        const double seconds = timeUntilShown(program, args, marker);
        if (seconds < 0) {
            state.SkipWithError("the window was never shown");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_MinimalQtWindowShown(benchmark::State& state)
{
    run(state, g_self, {QStringLiteral("--baseline-window")}, "baseline window shown");
}

void BM_HarrowinMainWindowShown(benchmark::State& state)
{
    // Harrowin is built beside the benchmarks ("bin" next to "bench"); PELLORA_HARROWIN overrides.
    QString harrowin = qEnvironmentVariable("PELLORA_HARROWIN");
    if (harrowin.isEmpty()) {
        harrowin = QFileInfo(g_self).absoluteDir().filePath(QStringLiteral("../bin/Harrowin"));
    }
    run(state, harrowin, {}, "pellora: main window shown");
}

BENCHMARK(BM_MinimalQtWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HarrowinMainWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int baselineWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(800, 600);
    window.show();
    QTimer::singleShot(0, &app, [] {
        std::printf("baseline window shown\n");
        std::fflush(stdout);
    });
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--baseline-window") == 0) {
        return baselineWindow(argc, argv);
    }
    g_self = QString::fromLocal8Bit(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
