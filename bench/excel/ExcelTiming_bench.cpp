// How closely the application's WAIT meets its time, and how soon a
// conversion over its time limit is stopped with its helpers.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/excel/ExcelApplication.h"
#include "platform/excel/LibreOfficeEngine.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Errors.h"

namespace quendrel::excel {
namespace {

namespace fs = std::filesystem;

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

// A folder of our own with a stand-in soffice that starts a helper and hangs.
class HangingSoffice {
public:
    HangingSoffice()
    {
        std::string pattern = (fs::temp_directory_path() / "quendrel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        folder_ = pattern;
        std::ofstream(program()) << "#!/bin/sh\nsleep 120 & wait\n";
        ::chmod(program().c_str(), 0755);
        std::ofstream(workbook()) << "legacy";
    }
    ~HangingSoffice() { fs::remove_all(folder_); }
    fs::path program() const { return folder_ / "soffice"; }
    fs::path workbook() const { return folder_ / "Book.xls"; }
    fs::path target() const { return folder_ / "Book.xlsm"; }

private:
    fs::path folder_;
};

// Real time from the call to the error, for a 500 ms limit.
void BM_StopAtTheTimeLimit(benchmark::State& state)
{
    HangingSoffice soffice;
    const TargetKind kind = *TargetKindForFormat(xlOpenXMLWorkbookMacroEnabled);
    for (auto _ : state) {
        LibreOfficeEngine engine(EngineSettings{soffice.program().string(), std::chrono::milliseconds(500)});
        try {
            engine.Convert(soffice.workbook(), soffice.target(), kind);
            state.SkipWithError("the hanging engine was not stopped");
        } catch (const PlatformError&) {
        }
    }
}
BENCHMARK(BM_StopAtTheTimeLimit)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quendrel::excel

BENCHMARK_MAIN();
