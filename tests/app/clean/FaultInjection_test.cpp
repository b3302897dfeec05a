#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cleaning/PackageFixture.h"
#include "cleaning/XlsFixture.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"

// quendrel-clean over a few small workbooks, again and again, with libfiu
// making calls of the C library fail at random (allocations, reads, writes,
// opens, syncs, folder calls): it never dies of a signal, every workbook is
// its original or exactly the workbook a run without faults makes, nothing is
// left beside them, and a workbook not cleaned is said on stderr and in the
// exit status.

extern char** environ;

namespace quendrel {
namespace {

using quendrel::testing::ReadBytes;
using quendrel::testing::ScratchFolder;
using quendrel::testing::WriteBytes;

constexpr const char* kFiuRun = "/usr/bin/fiu-run";

struct Finished {
    bool signalled = false;
    int signalNumber = 0;
    int status = -1;
    std::string err;
};

// Runs `argv` in `folder`, its standard error kept, its output dropped.
Finished RunIn(const std::vector<std::string>& argv, const ScratchFolder& folder)
{
    ScratchFolder capture;
    const std::string errPath = capture / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, folder.Path().c_str());
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    Finished run;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.signalled = WIFSIGNALED(status);
        run.signalNumber = run.signalled ? WTERMSIG(status) : 0;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.err = ReadBytes(errPath);
    return run;
}

// The workbooks of every run: two packages with custom styles, one without,
// and an Excel 97-2003 workbook; each as it is and as a run without faults
// leaves it.
struct Sample {
    std::string name;
    std::string original;
    std::string cleaned;
};

std::vector<Sample> MakeWorkbooks()
{
    ScratchFolder folder;
    using namespace quendrel::testing::package;
    WritePackage(folder / "a.xlsx", Workbook(StyleSheet(3)));
    WritePackage(folder / "b.xlsx", Workbook(StyleSheet(0)));
    WritePackage(folder / "d.xlsm", Workbook(StyleSheet(40)));
    testing::xls::WorkbookLayout layout;
    layout.styleRecords = testing::xls::SampleStyles();
    WriteBytes(folder / "c.xls", testing::xls::XlsFile(testing::xls::WorkbookStream(layout)));
    std::vector<Sample> workbooks;
    for (const char* name : {"a.xlsx", "b.xlsx", "c.xls", "d.xlsm"})
        workbooks.push_back({name, ReadBytes(folder / name), {}});
    std::vector<std::string> argv{QUENDREL_CLEAN_PROGRAM, "-q"};
    for (const Sample& workbook : workbooks)
        argv.push_back(workbook.name);
    const Finished clean = RunIn(argv, folder);
    EXPECT_EQ(clean.status, 0) << clean.err;
    for (Sample& workbook : workbooks)
        workbook.cleaned = ReadBytes(folder / workbook.name);
    return workbooks;
}

struct FaultPoint {
    const char* name;
    const char* probability;
    int runs;
    // Writes fail at random, those of the messages too: only the exit status
    // is sure to tell.
    bool messagesMayBeLost;
    // Some runs fail: the point is met. A folder listing that fails is met
    // by the tidying of leftovers, which goes on without it; the run reads
    // with pread and opens with openat, and meets read and open only here
    // and there.
    bool someRunsFail;
    // The workbooks lie in two folders that the run walks (-r), instead of
    // being named.
    bool walked = false;
};

class FaultInjection : public ::testing::TestWithParam<FaultPoint> {};

TEST_P(FaultInjection, NeverASignalEveryWorkbookWholeAndEveryFailureSaid)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "libfiu's preloaded library cannot come before the sanitizer's";
#endif
    if (::access(kFiuRun, X_OK) != 0)
        GTEST_SKIP() << "needs fiu-run (Debian's fiu-utils)";
    const FaultPoint& point = GetParam();
    const std::vector<Sample> workbooks = MakeWorkbooks();
    std::vector<std::string> argv{kFiuRun, "-x", "-f", "",
                                  "-c", std::string("enable_random name=") + point.name +
                                            ",probability=" + point.probability,
                                  QUENDREL_CLEAN_PROGRAM, "-q"};
    const std::vector<std::string> subFolders =
        point.walked ? std::vector<std::string>{"one", "two"} : std::vector<std::string>{""};
    if (point.walked)
        argv.insert(argv.end(), {"-r", "."});
    else
        for (const Sample& workbook : workbooks)
            argv.push_back(workbook.name);
    int failedRuns = 0;
    for (int attempt = 0; attempt < point.runs; ++attempt) {
        ScratchFolder folder;
        for (const std::string& sub : subFolders) {
            std::filesystem::create_directories(folder / sub);
            for (const Sample& workbook : workbooks)
                WriteBytes(folder / sub / workbook.name, workbook.original);
        }
        const Finished run = RunIn(argv, folder);
        const std::string label = std::string(point.name) + ", run " + std::to_string(attempt) + ": " + run.err;
        ASSERT_FALSE(run.signalled) << label << " died of " << strsignal(run.signalNumber);
        bool allCleaned = true;
        std::vector<std::string> names;
        for (const Sample& workbook : workbooks)
            names.push_back(workbook.name);
        std::sort(names.begin(), names.end());
        for (const std::string& sub : subFolders) {
            for (const Sample& workbook : workbooks) {
                const std::string bytes = ReadBytes(folder / sub / workbook.name);
                EXPECT_TRUE(bytes == workbook.original || bytes == workbook.cleaned) << label << sub << workbook.name;
                allCleaned = allCleaned && bytes == workbook.cleaned;
            }
            EXPECT_EQ(testing::NamesIn(folder / sub), names) << label << sub;
        }
        if (!allCleaned) {
            EXPECT_NE(run.status, 0) << label;
            if (!point.messagesMayBeLost) {
                EXPECT_FALSE(run.err.empty()) << label;
            }
        }
        failedRuns += run.status != 0;
    }
    if (point.someRunsFail) {
        EXPECT_GT(failedRuns, 0) << point.name;
    }
}

