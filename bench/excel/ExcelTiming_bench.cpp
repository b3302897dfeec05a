// How closely the application's WAIT meets its time.

#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/excel/ExcelApplication.h"
#include "platform/kernel/Clock.h"

namespace quendrel::excel {
namespace {

constexpr double kPollPause = 0.000005; // the cleaning run's 0.432 s, in days

// Real time per call; "late ms" is how far past the asked time it returned.
void BM_WaitForThePollPause(benchmark::State& state)
{
    double late = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(WaitUntil(kernel::Now() + kPollPause));
        late += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() - 432.0;
    }
    state.counters["late ms"] = late / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WaitForThePollPause)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WaitForATimePast(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(WaitUntil(kernel::Now() - 1.0));
}
BENCHMARK(BM_WaitForATimePast)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace quendrel::excel

BENCHMARK_MAIN();
