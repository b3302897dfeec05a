#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fs/FileError.h"
#include "fs/GroupSync.h"
#include "fs/Interruption.h"
#include "fs/ReplaceFile.h"
#include "fs/SpareFile.h"
#include "fs/WorkbookClaim.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"

// A batch's group commit: its workbooks made durable by one flush per group,
// each still replaced by its own worker after the check, at most --jobs of
// them cleaned at once; a kill, a stop or a failure at any step leaves every
// workbook its original or its complete cleaned self.

namespace quendrel::fs {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;
using ::testing::HasSubstr;

namespace stdfs = std::filesystem;

std::string Original(size_t i) { return "original " + std::to_string(i); }
std::string Cleaned(size_t i) { return "cleaned workbook " + std::to_string(i); }

std::vector<stdfs::path> MakeBooks(const testing::ScratchFolder& scratch, size_t count)
{
    std::vector<stdfs::path> books;
    for (size_t i = 0; i < count; ++i) {
        books.push_back(scratch / ("Book" + std::to_string(i) + ".xlsx"));
        WriteBytes(books.back(), Original(i));
    }
    return books;
}

// Runs the batch as quendrel-clean does: a GroupCommit, its workers each
// claiming and replacing the next workbook, handing the rename to the group
// and going on. Answers each workbook's error ("" when replaced) and the
// folder lines of the end.
struct BatchResult {
    std::vector<std::string> errors;
    std::vector<ErrorFacts> folderFailures;
};
BatchResult RunBatch(const std::vector<stdfs::path>& books, size_t jobs)
{
    BatchResult result;
    result.errors.resize(books.size());
    std::mutex errorsMutex;
    auto fail = [&](size_t i, const std::string& error) {
        const std::lock_guard lock(errorsMutex);
        result.errors[i] = error;
    };
    GroupCommit commit(jobs, books.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (size_t w = 0; w < std::min(commit.Workers(), books.size()); ++w)
        workers.emplace_back([&] {
            const GroupWorker feeding;
            for (size_t i = next++; i < books.size(); i = next++) {
                const HandOffToGroup handOff;
                try {
                    const WorkbookClaim claim(books[i]);
                    ReplaceFileContents(books[i], Cleaned(i));
                } catch (const std::exception& error) {
                    fail(i, error.what());
                }
                if (handOff.Pending())
                    handOff.Pending()->WhenDone([&, i](std::exception_ptr error) {
                        try {
                            if (error)
                                std::rethrow_exception(error);
                        } catch (const std::exception& what) {
                            fail(i, what.what());
                        }
                    });
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    result.folderFailures = commit.Finish();
    return result;
}

class GroupCommitTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetReplaceStepHook(nullptr);
        SetFileCallFaultHook(nullptr);
        SetSpareFileFaultHook(nullptr);
        ClearInterruption();
    }
};

// A group is flushed once when it is full (32) or when the batch has no more
// workbooks: eight make one group, at --jobs 1 (one worker cleaning them one
// after the other, never waiting for a flush) as at --jobs 8 (all eight
// claimed before any goes on); forty at --jobs 1 make two. No file is synced
// alone; every workbook is replaced. A batch of one has nothing to share a
// flush with: it syncs itself.
TEST_F(GroupCommitTest, ABatchIsMadeDurableInGroupsAtMostJobsCleanedAtOnce)
{
    struct Case {
        int jobs;
        int books;
        int flushes;
        int syncedAlone;
    };
    for (const Case c : {Case{1, 8, 1, 0}, Case{8, 8, 1, 0}, Case{1, 40, 2, 0}, Case{1, 1, 0, 1}}) {
        const int jobs = c.jobs;
        const std::string label = std::to_string(c.books) + " at --jobs " + std::to_string(jobs);
        testing::ScratchFolder scratch;
        const std::vector<stdfs::path> books = MakeBooks(scratch, static_cast<size_t>(c.books));
        struct {
            std::mutex mutex;
            std::condition_variable changed;
            int claimed = 0;
            int cleaning = 0;
            int mostCleaningAtOnce = 0;
            int groupFlushes = 0;
            int fileSyncs = 0;
        } seen;
        SetReplaceStepHook([&](ReplaceStep step) {
            std::unique_lock lock(seen.mutex);
            if (step == ReplaceStep::Claimed) {
                seen.mostCleaningAtOnce = std::max(seen.mostCleaningAtOnce, ++seen.cleaning);
                ++seen.claimed;
                seen.changed.notify_all();
                if (jobs == c.books)
                    seen.changed.wait(lock, [&] { return seen.claimed == c.books; });
            }
            if (step == ReplaceStep::Grouped)
                --seen.cleaning;
        });
        SetFileCallFaultHook([&](FileCall call) {
            const std::lock_guard lock(seen.mutex);
            seen.fileSyncs += call == FileCall::Sync;
            seen.groupFlushes += call == FileCall::GroupSync;
            return 0;
        });
        const BatchResult result = RunBatch(books, jobs);
        SetReplaceStepHook(nullptr);
        SetFileCallFaultHook(nullptr);
        for (size_t i = 0; i < books.size(); ++i) {
            EXPECT_EQ(result.errors[i], "") << label << ": " << i;
            EXPECT_EQ(ReadBytes(books[i]), Cleaned(i)) << label << ": " << i;
        }
        EXPECT_EQ(seen.fileSyncs, c.syncedAlone) << label;
        EXPECT_EQ(seen.mostCleaningAtOnce, jobs) << label;
        EXPECT_EQ(seen.groupFlushes, c.flushes) << label;
        EXPECT_EQ(scratch.Names().size(), books.size()) << label;
    }
}

// Every workbook of the folder is its original or its complete cleaned
// self; besides them only our own leftovers, which the next run removes.
void ExpectEveryWorkbookWhole(const testing::ScratchFolder& scratch, const std::vector<stdfs::path>& books,
                              const std::string& label, size_t& cleaned)
{
    cleaned = 0;
    for (size_t i = 0; i < books.size(); ++i) {
        const std::string bytes = ReadBytes(books[i]);
        EXPECT_TRUE(bytes == Original(i) || bytes == Cleaned(i)) << label << ": " << i << " holds " << bytes;
        cleaned += bytes == Cleaned(i);
    }
    for (const RemovedLeftover& removed : RemoveLeftovers(scratch.Path()))
        EXPECT_THAT(removed.path, HasSubstr(std::string(kTemporaryPrefix))) << label;
    EXPECT_EQ(scratch.Names().size(), books.size()) << label;
}

// SIGKILL in a child running a batch of forty at --jobs 1 and 2 (more than a
// group holds): at the first, the third and the last arrival at each step,
// and at the first and the second group's flush. No workbook is ever torn or lost; none is cleaned before a
// flush has made it durable, and a kill after a rename keeps that one.
TEST_F(GroupCommitTest, KillsAtEachStepOfABatchLeaveEveryWorkbookWhole)
{
    constexpr size_t kBooks = 40;
    struct Stop {
        std::string label;
        std::function<bool(ReplaceStep)> atStep;
        std::function<bool(FileCall)> atCall;
        size_t cleanedAtLeast;
        size_t cleanedAtMost;
    };
    std::vector<Stop> stops;
    const std::pair<ReplaceStep, const char*> steps[] = {
        {ReplaceStep::Claimed, "claimed"},   {ReplaceStep::Opened, "opened"},
        {ReplaceStep::Written, "written"},   {ReplaceStep::MetadataCopied, "metadata copied"},
        {ReplaceStep::Grouped, "grouped"},   {ReplaceStep::Synced, "synced"},
        {ReplaceStep::BackedUp, "backed up"}, {ReplaceStep::Renamed, "renamed"}};
    for (const auto& [step, name] : steps)
        for (const size_t arrival : {size_t{1}, size_t{3}, kBooks}) {
            auto count = std::make_shared<std::atomic<size_t>>(0);
            stops.push_back({std::string(name) + " #" + std::to_string(arrival),
                             [step, arrival, count](ReplaceStep at) { return at == step && ++*count == arrival; },
                             nullptr, step == ReplaceStep::Renamed ? arrival : 0, kBooks});
        }
    for (const size_t flush : {size_t{1}, size_t{2}}) {
        auto count = std::make_shared<std::atomic<size_t>>(0);
        stops.push_back({"group flush #" + std::to_string(flush), nullptr,
                         [flush, count](FileCall call) { return call == FileCall::GroupSync && ++*count == flush; },
                         0, flush == 1 ? 0 : kBooks});
    }
    for (const size_t jobs : {size_t{1}, size_t{2}}) {
        for (const Stop& stop : stops) {
            const std::string label = stop.label + " at --jobs " + std::to_string(jobs);
            testing::ScratchFolder scratch;
            const std::vector<stdfs::path> books = MakeBooks(scratch, kBooks);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (stop.atStep)
                    SetReplaceStepHook([&](ReplaceStep at) {
                        if (stop.atStep(at))
                            ::raise(SIGKILL);
                    });
                if (stop.atCall)
                    SetFileCallFaultHook([&](FileCall call) {
                        if (stop.atCall(call))
                            ::raise(SIGKILL);
                        return 0;
                    });
                static_cast<void>(RunBatch(books, jobs));
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << label;
            size_t cleaned = 0;
            ExpectEveryWorkbookWhole(scratch, books, label, cleaned);
            EXPECT_GE(cleaned, stop.cleanedAtLeast) << label;
            EXPECT_LE(cleaned, stop.cleanedAtMost) << label;
        }
    }
}

// A stop (SIGTERM) while workbooks wait for their group: those still waiting
// are left as they were and say so, none is torn, nothing is left beside.
TEST_F(GroupCommitTest, AStopWhileAGroupWaitsLeavesItsWorkbooksAsTheyWere)
{
    testing::ScratchFolder scratch;
    const std::vector<stdfs::path> books = MakeBooks(scratch, 6);
    std::atomic<int> grouped{0};
    SetReplaceStepHook([&](ReplaceStep step) {
        if (step == ReplaceStep::Grouped && ++grouped == 2)
            ::raise(SIGTERM);
    });
    const InterruptGuard guard;
    const BatchResult result = RunBatch(books, 1);
    size_t cleaned = 0;
    ExpectEveryWorkbookWhole(scratch, books, "stopped", cleaned);
    size_t stopped = 0;
    for (size_t i = 0; i < books.size(); ++i) {
        if (result.errors[i].empty()) {
            EXPECT_EQ(ReadBytes(books[i]), Cleaned(i)) << i;
        } else {
            EXPECT_THAT(result.errors[i], HasSubstr("SIGTERM")) << i;
            EXPECT_EQ(ReadBytes(books[i]), Original(i)) << i;
            ++stopped;
        }
    }
    EXPECT_GE(stopped, 5u);
}

// What goes wrong for one member or for the whole group is its own: another
// program's save while the workbook waits wins (by rename or in place), and a
// flush that fails leaves every workbook of that group as it was, each
// failure said with the file's name; the rest of the batch is replaced.
TEST_F(GroupCommitTest, ASaveWhileWaitingWinsAndAFailedFlushReplacesNothingOfItsGroup)
{
    struct Case {
        const char* label;
        bool saveByRename;
        bool saveInPlace;
        bool flushFails;
    };
    for (const Case c : {Case{"a save by rename", true, false, false}, Case{"a save in place", false, true, false},
                         Case{"a failed flush", false, false, true}}) {
        testing::ScratchFolder scratch;
        const std::vector<stdfs::path> books = MakeBooks(scratch, 4);
        SetReplaceStepHook([&](ReplaceStep step) {
            if (step != ReplaceStep::Grouped)
                return;
            // The worker of the waiting file is this thread: the claim names it.
            for (size_t i = 0; i < books.size(); ++i)
                if (i == 2 && WorkbookClaim::Named(books[i]) != nullptr) {
                    if (c.saveByRename) {
                        WriteBytes(scratch / "saving", "their save");
                        stdfs::rename(scratch / "saving", books[i]);
                    } else if (c.saveInPlace) {
                        WriteBytes(books[i], "their save, longer");
                    }
                }
        });
        SetFileCallFaultHook([&](FileCall call) { return call == FileCall::GroupSync && c.flushFails ? EIO : 0; });
        const BatchResult result = RunBatch(books, 1);
        SetReplaceStepHook(nullptr);
        SetFileCallFaultHook(nullptr);
        for (size_t i = 0; i < books.size(); ++i) {
            if (c.flushFails) {
                EXPECT_THAT(result.errors[i], HasSubstr("Cannot write \"" + books[i].string())) << c.label << i;
                EXPECT_EQ(ReadBytes(books[i]), Original(i)) << c.label << i;
            } else if (i == 2) {
                EXPECT_THAT(result.errors[i], HasSubstr("changed while it was being cleaned")) << c.label;
                EXPECT_THAT(ReadBytes(books[i]), HasSubstr("their save")) << c.label;
            } else {
                EXPECT_EQ(result.errors[i], "") << c.label << i;
                EXPECT_EQ(ReadBytes(books[i]), Cleaned(i)) << c.label << i;
            }
        }
        EXPECT_EQ(scratch.Names().size(), books.size()) << c.label;
    }
}


// `perFolder` workbooks in each of `folders` folders, taken folder by folder
// as the recursive walk does.
std::vector<stdfs::path> MakeBooksInFolders(const testing::ScratchFolder& scratch, size_t folders, size_t perFolder)
{
    std::vector<stdfs::path> books;
    for (size_t f = 0; f < folders; ++f) {
        const stdfs::path folder = scratch / ("d" + std::to_string(f));
        stdfs::create_directory(folder);
        for (size_t b = 0; b < perFolder; ++b) {
            books.push_back(folder / ("Book" + std::to_string(books.size()) + ".xlsx"));
            WriteBytes(books.back(), Original(books.size() - 1));
        }
    }
    return books;
}

size_t OpenDescriptors() { return testing::NamesIn("/proc/self/fd").size(); }

// At --jobs 1 each workbook after the first of its folder takes the private
// file made ahead there (the maker answered before its claim), unless the
// making fails, when it makes its own; a batch of one makes none. Every
// workbook is cleaned, each still asks the fault hook for its CreateUnnamed,
// nothing is left in the folders and no descriptor outlives the batch.
TEST_F(GroupCommitTest, ABatchTakesThePrivateFilesMadeAheadInEachFolder)
{
    struct Case {
        const char* label;
        size_t folders;
        size_t perFolder;
        int makingFails;
        size_t taken;
    };
    for (const Case c : {Case{"two folders", 2, 4, 0, 6}, Case{"the making out of space", 2, 4, ENOSPC, 0},
                         Case{"the making out of descriptors", 2, 3, EMFILE, 0}, Case{"one workbook", 1, 1, 0, 0}}) {
        testing::ScratchFolder scratch;
        const std::vector<stdfs::path> books = MakeBooksInFolders(scratch, c.folders, c.perFolder);
        std::atomic<size_t> makings{0};
        std::atomic<size_t> unnamedCreations{0};
        SetSpareFileFaultHook([&] {
            ++makings;
            return c.makingFails;
        });
        SetFileCallFaultHook([&](FileCall call) {
            unnamedCreations += call == FileCall::CreateUnnamed;
            return 0;
        });
        const size_t descriptorsBefore = OpenDescriptors();
        size_t taken = 0;
        BatchResult result;
        {
            const SpareFiles spares(books.size());
            SetReplaceStepHook([&](ReplaceStep step) {
                if (step == ReplaceStep::Claimed)
                    spares.AwaitMaker();
            });
            result = RunBatch(books, 1);
            SetReplaceStepHook(nullptr);
            taken = spares.Taken();
        }
        EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << c.label;
        SetFileCallFaultHook(nullptr);
        SetSpareFileFaultHook(nullptr);
        for (size_t i = 0; i < books.size(); ++i) {
            EXPECT_EQ(result.errors[i], "") << c.label << ": " << i;
            EXPECT_EQ(ReadBytes(books[i]), Cleaned(i)) << c.label << ": " << i;
        }
        EXPECT_EQ(taken, c.taken) << c.label;
        EXPECT_EQ(unnamedCreations.load(), books.size()) << c.label;
        EXPECT_EQ(makings.load() == 0, books.size() == 1) << c.label;
        for (size_t f = 0; f < c.folders; ++f)
            EXPECT_EQ(testing::NamesIn(scratch / ("d" + std::to_string(f))).size(), c.perFolder) << c.label;
    }
}

// A fault injected at CreateUnnamed for the third workbook (one that would
// take a spare) fails that one only, with the very words it has without
// spares; the others are cleaned either way.
TEST_F(GroupCommitTest, AFaultAtAWorkbooksPrivateFileFailsItAloneWithOrWithoutSpares)
{
    std::vector<std::string> errorsOf[2];
    for (const bool withSpares : {false, true}) {
        testing::ScratchFolder scratch;
        const std::vector<stdfs::path> books = MakeBooksInFolders(scratch, 2, 3);
        std::atomic<int> unnamed{0};
        SetFileCallFaultHook([&](FileCall call) { return call == FileCall::CreateUnnamed && ++unnamed == 3 ? ENOSPC : 0; });
        BatchResult result;
        {
            std::optional<SpareFiles> spares;
            if (withSpares)
                spares.emplace(books.size());
            SetReplaceStepHook([&](ReplaceStep step) {
                if (step == ReplaceStep::Claimed && spares)
                    spares->AwaitMaker();
            });
            result = RunBatch(books, 1);
            SetReplaceStepHook(nullptr);
            if (spares)
                EXPECT_GT(spares->Taken(), 0u);
        }
        SetFileCallFaultHook(nullptr);
        for (size_t i = 0; i < books.size(); ++i) {
            EXPECT_EQ(ReadBytes(books[i]), i == 2 ? Original(i) : Cleaned(i)) << withSpares << ": " << i;
            EXPECT_EQ(result.errors[i].empty(), i != 2) << withSpares << ": " << i;
        }
        EXPECT_THAT(result.errors[2], HasSubstr("Cannot create a temporary file beside \"" + books[2].string() +
                                                "\": No space left on device"));
        EXPECT_EQ(testing::NamesIn(scratch / "d0").size() + testing::NamesIn(scratch / "d1").size(), books.size());
        // The same words, but for the scratch folder's name.
        for (std::string& error : result.errors)
            if (const size_t at = error.find(scratch.Path().string()); at != std::string::npos)
                error.replace(at, scratch.Path().string().size(), "SCRATCH");
        errorsOf[withSpares] = result.errors;
    }
    EXPECT_EQ(errorsOf[true], errorsOf[false]);
}

} // namespace
} // namespace quendrel::fs
