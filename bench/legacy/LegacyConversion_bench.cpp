// An .xls run against the two bare LibreOffice conversions that cleaning it
// through the engine would need, side by side on the same styled workbook.
// An Excel 97-2003 workbook is now cleaned in its Workbook stream, so the run
// shows what the native path saves; bench/xls compares it with a single
// conversion. Each bare pair gets a fresh profile, as the engine does;
// messages go to a console stand-in.
//
//   quendrel_legacy_bench --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include "cleaning/CleanWorkbook.h"
#include "platform/excel/ExcelApplication.h"
#include "platform/excel/LibreOfficeFixture.h"
#include "support/ScratchFolder.h"
#include "platform/ole/AutomationObject.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/scripting/WshShell.h"
#include "platform/shell/ShellApplication.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quendrel::testing::ScratchFolder;

class ConsolePopUp final : public quendrel::scripting::WshShell {
public:
    int32_t PopUp(const std::u16string& text, int32_t, const std::u16string&, int32_t) override
    {
        std::fprintf(stderr, "[message] %zu characters\n", text.size());
        return kTimedOut;
    }
};

const fs::path& PristineXls()
{
    static ScratchFolder folder;
    static const fs::path xls = [] {
        const fs::path made = folder / "Styled.xls";
        quendrel::excel_test::MakeStyledXls(made);
        return made;
    }();
    return xls;
}

void RunSoffice(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, "soffice", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (error != 0)
        throw std::runtime_error("cannot start soffice");
    int status = 0;
    ::waitpid(pid, &status, 0);
}

void TwoBareConversions(const fs::path& folder)
{
    const std::string profile = "-env:UserInstallation=file://" + (folder / "profile").string();
    RunSoffice({"soffice", profile, "--headless", "--convert-to", "xlsm:Calc MS Excel 2007 VBA XML", "--outdir",
                (folder / "out").string(), (folder / "Book.xls").string()});
    RunSoffice({"soffice", profile, "--headless", "--convert-to", "xls:MS Excel 97", "--outdir",
                (folder / "back").string(), (folder / "out" / "Book.xlsm").string()});
    if (!fs::exists(folder / "back" / "Book.xls"))
        throw std::runtime_error("the bare conversions wrote nothing");
}

void CleanWorkbookRun(const fs::path& folder)
{
    auto fileSystem = quendrel::ole::CreateObject<quendrel::scripting::FileSystemObject>(
        quendrel::scripting::kFileSystemObjectProgId);
    quendrel::CleanWorkbook(*fileSystem, (folder / "Book.xls").string());
}

template <void (*Work)(const fs::path&)>
void TimeOnFreshCopies(benchmark::State& state)
{
    if (!quendrel::excel_test::HaveRealSoffice()) {
        state.SkipWithError("soffice is not installed");
        return;
    }
    quendrel::scripting::RegisterFileSystemObject();
    quendrel::shell::RegisterShellApplication();
    quendrel::excel::RegisterExcelApplication();
    quendrel::ole::ScopedObjectFactory console(quendrel::scripting::kWshShellProgId,
                                               [] { return std::make_unique<ConsolePopUp>(); });
    const fs::path& pristine = PristineXls();
    for (auto _ : state) {
        ScratchFolder folder;
        fs::copy_file(pristine, folder / "Book.xls");
        const auto start = std::chrono::steady_clock::now();
        Work(folder.Path());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_TwoBareSofficeConversions(benchmark::State& state) { TimeOnFreshCopies<TwoBareConversions>(state); }
void BM_CleanWorkbookXlsRun(benchmark::State& state) { TimeOnFreshCopies<CleanWorkbookRun>(state); }

BENCHMARK(BM_TwoBareSofficeConversions)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_CleanWorkbookXlsRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

} // namespace

BENCHMARK_MAIN();
