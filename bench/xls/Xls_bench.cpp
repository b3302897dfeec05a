// The .xls cleaning in place against one LibreOffice conversion of the same
// workbook, side by side, on the largest styled .xls made here; a batch of 400
// typical styled .xls files, for the processor time of the whole batch (both
// written by LibreOffice from a styled spreadsheet); and every version, Excel
// 2.1 to 97-2003, built from records at the size of the largest, beside the
// Excel 97-2003 one.
//
//   quendrel_xls_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cleaning/CleanWorkbook.h"
#include "cleaning/XlsFixture.h"
#include "platform/excel/ExcelApplication.h"
#include "platform/excel/LibreOfficeFixture.h"
#include "platform/ole/AutomationObject.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/scripting/WshShell.h"
#include "platform/shell/ShellApplication.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"
#include "support/StyledSpreadsheet.h"

namespace {

namespace fs = std::filesystem;
using quendrel::testing::ScratchFolder;

class SilentPopUp final : public quendrel::scripting::WshShell {
public:
    int32_t PopUp(const std::u16string&, int32_t, const std::u16string&, int32_t) override { return kTimedOut; }
};

// Rows of four cells in the two custom styles and the default one.
std::string Rows(int count)
{
    std::string rows;
    for (int r = 0; r < count; ++r) {
        const std::string n = std::to_string(r);
        rows += "<table:table-row>"
                "<table:table-cell table:style-name=\"Budget\" office:value-type=\"float\" office:value=\"" + n
                + "\"><text:p>" + n + "</text:p></table:table-cell>"
                  "<table:table-cell table:style-name=\"Warning Zone\" office:value-type=\"string\"><text:p>item "
                + n + "</text:p></table:table-cell>"
                      "<table:table-cell office:value-type=\"float\" office:value=\"" + n + ".5\"><text:p>" + n
                + ".5</text:p></table:table-cell>"
                  "<table:table-cell table:style-name=\"Budget\" office:value-type=\"string\"><text:p>note " + n
                + "</text:p></table:table-cell></table:table-row>\n";
    }
    return rows;
}

fs::path MakeXls(const fs::path& folder, const std::string& name, int rows)
{
    const fs::path fods = folder / (name + ".fods");
    quendrel::testing::WriteBytes(fods, quendrel::testing::StyledSpreadsheetFods("Budget", "Warning Zone", Rows(rows)));
    const fs::path xls = folder / (name + ".xls");
    quendrel::excel_test::ConvertWithSoffice(fods, xls, quendrel::excel_test::kXlsKind);
    return xls;
}

ScratchFolder& Sources()
{
    static ScratchFolder folder;
    return folder;
}

const fs::path& LargestXls()
{
    static const fs::path xls = MakeXls(Sources().Path(), "Largest", 60000);
    return xls;
}

const fs::path& TypicalXls()
{
    static const fs::path xls = MakeXls(Sources().Path(), "Typical", 300);
    return xls;
}

struct Services {
    Services()
    {
        quendrel::scripting::RegisterFileSystemObject();
        quendrel::shell::RegisterShellApplication();
        quendrel::excel::RegisterExcelApplication();
    }
    quendrel::ole::ScopedObjectFactory silent{quendrel::scripting::kWshShellProgId,
                                              [] { return std::make_unique<SilentPopUp>(); }};
};

void Clean(const fs::path& workbook)
{
    auto fileSystem = quendrel::ole::CreateObject<quendrel::scripting::FileSystemObject>(
        quendrel::scripting::kFileSystemObjectProgId);
    quendrel::CleanWorkbook(*fileSystem, workbook.string());
}

bool NeedSoffice(benchmark::State& state)
{
    if (quendrel::excel_test::HaveRealSoffice())
        return true;
    state.SkipWithError("soffice is not installed");
    return false;
}

void BM_CleanLargestXlsInPlace(benchmark::State& state)
{
    if (!NeedSoffice(state))
        return;
    Services services;
    const fs::path& source = LargestXls();
    ScratchFolder work;
    const fs::path book = work / "Book.xls";
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(source, book, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        Clean(book);
    }
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(source));
}

void BM_OneLibreOfficeConversionOfLargestXls(benchmark::State& state)
{
    if (!NeedSoffice(state))
        return;
    const fs::path& source = LargestXls();
    for (auto _ : state) {
        ScratchFolder out;
        quendrel::excel_test::ConvertWithSoffice(source, out / "Book.xlsm",
                                                 {"xlsm", "Calc MS Excel 2007 VBA XML"});
    }
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(source));
}

void BM_Clean400TypicalXls(benchmark::State& state)
{
    if (!NeedSoffice(state))
        return;
    Services services;
    const fs::path& source = TypicalXls();
    ScratchFolder work;
    std::vector<fs::path> books;
    for (int i = 0; i < 400; ++i)
        books.push_back(work / ("Book " + std::to_string(i) + ".xls"));
    for (auto _ : state) {
        state.PauseTiming();
        for (const fs::path& book : books)
            fs::copy_file(source, book, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        for (const fs::path& book : books)
            Clean(book);
    }
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(source));
}

// About 6.2 MB of records of one version, two custom styles among them.
std::string SyntheticXls(int version)
{
    namespace xls = quendrel::testing::xls;
    constexpr std::size_t kSize = 6200000;
    if (version >= 8) {
        xls::WorkbookLayout layout;
        layout.styleRecords = xls::SampleStyles();
        layout.extraRows = static_cast<int>(kSize / 40);
        return xls::XlsFile(xls::WorkbookStream(layout), {}, version == 8 ? "Workbook" : "Book");
    }
    xls::legacy::Layout layout;
    layout.biff = version;
    layout.styleRecords = xls::legacy::SampleStyles();
    layout.extraRows = static_cast<int>(kSize / 18);
    const std::string stream = xls::legacy::Stream(layout);
    return version == 5 ? xls::legacy::Biff5File(stream, true) : stream;
}

// Arguments: 8 Excel 97-2003 (Workbook), 80 the same under Book, 5 Excel
// 5.0/95 with macros and objects, 4, 3 and 2 the plain record files.
void BM_CleanSyntheticXlsOfVersion(benchmark::State& state)
{
    Services services;
    const int version = static_cast<int>(state.range(0));
    ScratchFolder work;
    const fs::path source = work / "Source.xls";
    quendrel::testing::WriteBytes(source, SyntheticXls(version));
    const fs::path book = work / "Book.xls";
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(source, book, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        Clean(book);
    }
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(source));
}

BENCHMARK(BM_CleanSyntheticXlsOfVersion)->Arg(8)->Arg(80)->Arg(5)->Arg(4)->Arg(3)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CleanLargestXlsInPlace)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_OneLibreOfficeConversionOfLargestXls)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Clean400TypicalXls)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
