// quendrel-clean --jobs N on 12 large workbooks in one folder, run as the
// user runs it; each iteration starts from fresh copies of the workbook.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchWorkbook.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kWorkbooks = 12;

class BatchFolder {
public:
    BatchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "quendrel-batch-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path = pattern;
        fs::create_directory(path / "batch");
        quendrel::bench::WriteBenchWorkbook(path / "source.xlsx");
    }
    ~BatchFolder() { fs::remove_all(path); }

    void Refill() const
    {
        fs::remove_all(path / "batch");
        fs::create_directory(path / "batch");
        for (int i = 1; i <= kWorkbooks; ++i)
            fs::copy_file(path / "source.xlsx", path / "batch" / ("Book" + std::to_string(i) + ".xlsx"));
    }

    fs::path path;
};

int RunClean(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_CleanBatch(benchmark::State& state)
{
    static BatchFolder folder;
    const std::string jobs = std::to_string(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        folder.Refill();
        state.ResumeTiming();
        if (RunClean({QUENDREL_CLEAN_PROGRAM, "--quiet", "--jobs", jobs, "-r", (folder.path / "batch").string()}) != 0)
            state.SkipWithError("quendrel-clean failed");
    }
    state.SetItemsProcessed(state.iterations() * kWorkbooks);
}
BENCHMARK(BM_CleanBatch)->ArgName("jobs")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
BENCHMARK_MAIN();
