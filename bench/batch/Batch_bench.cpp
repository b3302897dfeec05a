// quendrel-clean -r on batches, run as the user runs it; each iteration
// starts from fresh copies, written out to the disk before the clock starts:
//   - 12 large workbooks in one folder, --jobs 1 and 4;
//   - 10,000 small workbooks written by LibreOffice (3 in 10 with nothing to
//     remove) in 100 folders, at --jobs 1 and at the default (one a
//     processor), beside the least work for the same files done in one
//     thread: read each once, write the cleaned ones once, fdatasync each,
//     rename. The figures end with their verdicts, and the program with 1
//     when one fails.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchWorkbook.h"
#include "fs/UniqueFd.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kLargeWorkbooks = 12;
constexpr int kSmallWorkbooks = 10000;
constexpr int kSmallFolders = 100;

struct ChildResult {
    int status = -1;
    // Peak resident memory of the program, KiB (when run by RunMeasured).
    long peakKiB = 0;
};

// Runs a program to its end, its standard output and error to /dev/null.
int Run(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const fs::path& path);

// Runs it under GNU time for its peak memory: the rusage of a child spawned
// from here would count this process's own peak, which Linux carries across
// the child's exec.
ChildResult RunMeasured(std::vector<std::string> arguments, const fs::path& report)
{
    arguments.insert(arguments.begin(), {"/usr/bin/time", "-f", "%M", "-o", report.string()});
    ChildResult result;
    result.status = Run(arguments);
    result.peakKiB = std::atol(ReadFile(report).c_str());
    return result;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

class TempFolder {
public:
    explicit TempFolder(const char* prefix)
    {
        std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a folder in " + fs::temp_directory_path().string());
        path = pattern;
    }
    ~TempFolder() { fs::remove_all(path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    fs::path path;
};

class LargeBatch {
public:
    LargeBatch()
    {
        fs::create_directory(folder.path / "batch");
        quendrel::bench::WriteBenchWorkbook(folder.path / "source.xlsx");
    }

    void Refill() const
    {
        fs::remove_all(folder.path / "batch");
        fs::create_directory(folder.path / "batch");
        for (int i = 1; i <= kLargeWorkbooks; ++i)
            fs::copy_file(folder.path / "source.xlsx", folder.path / "batch" / ("Book" + std::to_string(i) + ".xlsx"));
    }

    fs::path Batch() const { return folder.path / "batch"; }

private:
    TempFolder folder{"quendrel-batch"};
};

// A small LibreOffice document with `customStyles` styles of its own, used
// by its cells, as flat XML for soffice to convert.
std::string FlatSpreadsheet(int variant, int customStyles)
{
    std::string styles, cells;
    for (int k = 1; k <= customStyles; ++k) {
        const std::string name = "Report " + std::to_string(variant) + "." + std::to_string(k);
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x00", (k * 40) % 256, (variant * 70) % 256);
        styles += "<style:style style:name=\"" + name +
                  "\" style:family=\"table-cell\" style:parent-style-name=\"Default\">"
                  "<style:text-properties fo:font-weight=\"bold\" fo:color=\"" + colour + "\"/></style:style>\n";
    }
    for (int row = 0; row < 20; ++row) {
        cells += "<table:table-row>";
        for (int column = 0; column < 6; ++column) {
            const int k = (row * 6 + column) % customStyles + 1;
            const std::string value = std::to_string(row * 100 + column);
            cells += "<table:table-cell table:style-name=\"Report " + std::to_string(variant) + "." +
                     std::to_string(k) + "\" office:value-type=\"float\" office:value=\"" + value + "\"><text:p>" +
                     value + "</text:p></table:table-cell>";
        }
        cells += "</table:table-row>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
           " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
           " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
           " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
           " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
           " office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">\n"
           "<office:styles><style:style style:name=\"Default\" style:family=\"table-cell\"/>\n" +
           styles + "</office:styles>\n<office:body><office:spreadsheet><table:table table:name=\"Sheet1\">\n" + cells +
           "</table:table></office:spreadsheet></office:body></office:document>\n";
}

// 10,000 copies of three LibreOffice-made workbooks; three in ten are copies
// of one already cleaned, with nothing to remove.
class SmallBatch {
public:
    SmallBatch()
    {
        const fs::path sources = folder.path / "sources";
        fs::create_directory(sources);
        std::vector<std::string> documents;
        for (int variant = 1; variant <= kVariants; ++variant) {
            const fs::path document = sources / ("Report" + std::to_string(variant) + ".fods");
            WriteFile(document, FlatSpreadsheet(variant, 3 * variant + 1));
            documents.push_back(document.string());
        }
        std::vector<std::string> convert = {"soffice", "--headless",
                                            "-env:UserInstallation=file://" + (folder.path / "profile").string(),
                                            "--convert-to", "xlsx", "--outdir", sources.string()};
        convert.insert(convert.end(), documents.begin(), documents.end());
        if (Run(convert) != 0)
            throw std::runtime_error("soffice could not write the small workbooks");
        for (int variant = 1; variant <= kVariants; ++variant) {
            const fs::path written = sources / ("Report" + std::to_string(variant) + ".xlsx");
            const fs::path cleaned = sources / ("Clean" + std::to_string(variant) + ".xlsx");
            fs::copy_file(written, cleaned);
            if (Run({QUENDREL_CLEAN_PROGRAM, "--quiet", cleaned.string()}) != 0)
                throw std::runtime_error("quendrel-clean could not clean " + written.string());
            original[variant - 1] = ReadFile(written);
            clean[variant - 1] = ReadFile(cleaned);
            if (original[variant - 1] == clean[variant - 1])
                throw std::runtime_error(written.string() + " has nothing to remove");
        }
        for (int i = 0; i < kSmallWorkbooks; ++i) {
            const fs::path name = fs::path("d" + std::to_string(i % kSmallFolders)) /
                                  ("Book" + std::to_string(i) + ".xlsx");
            books.push_back({name, i % kVariants, i % 10 >= 3});
        }
    }

    // Fresh copies, on the disk: no run flushes another's writes.
    void Refill() const
    {
        fs::remove_all(Share());
        for (int d = 0; d < kSmallFolders; ++d)
            fs::create_directories(Share() / ("d" + std::to_string(d)));
        for (const Book& book : books)
            WriteFile(Share() / book.name, book.toClean ? original[book.variant] : clean[book.variant]);
        ::sync();
    }

    // Every workbook holds its cleaned bytes.
    bool AllClean() const
    {
        return std::all_of(books.begin(), books.end(),
                           [this](const Book& book) { return ReadFile(Share() / book.name) == clean[book.variant]; });
    }

    // The least work for the same files, in one thread (the names are
    // known: no folder is read).
    bool DoLeastWork() const
    {
        std::string bytes;
        for (const Book& book : books) {
            const fs::path path = Share() / book.name;
            {
                const quendrel::fs::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
                struct stat status {};
                if (!in || ::fstat(in.Get(), &status) != 0)
                    return false;
                bytes.resize(static_cast<size_t>(status.st_size));
                if (::read(in.Get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                    return false;
            }
            if (!book.toClean)
                continue;
            const std::string& cleaned = clean[book.variant];
            const fs::path temporary = path.parent_path() / ".least-work.tmp";
            const quendrel::fs::UniqueFd out(
                ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (!out || ::write(out.Get(), cleaned.data(), cleaned.size()) != static_cast<ssize_t>(cleaned.size()) ||
                ::fdatasync(out.Get()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0)
                return false;
        }
        return true;
    }

    fs::path Share() const { return folder.path / "share"; }
    fs::path TimeReport() const { return folder.path / "time-report"; }

private:
    static constexpr int kVariants = 3;
    struct Book {
        fs::path name;
        int variant;
        bool toClean;
    };
    TempFolder folder{"quendrel-small-batch"};
    std::string original[kVariants], clean[kVariants];
    std::vector<Book> books;
};

SmallBatch& Small()
{
    static SmallBatch batch;
    return batch;
}

// Wall times of each small-batch contestant's iterations, and the peak memory
// of quendrel-clean, for the verdicts.
std::map<std::string, std::vector<double>> smallSeconds;
long smallPeakKiB = 0;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_CleanBatch(benchmark::State& state)
{
    static LargeBatch batch;
    const std::string jobs = std::to_string(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        batch.Refill();
        state.ResumeTiming();
        if (Run({QUENDREL_CLEAN_PROGRAM, "--quiet", "--jobs", jobs, "-r", batch.Batch().string()}) != 0)
            state.SkipWithError("quendrel-clean failed");
    }
    state.SetItemsProcessed(state.iterations() * kLargeWorkbooks);
}
BENCHMARK(BM_CleanBatch)->ArgName("jobs")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// jobs 0: quendrel-clean's default, one a processor.
void BM_CleanSmallBatch(benchmark::State& state)
{
    const SmallBatch& batch = Small();
    std::vector<std::string> command = {QUENDREL_CLEAN_PROGRAM, "--quiet", "-r", batch.Share().string()};
    if (state.range(0) > 0)
        command.insert(command.begin() + 1, {"--jobs", std::to_string(state.range(0))});
    const std::string key = state.range(0) > 0 ? "jobs 1" : "default";
    long peakKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        batch.Refill();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const ChildResult result = RunMeasured(command, batch.TimeReport());
        smallSeconds[key].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        peakKiB = std::max(peakKiB, result.peakKiB);
        if (result.status != 0 || !batch.AllClean())
            state.SkipWithError("quendrel-clean failed, or left a workbook not as expected");
        state.ResumeTiming();
    }
    smallPeakKiB = std::max(smallPeakKiB, peakKiB);
    state.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024;
    state.SetItemsProcessed(state.iterations() * kSmallWorkbooks);
}
BENCHMARK(BM_CleanSmallBatch)->ArgName("jobs")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LeastWorkSmallBatch(benchmark::State& state)
{
    const SmallBatch& batch = Small();
    for (auto _ : state) {
        state.PauseTiming();
        batch.Refill();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const bool done = batch.DoLeastWork();
        smallSeconds["least work"].push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        if (!done || !batch.AllClean())
            state.SkipWithError("the least work failed");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSmallWorkbooks);
}
BENCHMARK(BM_LeastWorkSmallBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The verdicts on the small batch, when all three of its figures were taken.
bool SmallBatchVerdicts()
{
    for (const char* key : {"jobs 1", "default", "least work"})
        if (smallSeconds[key].empty())
            return true;
    const double one = Median(smallSeconds["jobs 1"]);
    const double all = Median(smallSeconds["default"]);
    const double least = Median(smallSeconds["least work"]);
    const unsigned processors = std::thread::hardware_concurrency();
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("\n%d small workbooks (3 in 10 with nothing to remove), -r, medians of %zu runs; "
                "%u processors, load average %.2f %.2f %.2f\n",
                kSmallWorkbooks, smallSeconds["jobs 1"].size(), processors, load[0], load[1], load[2]);
    std::printf("  quendrel-clean --jobs 1      %8.0f files/s  %7.3f s\n", kSmallWorkbooks / one, one);
    std::printf("  quendrel-clean (default)     %8.0f files/s  %7.3f s\n", kSmallWorkbooks / all, all);
    std::printf("  least work, one thread       %8.0f files/s  %7.3f s\n", kSmallWorkbooks / least, least);
    struct Verdict {
        std::string text;
        bool ok;
    };
    char line[200];
    std::vector<Verdict> verdicts;
    std::snprintf(line, sizeof line, "--jobs 1 takes %.2fx the least work (at most 0.5)", one / least);
    verdicts.push_back({line, one <= 0.5 * least});
    if (processors >= 4) {
        std::snprintf(line, sizeof line, "the default takes %.2fx --jobs 1 (at most 0.4)", all / one);
        verdicts.push_back({line, all <= 0.4 * one});
    } else {
        std::printf("  (fewer than 4 processors: the default is not judged)\n");
    }
    std::snprintf(line, sizeof line, "peak memory %.1f MiB (under 64)", static_cast<double>(smallPeakKiB) / 1024);
    verdicts.push_back({line, smallPeakKiB < 64 * 1024});
    bool allOk = true;
    for (const Verdict& verdict : verdicts) {
        std::printf("%s %s\n", verdict.ok ? "ok   " : "FAILS", verdict.text.c_str());
        allOk = allOk && verdict.ok;
    }
    return allOk;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return SmallBatchVerdicts() ? 0 : 1;
}
