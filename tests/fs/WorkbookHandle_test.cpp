#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fs/FileError.h"
#include "fs/ReplaceFile.h"
#include "fs/WorkbookClaim.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"

// The workbook as a handle: whatever others do to its name, folder or file
// between the steps of a run, the run replaces only the file it opened, under
// the name it opened, or nothing; stopped, killed or failed at any call, it
// leaves the workbook whole and nothing of its own beside it.

namespace quendrel::fs {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace stdfs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

// The steps at which another program may act, the claim's included.
constexpr ReplaceStep kStepsBeforeTheRename[] = {ReplaceStep::Claimed, ReplaceStep::Opened,
                                                 ReplaceStep::Written, ReplaceStep::MetadataCopied,
                                                 ReplaceStep::Synced,  ReplaceStep::BackedUp};

std::string StepName(ReplaceStep step)
{
    constexpr const char* kNames[] = {"claimed", "opened", "written", "metadata copied", "grouped",
                                      "synced",  "backed up", "renamed"};
    return kNames[static_cast<int>(step)];
}

struct stat StatusOf(const stdfs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// Another program re-points the link at once, as `ln -sfn` does: a new link
// renamed over the old one.
void RePoint(const stdfs::path& link, const stdfs::path& target)
{
    const stdfs::path fresh = link.parent_path() / "relinking";
    stdfs::create_symlink(target, fresh);
    stdfs::rename(fresh, link);
}

// A run's clean of `book` with --backup: claimed, then replaced by "cleaned".
void CleanWithBackup(const stdfs::path& book)
{
    const WorkbookClaim claim(book, {.backupSuffix = "~"});
    ReplaceFileContents(book, "cleaned");
}

bool HasUnnamedFiles(const stdfs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

class WorkbookHandleTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetReplaceStepHook(nullptr);
        SetFileCallFaultHook(nullptr);
    }

    testing::ScratchFolder folder;
};

// A reader of the claimed workbook gets the file the claim opened, from its
// start, with an offset of its own, whatever the name holds by then: the
// file itself, another saved over it, nothing, or a pipe no one writes to.
TEST_F(WorkbookHandleTest, AReaderGetsTheOpenedFileWithItsOwnOffsetWhateverTheNameHoldsNow)
{
    struct Case {
        const char* label;
        std::function<void(const stdfs::path& workbook)> meanwhile;
    };
    const std::vector<Case> cases = {
        {"the name left alone", [](const stdfs::path&) {}},
        {"another file saved over the name",
         [](const stdfs::path& workbook) {
             WriteBytes(workbook.string() + ".saving", "another program's save");
             stdfs::rename(workbook.string() + ".saving", workbook);
         }},
        {"the name removed", [](const stdfs::path& workbook) { stdfs::remove(workbook); }},
        {"a pipe in the name's place",
         [](const stdfs::path& workbook) {
             stdfs::remove(workbook);
             ASSERT_EQ(::mkfifo(workbook.c_str(), 0600), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const stdfs::path workbook = folder / "Book.xlsx";
        stdfs::remove(workbook);
        WriteBytes(workbook, "the workbook as opened");
        const WorkbookHandle handle(workbook, true, workbook.string());
        c.meanwhile(workbook);
        const UniqueFd reader = handle.Reopen();
        ASSERT_TRUE(reader);
        std::string bytes(64, '\0');
        const ssize_t got = ::read(reader.Get(), bytes.data(), bytes.size());
        ASSERT_GE(got, 0);
        bytes.resize(static_cast<std::size_t>(got));
        EXPECT_EQ(bytes, "the workbook as opened");
        EXPECT_EQ(::lseek(handle.File(), 0, SEEK_CUR), 0) << "the handle's own offset is untouched";
        EXPECT_EQ(::fcntl(reader.Get(), F_GETFL) & O_NONBLOCK, 0);
    }
}

// The link the user named is re-pointed by another program at some step of
// the run: to another workbook, to another user's private file, or, as root
// runs over a user's share, to a root-only file in a folder the user cannot
// read. Nothing is replaced, neither file nor the link changes, no backup is
// left, and the run says the workbook changed.
TEST_F(WorkbookHandleTest, ALinkRePointedAtAnyStepReplacesNothing)
{
    struct Target {
        const char* label;
        bool needsRoot;
        std::function<stdfs::path(const stdfs::path& root)> make;
    };
    const Target targets[] = {
        {"another workbook", false,
         [](const stdfs::path& root) {
             WriteBytes(root / "share" / "b.xlsx", "b's own");
             return root / "share" / "b.xlsx";
         }},
        {"another user's file", true,
         [](const stdfs::path& root) {
             stdfs::create_directory(root / "theirs");
             WriteBytes(root / "theirs" / "private.xlsx", "b's own");
             ::chmod((root / "theirs" / "private.xlsx").c_str(), 0600);
             EXPECT_EQ(::chown((root / "theirs" / "private.xlsx").c_str(), kOtherUser, kOtherUser), 0);
             return root / "theirs" / "private.xlsx";
         }},
        {"a root-only file in a folder the user cannot read", true,
         [](const stdfs::path& root) {
             stdfs::create_directory(root / "root-only");
             WriteBytes(root / "root-only" / "shadow", "b's own");
             ::chmod((root / "root-only" / "shadow").c_str(), 0600);
             ::chmod((root / "root-only").c_str(), 0700);
             return root / "root-only" / "shadow";
         }},
    };
    for (const Target& target : targets) {
        if (target.needsRoot && ::geteuid() != 0)
            continue;
        for (const ReplaceStep step : kStepsBeforeTheRename) {
            const std::string label = std::string(target.label) + ", at " + StepName(step);
            testing::ScratchFolder root;
            stdfs::create_directory(root / "share");
            WriteBytes(root / "share" / "a.xlsx", "a's own");
            if (::geteuid() == 0) {
                ASSERT_EQ(::chown((root / "share").c_str(), kOtherUser, kOtherUser), 0);
            }
            const stdfs::path link = root / "share" / "link.xlsx";
            stdfs::create_symlink("a.xlsx", link);
            const stdfs::path other = target.make(root.Path());
            const struct stat otherBefore = StatusOf(other);
            SetReplaceStepHook([&](ReplaceStep at) {
                if (at == step)
                    RePoint(link, other);
            });
            try {
                const WorkbookClaim claim(link, {.backupSuffix = "~"});
                ReplaceFileContents(link, "cleaned");
                ADD_FAILURE() << label << ": replaced";
            } catch (const WorkbookChangedError& error) {
                EXPECT_THAT(error.what(), HasSubstr(link.string())) << label;
            }
            SetReplaceStepHook(nullptr);
            EXPECT_EQ(ReadBytes(root / "share" / "a.xlsx"), "a's own") << label;
            EXPECT_EQ(StatusOf(root / "share" / "a.xlsx").st_nlink, 1u) << label << ": no backup of a";
            EXPECT_EQ(ReadBytes(other), "b's own") << label;
            const struct stat otherAfter = StatusOf(other);
            EXPECT_EQ(otherAfter.st_ino, otherBefore.st_ino) << label;
            EXPECT_EQ(otherAfter.st_uid, otherBefore.st_uid) << label;
            EXPECT_EQ(otherAfter.st_mode, otherBefore.st_mode) << label;
            EXPECT_EQ(stdfs::read_symlink(link), other) << label;
            const bool sameFolder = other.parent_path() == link.parent_path();
            const std::vector<std::string> share =
                sameFolder ? std::vector<std::string>{"a.xlsx", "b.xlsx", "link.xlsx"}
                           : std::vector<std::string>{"a.xlsx", "link.xlsx"};
            EXPECT_EQ(testing::NamesIn(root / "share"), share) << label;
            if (!sameFolder) {
                EXPECT_THAT(testing::NamesIn(other.parent_path()), ElementsAre(other.filename().string())) << label;
            }
        }
    }
}

// The workbook's folder is renamed away (and maybe another put in its
// place) during the run: the name the user gave no longer leads to the
// folder the run holds, so nothing is replaced in either.
TEST_F(WorkbookHandleTest, TheWorkbooksFolderRenamedAwayReplacesNothing)
{
    for (const bool anotherInItsPlace : {false, true})
        for (const ReplaceStep step : kStepsBeforeTheRename) {
            const std::string label = std::string(anotherInItsPlace ? "replaced" : "renamed") + ", at " + StepName(step);
            testing::ScratchFolder root;
            stdfs::create_directory(root / "reports");
            WriteBytes(root / "reports" / "Book.xlsx", "old");
            const stdfs::path book = root / "reports" / "Book.xlsx";
            SetReplaceStepHook([&](ReplaceStep at) {
                if (at != step)
                    return;
                stdfs::rename(root / "reports", root / "moved");
                if (anotherInItsPlace) {
                    stdfs::create_directory(root / "reports");
                    WriteBytes(root / "reports" / "Book.xlsx", "another");
                }
            });
            EXPECT_THROW(CleanWithBackup(book), WorkbookChangedError) << label;
            SetReplaceStepHook(nullptr);
            EXPECT_EQ(ReadBytes(root / "moved" / "Book.xlsx"), "old") << label;
            EXPECT_THAT(testing::NamesIn(root / "moved"), ElementsAre("Book.xlsx")) << label;
            if (anotherInItsPlace) {
                EXPECT_EQ(ReadBytes(book), "another") << label;
                EXPECT_THAT(testing::NamesIn(root / "reports"), ElementsAre("Book.xlsx")) << label;
            }
        }
}

// --backup on a hard-linked workbook copies it, which takes time for a large
// one. Another program that saves by rename or in place while the copy is
// made, or right after it, keeps its save; no backup is left, and the other
// name keeps the original.
TEST_F(WorkbookHandleTest, AnotherProgramsSaveDuringTheBackupOfAHardLinkedWorkbookWins)
{
    struct Save {
        const char* label;
        std::function<void(const stdfs::path&)> save;
        const char* expected;
    };
    const Save saves[] = {
        {"by rename",
         [](const stdfs::path& book) {
             WriteBytes(book.parent_path() / "saving", "their save");
             stdfs::rename(book.parent_path() / "saving", book);
         },
         "their save"},
        {"in place",
         [](const stdfs::path& book) {
             const int fd = ::open(book.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "OLD", 3, 0), 3);
             ::close(fd);
         },
         "OLD"},
    };
    for (const bool duringTheCopy : {true, false})
        for (const Save& save : saves) {
            const std::string label = std::string(save.label) + (duringTheCopy ? ", during the copy" : ", after it");
            testing::ScratchFolder scratch;
            const stdfs::path book = scratch / "Book.xlsx";
            WriteBytes(book, "old");
            stdfs::create_hard_link(book, scratch / "Other.xlsx");
            bool saved = false;
            SetReplaceStepHook([&](ReplaceStep at) {
                if (at == ReplaceStep::Synced && duringTheCopy)
                    // The backup's first write into its copy.
                    SetFileCallFaultHook([&](FileCall call) {
                        if (call == FileCall::Write && !saved) {
                            saved = true;
                            save.save(book);
                        }
                        return 0;
                    });
                if (at == ReplaceStep::BackedUp && !duringTheCopy) {
                    saved = true;
                    save.save(book);
                }
            });
            EXPECT_THROW(CleanWithBackup(book), WorkbookChangedError) << label;
            SetReplaceStepHook(nullptr);
            SetFileCallFaultHook(nullptr);
            EXPECT_TRUE(saved) << label;
            EXPECT_EQ(ReadBytes(book), save.expected) << label;
            if (std::string(save.label) == "by rename") {
                EXPECT_EQ(ReadBytes(scratch / "Other.xlsx"), "old") << label;
            }
            EXPECT_THAT(scratch.Names(), ElementsAre("Book.xlsx", "Other.xlsx")) << label;
        }
}

// SIGKILL after any step of a run with --backup, in a child: the workbook is
// the original until the rename and the cleaned one after it, with its
// backup. Where the file system makes nameless files nothing else is left;
// without them (forced here) only our hidden temporary files, which the next
// run removes.
TEST_F(WorkbookHandleTest, AKillAfterAnyStepLeavesTheWorkbookWholeAndNothingElse)
{
    std::vector<ReplaceStep> steps(std::begin(kStepsBeforeTheRename), std::end(kStepsBeforeTheRename));
    steps.push_back(ReplaceStep::Renamed);
    const bool unnamedFiles = HasUnnamedFiles(folder.Path());
    for (const bool withUnnamedFiles : {true, false})
        for (const bool hardLinked : {false, true})
            for (const ReplaceStep step : steps) {
                if (withUnnamedFiles && !unnamedFiles)
                    continue;
                const std::string label = std::string(withUnnamedFiles ? "O_TMPFILE" : "named temporary files") +
                                          (hardLinked ? ", hard-linked" : "") + ", killed " + StepName(step);
                testing::ScratchFolder scratch;
                const stdfs::path book = scratch / "Book.xlsx";
                WriteBytes(book, "old");
                if (hardLinked)
                    stdfs::create_hard_link(book, scratch / "Other.xlsx");
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    if (!withUnnamedFiles)
                        SetFileCallFaultHook([](FileCall call) { return call == FileCall::CreateUnnamed ? EOPNOTSUPP : 0; });
                    SetReplaceStepHook([&](ReplaceStep at) {
                        if (at == step)
                            ::raise(SIGKILL);
                    });
                    try {
                        CleanWithBackup(book);
                    } catch (...) {
                    }
                    ::_exit(0);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << label;

                const bool renamed = step == ReplaceStep::Renamed;
                EXPECT_EQ(ReadBytes(book), renamed ? "cleaned" : "old") << label;
                std::vector<std::string> expected{"Book.xlsx"};
                if (renamed)
                    expected.push_back("Book.xlsx~");
                if (hardLinked)
                    expected.push_back("Other.xlsx");
                if (renamed) {
                    EXPECT_EQ(ReadBytes(scratch / "Book.xlsx~"), "old") << label;
                }
                if (withUnnamedFiles) {
                    EXPECT_THAT(scratch.Names(), ElementsAreArray(expected)) << label;
                } else {
                    for (const RemovedLeftover& removed : RemoveLeftovers(scratch.Path()))
                        EXPECT_THAT(removed.path, HasSubstr(std::string(kTemporaryPrefix))) << label;
                    EXPECT_THAT(scratch.Names(), ElementsAreArray(expected)) << label;
                }
            }
}

// SQLite's crash test, for one replacement with --backup: each call to the
// disk in turn fails (every create, write, metadata change, sync, link,
// rename and folder sync the run makes). Each failure is said; before the
// rename the workbook is the original with nothing beside it, and a folder
// sync that fails after the rename says that the cleaned workbook is in place.
TEST_F(WorkbookHandleTest, EachCallToTheDiskFailingInTurnLeavesTheWorkbookWholeAndSaysSo)
{
    struct Setting {
        const char* label;
        bool hardLinked;
        bool unnamedFiles;
    };
    const Setting settings[] = {{"single", false, true},
                                {"hard-linked", true, true},
                                {"single, named temporary files", false, false},
                                {"hard-linked, named temporary files", true, false}};
    const bool unnamedFiles = HasUnnamedFiles(folder.Path());
    std::set<FileCall> callsMade;
    for (const Setting& setting : settings) {
        if (setting.unnamedFiles && !unnamedFiles)
            continue;
        // Counts the calls when `failAt` is past them all; fails the one at `failAt`.
        const auto run = [&](size_t failAt, std::vector<FileCall>& calls) -> std::optional<std::string> {
            testing::ScratchFolder scratch;
            const stdfs::path book = scratch / "Book.xlsx";
            WriteBytes(book, "old");
            if (setting.hardLinked)
                stdfs::create_hard_link(book, scratch / "Other.xlsx");
            SetFileCallFaultHook([&](FileCall call) {
                if (call == FileCall::CreateUnnamed && !setting.unnamedFiles)
                    return EOPNOTSUPP;
                calls.push_back(call);
                return calls.size() - 1 == failAt ? EIO : 0;
            });
            std::optional<std::string> error;
            std::vector<std::string> backups;
            try {
                const WorkbookClaim claim(book, {.backupSuffix = "~"});
                try {
                    ReplaceFileContents(book, "cleaned");
                } catch (...) {
                    backups = claim.BackupsKept();
                    throw;
                }
                backups = claim.BackupsKept();
            } catch (const FolderNotSyncedError& failure) {
                error = failure.what();
                EXPECT_THAT(*error, HasSubstr("the cleaned workbook is in place"));
            } catch (const FileError& failure) {
                error = failure.what();
                EXPECT_THAT(*error, HasSubstr(book.string()));
                EXPECT_EQ(failure.ErrorNumber(), EIO) << *error;
            }
            SetFileCallFaultHook(nullptr);
            const bool replaced = !error || calls.at(failAt) == FileCall::FolderSync;
            const std::string label = std::string(setting.label) + ", call " + std::to_string(failAt);
            EXPECT_EQ(ReadBytes(book), replaced ? "cleaned" : "old") << label;
            std::vector<std::string> expected{"Book.xlsx"};
            if (replaced) {
                expected.push_back("Book.xlsx~");
                EXPECT_EQ(ReadBytes(scratch / "Book.xlsx~"), "old") << label;
                EXPECT_THAT(backups, ElementsAre("Book.xlsx~")) << label;
            } else {
                EXPECT_THAT(backups, ::testing::IsEmpty()) << label;
            }
            if (setting.hardLinked) {
                expected.push_back("Other.xlsx");
                EXPECT_EQ(ReadBytes(scratch / "Other.xlsx"), "old") << label;
            }
            EXPECT_THAT(scratch.Names(), ElementsAreArray(expected)) << label;
            return error;
        };
        std::vector<FileCall> allCalls;
        ASSERT_EQ(run(SIZE_MAX, allCalls), std::nullopt) << setting.label << ": the run without faults";
        callsMade.insert(allCalls.begin(), allCalls.end());
        for (size_t failAt = 0; failAt < allCalls.size(); ++failAt) {
            std::vector<FileCall> calls;
            EXPECT_NE(run(failAt, calls), std::nullopt) << setting.label << ": a failure of call " << failAt
                                                        << " (kind " << static_cast<int>(allCalls[failAt])
                                                        << ") is said";
        }
    }
    // Every kind of call was made, and so failed, in one setting or another.
    for (const FileCall kind : {FileCall::Write, FileCall::Metadata, FileCall::Sync, FileCall::Link, FileCall::Rename,
                                FileCall::FolderSync})
        EXPECT_EQ(callsMade.count(kind), 1u) << "call kind " << static_cast<int>(kind);
}

} // namespace
} // namespace quendrel::fs
