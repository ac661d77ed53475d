// Time from starting Harrowin to its main window being shown, against a
// minimal Qt Widgets program (this benchmark run as "--baseline-window")
// that shows one empty window, both on the offscreen platform in the same
// run. The goal: Harrowin within 1.5 times the baseline, in time to the shown
// window and in resident memory once it shows (read from /proc the moment
// the program reports its window shown).
//
// Fairness: both programs get the same environment (a fresh HOME, the
// offscreen platform) and the same window size (the platform's default), and
// both report only after their window has been painted and flushed: Harrowin
// prints its line from the answer to "show", which comes after the first
// frame; the baseline waits for its first paint. One launch of each is made
// untimed first so that neither pays for a cold file cache. The machine may
// be shared, so BM_HarrowinOverMinimal launches the two in alternating pairs
// and reports the ratio of the medians, which load changes during the run
// affect far less than two separately timed series.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

QString g_self;

struct Program {
    QString path;
    QStringList args;
    QByteArray marker;
};

Program minimalProgram()
{
    return {g_self, {QStringLiteral("--baseline-window")}, "baseline window shown"};
}

// The same window showing two lines of text: what the first text alone costs
// (fontconfig, a font engine, shaping), the floor of any window with words.
Program labelsProgram()
{
    return {g_self, {QStringLiteral("--baseline-labels")}, "baseline window shown"};
}

Program harrowinProgram()
{
    // Harrowin is built beside the benchmarks ("bin" next to "bench"); PELLORA_HARROWIN overrides.
    QString harrowin = qEnvironmentVariable("PELLORA_HARROWIN");
    if (harrowin.isEmpty()) {
        harrowin = QFileInfo(g_self).absoluteDir().filePath(QStringLiteral("../bin/Harrowin"));
    }
    return {harrowin, {}, "pellora: main window shown"};
}

struct Shown {
    double seconds = -1; // -1: never shown
    double residentMb = 0;
};

// The resident set of a running process in MB (VmRSS), 0 when unreadable.
double residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
        }
    }
    return 0;
}

// Starts a program and waits (bounded) for its "shown" line: the time in
// seconds (or -1) and the resident memory then.
Shown whenShown(const Program& program)
{
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    // Its own application folder too: a Pellora service running on the
    // machine would otherwise answer the start's option reads, and the
    // figure would depend on whether one runs.
    env.insert(QStringLiteral("PELLORA_TMP_DIR"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PELLORA_APP_ENTRY_MARKER"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program.path, program.args);
    if (!process.waitForStarted(10000)) {
        return {};
    }
    QByteArray out;
    while (!out.contains(program.marker) && timer.elapsed() < 30000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(50);
        out += process.readAllStandardOutput();
    }
    Shown shown;
    if (out.contains(program.marker)) {
        shown.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        shown.residentMb = residentMb(process.processId());
    }
    process.kill();
    process.waitForFinished(5000);
    return shown;
}

double timeUntilShown(const Program& program)
{
    return whenShown(program).seconds;
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void run(benchmark::State& state, const Program& program)
{
    if (timeUntilShown(program) < 0) { // warm-up, untimed
        state.SkipWithError("the window was never shown");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        const double seconds = timeUntilShown(program);
        if (seconds < 0) {
            state.SkipWithError("the window was never shown");
            return;
        }
        times.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["median_ms"] = median(times) * 1e3;
}

void BM_MinimalQtWindowShown(benchmark::State& state)
{
    run(state, minimalProgram());
}

void BM_HarrowinMainWindowShown(benchmark::State& state)
{
    run(state, harrowinProgram());
}

// Alternating pairs; the reported time is the second program's, the counters
// hold both medians and their ratio.
void pairs(benchmark::State& state, const Program& minimal, const Program& harrowin)
{
    if (timeUntilShown(minimal) < 0 || timeUntilShown(harrowin) < 0) {
        state.SkipWithError("a window was never shown");
        return;
    }
    std::vector<double> minimalTimes;
    std::vector<double> harrowinTimes;
    std::vector<double> minimalMemory;
    std::vector<double> harrowinMemory;
    bool minimalFirst = true;
    for (auto _ : state) {
        Shown m;
        Shown h;
        if (minimalFirst) {
            m = whenShown(minimal);
            h = whenShown(harrowin);
        } else {
            h = whenShown(harrowin);
            m = whenShown(minimal);
        }
        minimalFirst = !minimalFirst;
        if (m.seconds < 0 || h.seconds < 0) {
            state.SkipWithError("a window was never shown");
            return;
        }
        minimalTimes.push_back(m.seconds);
        harrowinTimes.push_back(h.seconds);
        minimalMemory.push_back(m.residentMb);
        harrowinMemory.push_back(h.residentMb);
        state.SetIterationTime(h.seconds);
    }
    const double m = median(minimalTimes);
    const double h = median(harrowinTimes);
    state.counters["minimal_ms"] = m * 1e3;
    state.counters["harrowin_ms"] = h * 1e3;
    state.counters["ratio"] = m > 0 ? h / m : 0;
    const double mMb = median(minimalMemory);
    const double hMb = median(harrowinMemory);
    state.counters["minimal_rss_mb"] = mMb;
    state.counters["harrowin_rss_mb"] = hMb;
    state.counters["rss_ratio"] = mMb > 0 ? hMb / mMb : 0;
}

// The figure the goal is about.
void BM_HarrowinOverMinimal(benchmark::State& state)
{
    pairs(state, minimalProgram(), harrowinProgram());
}

// For reading the goal: a window with two labels over the empty one (the
// counters keep Harrowin's names for the labels window).
void BM_LabelsOverMinimal(benchmark::State& state)
{
    pairs(state, minimalProgram(), labelsProgram());
}

BENCHMARK(BM_MinimalQtWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_HarrowinMainWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_HarrowinOverMinimal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_LabelsOverMinimal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// Reports once the window's first frame has been painted and the loop has
// turned, the point at which Harrowin reports too.
class FirstPaintMarker : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            QTimer::singleShot(0, this, [] {
                std::printf("baseline window shown\n");
                std::fflush(stdout);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool reported_ = false;
};

int baselineWindow(int argc, char** argv, bool labels)
{
    QApplication app(argc, argv);
    QWidget window;
    if (labels) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("Your Desktop")));
        layout->addWidget(new QLabel(QStringLiteral("Control Remote Desktop")));
    }
    FirstPaintMarker marker;
    window.installEventFilter(&marker);
    window.show();
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--baseline-window") == 0) {
        return baselineWindow(argc, argv, false);
    }
    if (argc > 1 && std::strcmp(argv[1], "--baseline-labels") == 0) {
        return baselineWindow(argc, argv, true);
    }
    g_self = QString::fromLocal8Bit(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
