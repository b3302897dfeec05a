// Throughput of the pruning core on a style sheet of the size that workbooks
// bloated by copied styles reach: 60,000 custom named styles, each with its
// cell-style format, among a few built-in ones.
#include <string>

#include <benchmark/benchmark.h>

#include "BenchWorkbook.h"
#include "LeastWork.h"
#include "cleaning/PruneCellStyles.h"

namespace {

constexpr int kCustomStyles = 60000;
constexpr int kBuiltInStyles = 6;

std::string StyleSheet(const char* lineBreak)
{
    const std::string nl = lineBreak;
    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                        "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">";
    sheet += "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.00%\"/></numFmts>";
    sheet += "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
             "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>";
    sheet += "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
             "<fill><patternFill patternType=\"gray125\"/></fill></fills>";
    sheet += "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>";
    const int formats = kCustomStyles + kBuiltInStyles;
    sheet += "<cellStyleXfs count=\"" + std::to_string(formats) + "\">";
    for (int i = 0; i < formats; ++i)
        sheet += "<xf numFmtId=\"" + std::to_string(i % 2 ? 164 : 0) + "\" fontId=\"" + std::to_string(i % 2)
                 + "\" fillId=\"0\" borderId=\"0\"/>";
    sheet += "</cellStyleXfs><cellXfs count=\"2000\">";
    for (int i = 0; i < 2000; ++i)
        sheet += "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"" + std::to_string(i) + "\"/>";
    sheet += "</cellXfs>";

    sheet += "<cellStyles count=\"" + std::to_string(formats) + "\">" + nl;
    const int builtInEvery = kCustomStyles / (kBuiltInStyles - 1);
    for (int i = 0, builtIn = 0; i < kCustomStyles; ++i) {
        if (i % builtInEvery == 0 && builtIn < kBuiltInStyles - 1) {
            ++builtIn;
            sheet += "<cellStyle name=\"Heading " + std::to_string(builtIn) + "\" xfId=\"" + std::to_string(i)
                     + "\" builtinId=\"" + std::to_string(15 + builtIn) + "\" customBuiltin=\"1\"/>" + nl;
        }
        sheet += "<cellStyle name=\"Custom Style " + std::to_string(i) + "\" xfId=\"" + std::to_string(i) + "\"/>"
                 + nl;
    }
    sheet += "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>" + nl + "</cellStyles>";
    sheet += "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium2\" "
             "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";
    return sheet;
}

void Prune(benchmark::State& state, const char* lineBreak)
{
    const std::string sheet = StyleSheet(lineBreak);
    std::size_t removed = 0;
    for (auto _ : state) {
        quendrel::CellStylePruning pruned = quendrel::PruneCellStylesText(sheet);
        removed = pruned.removedCount;
        benchmark::DoNotOptimize(pruned.text.data());
    }
    if (removed != kCustomStyles)
        state.SkipWithError("wrong removed count");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sheet.size()));
    state.counters["sheet_MB"] = static_cast<double>(sheet.size()) / 1e6;
}

BENCHMARK_CAPTURE(Prune, one_line, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Prune, indented_lines, "\r\n    ")->Unit(benchmark::kMillisecond);

} // namespace

// The scan of the list alone, within the buffer: every custom style names
// Normal's format, so that no format loses its last name and nothing is
// pinned. Bytes are those of the list.
void PruneListInPlace(benchmark::State& state)
{
    std::string list = "<cellStyles count=\"" + std::to_string(kCustomStyles + 1) + "\">"
                       "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>";
    for (int i = 0; i < kCustomStyles; ++i)
        list += "<cellStyle name=\"Custom Style " + std::to_string(i) + "\" xfId=\"0\"/>";
    list += "</cellStyles>";
    const std::string sheet = "<styleSheet><cellStyleXfs count=\"1\"><xf/></cellStyleXfs>" + list + "</styleSheet>";
    std::string text;
    for (auto _ : state) {
        state.PauseTiming();
        text = sheet; // into the same buffer each time
        state.ResumeTiming();
        const quendrel::formats::CellStylesRemoved removed = quendrel::formats::PruneCellStylesInPlace(text, false);
        if (removed.removedCount != kCustomStyles)
            state.SkipWithError("wrong removed count");
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(list.size()));
}
BENCHMARK(PruneListInPlace)->Unit(benchmark::kMillisecond);

// The cleaning benchmarks' style sheet, within its buffer: 60,000 custom
// styles, each with a cell format of its own to judge, the worst case.
void PruneAndPinInPlace(benchmark::State& state)
{
    const std::string sheet = quendrel::bench::BenchStyleSheet(kCustomStyles);
    std::string text;
    std::size_t pinned = 0;
    for (auto _ : state) {
        state.PauseTiming();
        text = sheet;
        state.ResumeTiming();
        const quendrel::formats::CellStylesRemoved removed = quendrel::formats::PruneCellStylesInPlace(text, false);
        pinned = removed.pinning.pinnedFormats;
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sheet.size()));
    state.counters["pinned"] = static_cast<double>(pinned);
}
BENCHMARK(PruneAndPinInPlace)->Unit(benchmark::kMillisecond);

// What the floor program does to the same style sheet (one memmem pass that
// drops the custom entries), to hold the pruning against.
void FloorDropInPlace(benchmark::State& state)
{
    const std::string sheet = quendrel::bench::BenchStyleSheet(kCustomStyles);
    std::string text;
    for (auto _ : state) {
        state.PauseTiming();
        text = sheet;
        state.ResumeTiming();
        text.resize(quendrel::bench::least::DropCustomStyles(text.data(), text.size()));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sheet.size()));
}
BENCHMARK(FloorDropInPlace)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
