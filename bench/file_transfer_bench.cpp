// A 1 GiB file sent from a local folder through the test peer into another
// folder, with the file-transfer page open offscreen (from the send to the
// job's "job_done"), against `cp` of the same file, the two alternating in
// one run. The folders lie under TMPDIR (default /tmp): about 3 GiB while it
// runs, removed at the end.

#include "bench_wait.h"
#include "core/stand_in.h"
#include "pages/tools/file_manager_page.h"
#include "widgets/files/file_manager_view.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/files/file_controller.h"
#include "models/files/file_model.h"
#include "models/files/job_controller.h"
#include "models/platform/platform_ffi.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr qint64 kFileSize = qint64(1) << 30;

// A HOME of its own with the source file, the peer's folder and cp's folder,
// and the page connected to the test peer.
struct Fixture {
    Fixture()
    {
        ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
        const fs::path root = home.path().toStdString();
        fs::create_directories(root / "from");
        fs::create_directories(root / "peer");
        fs::create_directories(root / "cp");
        {
            std::ofstream out(root / "from" / "big.bin", std::ios::binary);
            std::vector<char> block(1 << 20);
            for (size_t i = 0; i < block.size(); ++i) {
                block[i] = static_cast<char>(i * 131 + 7);
            }
            for (qint64 written = 0; written < kFileSize; written += static_cast<qint64>(block.size())) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        fs::create_directories(core::stateDirectory());
        std::ofstream(core::stateDirectory() / "test_answers.json")
            << R"({"peer": {"asks": [], "version": "1.3.3"}, "files": {"root": ")" + (root / "peer").string()
                   + R"("}})";
        platform.setDeviceInfo(QStringLiteral("bench"), QString());
        auto started = platform.init(QStringLiteral("main"));
        waitFor([&] { return started.isFinished(); });
        app::SessionStart start;
        start.id = QStringLiteral("123456789");
        start.password = QStringLiteral("test-peer");
        page = std::make_unique<app::FileManagerPage>(engine, start);
        waitFor([&] { return !page->session().fileModel().remoteController().directory().path.isEmpty(); });
    }
    ~Fixture()
    {
        page.reset();
        core::drainCoreTasks(5000);
    }
    QString at(const char* relative) const { return home.filePath(QString::fromLatin1(relative)); }

    QTemporaryDir home;
    engine::Engine engine{{}, {}};
    app::PlatformFFI& platform = engine.registry().get<app::PlatformFFI>();
    std::unique_ptr<app::FileManagerPage> page;
};

// Seconds for one send of the file into the peer's folder, to "job_done".
double sendOnce(Fixture& f)
{
    fs::remove(f.at("peer/big.bin").toStdString());
    app::FileModel& model = f.page->session().fileModel();
    const auto entries = app::droppedEntries({f.at("from/big.bin")});
    app::SelectedItems items(true);
    items.add(entries->first());
    const QList<app::JobProgress>& jobs = model.jobController().jobs();
    const qsizetype before = jobs.size();
    QElapsedTimer timer;
    timer.start();
    model.localController().sendFiles(items, model.remoteController().directoryData());
    waitFor([&] { return jobs.size() > before && jobs.last().state != app::JobState::inProgress; });
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (jobs.last().state != app::JobState::done || fs::file_size(f.at("peer/big.bin").toStdString()) != kFileSize) {
        qFatal("the transfer did not finish");
    }
    return seconds;
}

// Seconds for `cp` of the same file into a folder of its own.
double cpOnce(Fixture& f)
{
    fs::remove(f.at("cp/big.bin").toStdString());
    QElapsedTimer timer;
    timer.start();
    if (QProcess::execute(QStringLiteral("cp"), {f.at("from/big.bin"), f.at("cp/big.bin")}) != 0) {
        qFatal("cp failed");
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

void BM_Transfer_1GiB_AgainstCp(benchmark::State& state)
{
    Fixture f;
    double sendSeconds = 0;
    double cpSeconds = 0;
    for (auto _ : state) {
        cpSeconds += cpOnce(f);
        const double s = sendOnce(f);
        sendSeconds += s;
        state.SetIterationTime(s);
    }
    const double gib = static_cast<double>(state.iterations());
    state.counters["send_GiB_per_s"] = gib / sendSeconds;
    state.counters["cp_GiB_per_s"] = gib / cpSeconds;
    state.counters["send_vs_cp"] = cpSeconds / sendSeconds;
}
BENCHMARK(BM_Transfer_1GiB_AgainstCp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
