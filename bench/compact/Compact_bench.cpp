// The cost of --compact against a plain clean, on the large generated
// workbook (60,000 custom styles, a 96 MiB sheet part), through the real
// shell and file-system object. Two style sheets: one whose every style
// format a cell format still uses (compaction reads all and removes nothing),
// and a bloated one whose cell formats use only the first 201 (compaction
// removes the other 59,800). Below, the cores alone on the same sheets.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "BenchWorkbook.h"
#include "cleaning/CleanPackage.h"
#include "formats/CompactCellStyleFormats.h"
#include "cleaning/CompactStyleFile.h"
#include "cleaning/PruneCellStyles.h"
#include "platform/excel/ExcelApplication.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/scripting/WshShell.h"
#include "platform/shell/ShellApplication.h"

namespace {

namespace fs = std::filesystem;
using namespace quendrel;

constexpr int kCustomStyles = 60000;
constexpr int kUsedByCells = 201; // the sheet's cells use cell formats 0-200

class SilentPopUp : public scripting::WshShell {
public:
    int32_t PopUp(const std::u16string&, int32_t, const std::u16string&, int32_t) override { return kOk; }
};

// One workbook of each kind, written once per program run.
class BenchFolder {
public:
    BenchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "quendrel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path = pattern;
    }
    ~BenchFolder() { fs::remove_all(path); }

    fs::path Source(int cellFormats)
    {
        const fs::path source = path / ("source-" + std::to_string(cellFormats) + ".xlsx");
        if (!fs::exists(source)) {
            bench::BenchWorkbookShape shape;
            shape.cellFormats = cellFormats;
            bench::WriteBenchWorkbook(source, shape);
        }
        return source;
    }
    fs::path path;
};

BenchFolder& Folder()
{
    static BenchFolder folder;
    return folder;
}

// Arguments: cell formats (0: one for each style), compact (0 or 1).
void BM_Clean(benchmark::State& state)
{
    const fs::path source = Folder().Source(static_cast<int>(state.range(0)));
    CleaningOptions options;
    options.compact = state.range(1) != 0;
    scripting::RegisterFileSystemObject();
    shell::RegisterShellApplication();
    excel::RegisterExcelApplication();
    ole::ScopedObjectFactory popUp(scripting::kWshShellProgId, [] { return std::make_unique<SilentPopUp>(); });
    scripting::FileSystemObject fileSystem;
    const fs::path book = Folder().path / "Book.xlsx";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(book);
        fs::copy_file(source, book);
        state.ResumeTiming();
        CleanPackage(fileSystem, book.string(), options);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(source)));
}
BENCHMARK(BM_Clean)
    ->ArgNames({"cellFormats", "compact"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({kUsedByCells, 0})
    ->Args({kUsedByCells, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The cores on the style sheet alone: pruning, then compacting what it left.
void BM_PruneCore(benchmark::State& state)
{
    const std::string sheet = bench::BenchStyleSheet(kCustomStyles, static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(PruneCellStylesText(sheet));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sheet.size()));
}
BENCHMARK(BM_PruneCore)->ArgName("cellFormats")->Arg(0)->Arg(kUsedByCells)->Unit(benchmark::kMillisecond);

void BM_CompactCore(benchmark::State& state)
{
    const std::string pruned =
        PruneCellStylesText(bench::BenchStyleSheet(kCustomStyles, static_cast<int>(state.range(0)))).text;
    for (auto _ : state)
        benchmark::DoNotOptimize(formats::CompactCellStyleFormatsText(pruned));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pruned.size()));
}
BENCHMARK(BM_CompactCore)->ArgName("cellFormats")->Arg(0)->Arg(kUsedByCells)->Unit(benchmark::kMillisecond);

// The file step alone on the extracted, pruned style sheet: read, compact,
// write when formats went.
void BM_CompactFile(benchmark::State& state)
{
    const std::string pruned =
        PruneCellStylesText(bench::BenchStyleSheet(kCustomStyles, static_cast<int>(state.range(0)))).text;
    scripting::RegisterFileSystemObject();
    ole::ScopedObjectFactory popUp(scripting::kWshShellProgId, [] { return std::make_unique<SilentPopUp>(); });
    const fs::path styles = Folder().path / "styles.xml";
    scripting::FileSystemObject fileSystem;
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::ofstream out(styles, std::ios::binary | std::ios::trunc);
            out << pruned;
        }
        state.ResumeTiming();
        CompactStyleFile(fileSystem, styles.string(), pruned.size(), formats::CompactCellStyleFormatsText);
    }
}
BENCHMARK(BM_CompactFile)->ArgName("cellFormats")->Arg(0)->Arg(kUsedByCells)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
