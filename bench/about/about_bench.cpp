// The credits animation: one frame's composition at the About window's panel
// size, and the About window left open for 10 s on the real clock, with its
// processor time and the spacing of its frame ends. Run the second under a
// real X server (Xvfb) with QT_QPA_PLATFORM=xcb; offscreen is the default.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <sys/resource.h>
#include <vector>

#include "about/Credits.h"
#include "about/CreditsAnimation.h"
#include "about/frmAboutScreen.h"
#include "platform/gdi/Gdi.h"
#include "platform/kernel/FontSetup.h"

namespace {

using namespace quendrel;

CreditsPanel AboutPanel()
{
    CreditsPanel panel;
    panel.width = 305;
    panel.height = 129;
    panel.backColour = 0x000000;
    panel.foreColour = 0x00FFFF;
    panel.font = ole::StdFont(u"Comic Sans MS", 11.25);
    clsBitmap measure;
    panel.lineHeight = measure.GetTextHeight(panel.font);
    return panel;
}

// Steps 1 to 11 of a tick: a new frame surface, its fill, the merge by the
// mask offset and the paint into the window's device context.
void CreditsFrameComposition(benchmark::State& state)
{
    const CreditsPanel panel = AboutPanel();
    const std::string credits = BuildCreditsText();
    const int32_t windowDc = gdi::CreateWindowSurfaceDC(305, 171);
    CreditsAnimation animation;
    bool started = false;
    for (auto _ : state) {
        clsBitmap bmpFrame;
        animation.ComposeFrame(bmpFrame, panel, credits, started, windowDc);
        benchmark::ClobberMemory();
    }
    gdi::DeleteDC(windowDc);
}
BENCHMARK(CreditsFrameComposition)->Unit(benchmark::kMicrosecond);

double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

double ProcessorSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// The window as a user leaves it open: the real timer, clock and sleep.
void AboutWindowOpen10s(benchmark::State& state)
{
    for (auto _ : state) {
        QWidget mainWindow;
        frmAboutScreen about(&mainWindow);
        about.Show();
        std::vector<std::chrono::steady_clock::time_point> frameEnds;
        // Connected after the window's own handler, so it runs once a frame has ended.
        QObject::connect(about.window()->timText(), &QTimer::timeout,
                         [&] { frameEnds.push_back(std::chrono::steady_clock::now()); });
        QEventLoop loop;
        QTimer::singleShot(10000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        const double processorBefore = ProcessorSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        loop.exec();
        const double processor = ProcessorSeconds() - processorBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        about.Unload();

        std::vector<double> intervals;
        for (size_t i = 1; i < frameEnds.size(); ++i)
            intervals.push_back(std::chrono::duration<double, std::milli>(frameEnds[i] - frameEnds[i - 1]).count());
        std::sort(intervals.begin(), intervals.end());
        const auto quantile = [&](double q) {
            return intervals.empty() ? 0.0 : intervals[static_cast<size_t>(q * (intervals.size() - 1))];
        };
        state.counters["cpu_percent"] = 100.0 * processor / wall;
        state.counters["frames"] = static_cast<double>(frameEnds.size());
        state.counters["interval_ms_median"] = quantile(0.5);
        state.counters["interval_ms_p10"] = quantile(0.1);
        state.counters["interval_ms_p90"] = quantile(0.9);
    }
}
BENCHMARK(AboutWindowOpen10s)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    quendrel::kernel::UseBundledFonts();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
