// A tab selection in a strip of 100 tabs (the controller's rules, the
// strip restyling the two tabs whose look changed) against restyling two
// labels in a row of 100 plain labels, in the same run. The goal: the
// selection's median at most five times the baseline's.

#include "widgets/tabs/tab_strip.h"
#include "models/shell/debouncer.h"
#include "models/shell/desktop_tab_controller.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>

#include <memory>
#include <vector>

namespace {

constexpr int kTabs = 100;

// Timers that never fire: the page jump and the wheel are not measured.
class StillClock : public app::Scheduler {
public:
    void after(int, std::function<void()>) override {}
};

void BM_TabSelection_Strip100(benchmark::State& state)
{
    StillClock clock;
    app::DesktopTabController controller(app::DesktopTabType::remoteScreen, &clock);
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    app::TabStrip::Options options;
    options.selectedBorderColor = 0xFF0071FF;
    auto* strip = new app::TabStrip(controller, std::move(options), clock, &row);
    layout->addWidget(strip);
    for (int i = 0; i < kTabs; ++i) {
        app::TabInfo tab;
        tab.key = QStringLiteral("peer%1").arg(i);
        tab.label = tab.key;
        tab.selectedIcon = QStringLiteral(":/assets/tab_desktop.svg");
        tab.unselectedIcon = QStringLiteral(":/assets/tab_desktop_outline.svg");
        controller.add(std::move(tab));
    }
    row.resize(1200, 28);
    row.show();
    QApplication::processEvents();
    int next = 50;
    for (auto _ : state) {
        controller.jumpTo(next, false);
        next = next == 50 ? 51 : 50;
        benchmark::DoNotOptimize(controller.selectedIndex());
    }
}
BENCHMARK(BM_TabSelection_Strip100)->Unit(benchmark::kMicrosecond);

void BM_TabSelection_BaselineTwoLabels(benchmark::State& state)
{
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    std::vector<QLabel*> labels;
    for (int i = 0; i < kTabs; ++i) {
        labels.push_back(new QLabel(QStringLiteral("peer%1").arg(i), &row));
        layout->addWidget(labels.back());
    }
    row.resize(1200, 28);
    row.show();
    QApplication::processEvents();
    QPalette selected = labels[0]->palette();
    selected.setColor(QPalette::WindowText, QColor::fromRgba(0xFF0071FF));
    const QPalette plain = labels[0]->palette();
    bool flip = false;
    for (auto _ : state) {
        labels[50]->setPalette(flip ? selected : plain);
        labels[51]->setPalette(flip ? plain : selected);
        labels[50]->update();
        labels[51]->update();
        flip = !flip;
        benchmark::DoNotOptimize(flip);
    }
}
BENCHMARK(BM_TabSelection_BaselineTwoLabels)->Unit(benchmark::kMicrosecond);

} // namespace
