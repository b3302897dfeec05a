// The cores of --merge-formats on the shape that brings workbooks to
// Excel's limit: a style part of 64,000 cell formats of which 50 differ
// (their fonts copied 200 times over), and a sheet of a million cells that
// name all of them, streamed in 64 KiB chunks through the scanner and the
// renumberer without ever being whole in memory. peakRssMiB is the process's
// peak so far: the streaming benchmarks run first, so theirs is their own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MergeWorkbook.h"
#include "formats/MergeCellFormats.h"

namespace {

using namespace quendrel::formats;
using namespace quendrel::bench::merge;

void BM_RenumberSheet(benchmark::State& state)
{
    const std::vector<std::uint32_t> map = MergedMap();
    std::size_t bytes = 0;
    std::size_t largestOutput = 0;
    for (auto _ : state) {
        SheetCellFormatRenumberer renumberer(map);
        std::string out;
        bytes = StreamSheet([&](std::string_view chunk) {
            out.clear();
            renumberer.Feed(chunk, out);
            largestOutput = std::max(largestOutput, out.size());
            benchmark::DoNotOptimize(out.data());
        });
        out.clear();
        renumberer.Finish(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["sheetMiB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["largestOutputKiB"] = static_cast<double>(largestOutput) / 1024;
    state.counters["peakRssMiB"] = PeakRssMiB();
}
BENCHMARK(BM_RenumberSheet)->Unit(benchmark::kMillisecond);

// The sheet alone, made and dropped a chunk at a time: what the two above cost beyond it.
void BM_MakeSheetOnly(benchmark::State& state)
{
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = StreamSheet([](std::string_view chunk) { benchmark::DoNotOptimize(chunk.data()); });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MakeSheetOnly)->Unit(benchmark::kMillisecond);

void BM_ScanSheet(benchmark::State& state)
{
    std::size_t used = 0;
    for (auto _ : state) {
        SheetCellFormatScanner scanner;
        StreamSheet([&](std::string_view chunk) { scanner.Feed(chunk); });
        scanner.Finish();
        used = scanner.Used().Size();
    }
    state.counters["cellFormatsUsed"] = static_cast<double>(used);
    state.counters["peakRssMiB"] = PeakRssMiB();
}
BENCHMARK(BM_ScanSheet)->Unit(benchmark::kMillisecond);

void BM_MergeStyleSheet(benchmark::State& state)
{
    const std::string sheet = StyleSheet();
    CellFormatIndices all;
    for (std::uint32_t i = 0; i < kCellFormats; ++i)
        all.Insert(i);
    CellFormatMerge merge;
    for (auto _ : state)
        merge = MergeStyleSheet(sheet, all);
    if (merge.refusal != MergeRefusal::None || merge.cellFormats.after != kDistinct || merge.newPosition != MergedMap())
        state.SkipWithError(("not 50 cell formats after the merge: " + merge.reason).c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sheet.size()));
    state.counters["partMiB"] = static_cast<double>(sheet.size()) / (1 << 20);
    state.counters["cellFormatsAfter"] = static_cast<double>(merge.cellFormats.after);
    state.counters["fontsAfter"] = static_cast<double>(merge.fonts.after);
    state.counters["partKiBAfter"] = static_cast<double>(merge.bytes.size()) / 1024;
    state.counters["peakRssMiB"] = PeakRssMiB();
}
BENCHMARK(BM_MergeStyleSheet)->Unit(benchmark::kMillisecond);

// All three in order, as a run does: scan, merge, renumber.
void BM_ScanMergeRenumber(benchmark::State& state)
{
    const std::string styles = StyleSheet();
    for (auto _ : state) {
        SheetCellFormatScanner scanner;
        StreamSheet([&](std::string_view chunk) { scanner.Feed(chunk); });
        scanner.Finish();
        const CellFormatMerge merge = MergeStyleSheet(styles, scanner.Used());
        SheetCellFormatRenumberer renumberer(merge.newPosition);
        std::string out;
        StreamSheet([&](std::string_view chunk) {
            out.clear();
            renumberer.Feed(chunk, out);
        });
        renumberer.Finish(out);
    }
    state.counters["peakRssMiB"] = PeakRssMiB();
}
BENCHMARK(BM_ScanMergeRenumber)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
