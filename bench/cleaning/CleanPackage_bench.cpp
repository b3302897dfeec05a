// CleanPackage on the large generated workbook, through the real shell and
// file-system object; message boxes print nowhere and pauses cost nothing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "BenchWorkbook.h"
#include "least/LeastWork.h"
#include "cleaning/CleanPackage.h"
#include "platform/excel/ExcelApplication.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/scripting/WshShell.h"
#include "platform/shell/ShellApplication.h"

namespace {

namespace fs = std::filesystem;
using namespace quendrel;

class SilentPopUp : public scripting::WshShell {
public:
    int32_t PopUp(const std::u16string&, int32_t, const std::u16string&, int32_t) override { return kOk; }
};

class BenchFolder {
public:
    BenchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "quendrel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path = pattern;
        bench::WriteBenchWorkbook(path / "source.xlsx");
    }
    ~BenchFolder() { fs::remove_all(path); }
    fs::path path;
};

BenchFolder& SharedFolder()
{
    static BenchFolder folder;
    return folder;
}

void BM_CleanPackage(benchmark::State& state)
{
    BenchFolder& folder = SharedFolder();
    scripting::RegisterFileSystemObject();
    shell::RegisterShellApplication();
    excel::RegisterExcelApplication();
    ole::ScopedObjectFactory popUp(scripting::kWshShellProgId, [] { return std::make_unique<SilentPopUp>(); });
    scripting::FileSystemObject fileSystem;
    const fs::path book = folder.path / "Book.xlsx";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(book);
        fs::copy_file(folder.path / "source.xlsx", book);
        state.ResumeTiming();
        CleanPackage(fileSystem, book.string());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(folder.path / "source.xlsx")));
}
BENCHMARK(BM_CleanPackage)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime()->UseRealTime();

// Beside it, the floor: the least work any safe cleaner must do on the same
// workbook, its pruning included, replaced under its own name as well; the
// two figures compare wall and processor time directly.
void BM_LeastWork(benchmark::State& state)
{
    BenchFolder& folder = SharedFolder();
    const fs::path book = folder.path / "Least.xlsx";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(book);
        fs::copy_file(folder.path / "source.xlsx", book);
        state.ResumeTiming();
        bench::DoLeastWork(book.string());
    }
}
BENCHMARK(BM_LeastWork)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

BENCHMARK_MAIN();
