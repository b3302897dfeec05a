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

#include "formats/MergeCellFormats.h"

namespace {

using namespace quendrel::formats;

constexpr std::uint32_t kCellFormats = 64000;
constexpr std::uint32_t kDistinct = 50;
constexpr std::uint32_t kRows = 100000;
constexpr std::uint32_t kCellsPerRow = 10;
constexpr std::size_t kChunk = 64 * 1024;

double PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Kind k of the 50: font k % 5 (one of its 200 copies), fill k / 5 % 5, border k / 25.
std::string StyleSheet()
{
    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                        "<fonts count=\"1000\">";
    for (int font = 0; font < 1000; ++font)
        sheet += "<font><sz val=\"" + std::to_string(10 + font % 5) + "\"/><name val=\"Calibri\"/></font>";
    sheet += "</fonts><fills count=\"7\"><fill><patternFill patternType=\"none\"/></fill>"
             "<fill><patternFill patternType=\"gray125\"/></fill>";
    for (int fill = 0; fill < 5; ++fill)
        sheet += "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF00" + std::to_string(10 + fill)
                 + "00\"/></patternFill></fill>";
    sheet += "</fills><borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
             "<border><left style=\"thin\"/><right/><top/><bottom/><diagonal/></border></borders>"
             "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
             "<cellXfs count=\""
             + std::to_string(kCellFormats) + "\">";
    for (std::uint32_t i = 0; i < kCellFormats; ++i) {
        const std::uint32_t kind = i % kDistinct;
        const std::uint32_t font = kind % 5 + 5 * (i / kDistinct % 200);
        sheet += "<xf numFmtId=\"0\" fontId=\"" + std::to_string(font) + "\" fillId=\""
                 + std::to_string(2 + kind / 5 % 5) + "\" borderId=\"" + std::to_string(kind / 25)
                 + "\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\"/>";
    }
    return sheet + "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
                   "</cellStyles><dxfs count=\"0\"/></styleSheet>";
}

// The sheet, made a chunk at a time: a million cells naming every format.
template <typename Consume>
std::size_t StreamSheet(Consume&& consume)
{
    std::string chunk = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                        "<cols><col min=\"1\" max=\"10\" width=\"9\" style=\"7\"/></cols><sheetData>";
    std::size_t total = 0;
    const auto flush = [&](bool last) {
        if (chunk.size() < kChunk && !last)
            return;
        total += chunk.size();
        consume(std::string_view(chunk));
        chunk.clear();
    };
    std::uint32_t cell = 0;
    for (std::uint32_t row = 1; row <= kRows; ++row) {
        const std::string r = std::to_string(row);
        chunk += "<row r=\"" + r + "\">";
        for (std::uint32_t column = 0; column < kCellsPerRow; ++column, ++cell)
            chunk += "<c r=\"" + std::string(1, static_cast<char>('A' + column)) + r + "\" s=\""
                     + std::to_string(cell % kCellFormats) + "\"><v>" + std::to_string(cell) + "</v></c>";
        chunk += "</row>";
        flush(false);
    }
    chunk += "</sheetData></worksheet>";
    flush(true);
    return total;
}

// The map the merge gives the style part above (BM_MergeStyleSheet checks
// it): kind k first appears as format k. Made here, so that the streaming
// benchmark's peak memory is the streaming's alone.
std::vector<std::uint32_t> MergedMap()
{
    std::vector<std::uint32_t> map(kCellFormats);
    for (std::uint32_t i = 0; i < kCellFormats; ++i)
        map[i] = i % kDistinct;
    return map;
}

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
