// How closely the pop-up closes itself after its seconds.

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include "platform/kernel/FontSetup.h"
#include "platform/user/PopUpBox.h"

namespace quendrel::user {
namespace {

// Real time per pop-up of one second; "late ms" is how far past it closed.
void BM_PopUpClosesItself(benchmark::State& state)
{
    PopUpBoxShell shell;
    double late = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(shell.PopUp(u"Đã Thực Hiện Xong", 1, u"Coded By Brannoc", 64));
        late += static_cast<double>(clock.elapsed()) - 1000.0;
    }
    state.counters["late ms"] = late / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PopUpClosesItself)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quendrel::user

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