// Only the folders' syncs fail, after every rename: each workbook is cleaned
// and counts so, its line says what a power loss may yet undo, and the exit
// status says that not all is well.
TEST(FaultInjectionOfFolderSyncs, EachWorkbookCleanedIsToldItMayNotSurviveAPowerLoss)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "libfiu's preloaded library cannot come before the sanitizer's";
#endif
    if (::access(kFiuRun, X_OK) != 0)
        GTEST_SKIP() << "needs fiu-run (Debian's fiu-utils)";
    const std::vector<Sample> workbooks = MakeWorkbooks();
    ScratchFolder folder;
    for (const Sample& workbook : workbooks)
        WriteBytes(folder / workbook.name, workbook.original);
    // Files are made durable by fdatasync or syncfs, folders by fsync: EIO
    // from fsync fails the folders alone.
    const Finished run = RunIn({"/usr/bin/env", "LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8", kFiuRun,
                                "-x", "-c", "enable name=posix/io/sync/fsync,failinfo=5", QUENDREL_CLEAN_PROGRAM,
                                "a.xlsx", "b.xlsx", "c.xls", "d.xlsm"},
                               folder);
    EXPECT_EQ(run.status, 1) << run.err;
    for (const Sample& workbook : workbooks)
        EXPECT_EQ(ReadBytes(folder / workbook.name), workbook.cleaned) << workbook.name;
    // b.xlsx had nothing to remove: nothing of it was written.
    EXPECT_EQ(run.err, "a.xlsx: the workbook was cleaned, but its folder could not be synced; the cleaned workbook may "
                       "not survive a power loss\n"
                       "c.xls: the workbook was cleaned, but its folder could not be synced; the cleaned workbook may "
                       "not survive a power loss\n"
                       "d.xlsm: the workbook was cleaned, but its folder could not be synced; the cleaned workbook may "
                       "not survive a power loss\n");
}

INSTANTIATE_TEST_SUITE_P(
    LibcCalls, FaultInjection,
    ::testing::Values(FaultPoint{"libc/mm/malloc", "0.002", 150, false, true},
                      // Every allocation call: the first message of a thread too.
                      FaultPoint{"libc/mm/*", "0.01", 150, false, true},
                      FaultPoint{"libc/mm/malloc", "0.002", 60, false, true, true},
                      FaultPoint{"posix/io/rw/read", "0.3", 20, false, false},
                      FaultPoint{"posix/io/rw/pread", "0.05", 40, false, true},
                      FaultPoint{"posix/io/rw/write", "0.05", 40, true, true},
                      FaultPoint{"posix/io/oc/open", "0.3", 20, false, false},
                      FaultPoint{"posix/io/sync/fsync", "0.3", 40, false, true},
                      FaultPoint{"linux/io/sync_file_range", "0.3", 40, false, true},
                      FaultPoint{"posix/io/dir/fdopendir", "0.5", 20, false, false},
                      FaultPoint{"posix/io/dir/readdir", "0.5", 20, false, false}),
    [](const ::testing::TestParamInfo<FaultPoint>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return info.param.walked ? name + "_walked" : name;
    });

} // namespace
} // namespace quendrel
