/*
 * Runs real replacements of a workbook's content in scratch folders and checks the bytes, the
 * metadata and usually every name left in the folder, so that a forgotten temporary file shows up
 * as well. A step hook runs code between two stages of a replacement, where it throws, raises a
 * signal or saves the workbook as another program would. A fault hook sees file calls and answers
 * an errno to make one fail, or 0 to let it go ahead. Hooks and the pending interruption outlive a
 * single call, so they are cleared after each test, and inside loops where the next case needs it.
 * Tests that need root or a special file system skip themselves or drop those checks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>

#include "fs/FileError.h"
#include "fs/Interruption.h"
#include "fs/ReplaceFile.h"
#include "fs/WorkbookClaim.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"

namespace quendrel::fs {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Uses lstat, so a symbolic link is described itself and not its target. A failure is recorded
// without ending the test, and the caller then gets a zeroed status.
struct stat StatusOf(const std::filesystem::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

std::string Attribute(const std::filesystem::path& path, const char* name)
{
    char value[256];
    const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string("<none>") : std::string(value, static_cast<size_t>(size));
}

// Answers the status from system(), which is 0 only when the command ran and succeeded. A tool
// that is not installed therefore looks the same as an unsupported feature, and callers use this
// as their probe.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class ReplaceFileTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT or a skip too. Many hooks capture a test's locals by reference,
    // so none may stay installed once the test body has returned.
    void TearDown() override
    {
        SetReplaceStepHook(nullptr);
        SetFileCallFaultHook(nullptr);
        ClearInterruption();
    }
    std::filesystem::path Book() const { return folder / "Book.xlsx"; }

    testing::ScratchFolder folder;
};

TEST_F(ReplaceFileTest, ReplacesTheContentAndKeepsModeAttributesAclAndOwner)
{
    WriteBytes(Book(), "old");
    ASSERT_EQ(::chmod(Book().c_str(), 0640), 0);
    ASSERT_EQ(::setxattr(Book().c_str(), "user.origin", "mail", 4, 0), 0);
    // False where setfacl is missing or the file system has no ACLs; the ACL comparison below is
    // then left out and the rest still runs.
    const bool acl = Shell("setfacl -m u:nobody:rw " + Book().string()) == 0;
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(Book().c_str(), 65534, 65534), 0);
    }
    // Taken only now because setfacl can change the mode: with an ACL the group bits show its
    // mask, so 0640 plus a named user with rw reads as 0660. A comparison with the constant 0640
    // would fail there.
    const struct stat before = StatusOf(Book());
    const std::string aclBefore = Attribute(Book(), "system.posix_acl_access");

    // The callback gets the original open for reading and the temporary file open for writing.
    // Reading "old" from the first descriptor proves that it stands at the start of the file, and
    // the result "new, not old" proves that both descriptors were the right ones.
    ReplaceFile(Book(), [](int sourceFd, int temporaryFd) {
        char old[3];
        ASSERT_EQ(::read(sourceFd, old, 3), 3);
        WriteAll(temporaryFd, std::string("new, not ") + std::string(old, 3), "t");
    });

    EXPECT_EQ(ReadBytes(Book()), "new, not old");
    const struct stat after = StatusOf(Book());
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(Attribute(Book(), "user.origin"), "mail");
    if (acl) {
        EXPECT_EQ(Attribute(Book(), "system.posix_acl_access"), aclBefore);
    }
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx"));
}

// Only root may give a file away: for anyone else the chown of another
// user's workbook fails (EPERM, injected here), and the workbook is then not
// replaced rather than replaced under a new owner and group with its old mode.
TEST_F(ReplaceFileTest, AnOwnerThatCannotBeKeptLeavesTheOriginal)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the workbook another owner";
    WriteBytes(Book(), "old");
    ASSERT_EQ(::chown(Book().c_str(), 65534, 65534), 0);
    // Only the Metadata call is made to fail. Root is still needed, since the chown just above is
    // a real one.
    SetFileCallFaultHook([](FileCall call) { return call == FileCall::Metadata ? EPERM : 0; });

    try {
        ReplaceFileContents(Book(), "new");
        ADD_FAILURE() << "replaced under another owner";
    } catch (const FileError& error) {
        // The message has to say that the owner was the obstacle, and the errno must reach the
        // caller unchanged.
        EXPECT_THAT(error.what(), HasSubstr("owner"));
        EXPECT_EQ(error.ErrorNumber(), EPERM);
    }
    EXPECT_EQ(ReadBytes(Book()), "old");
    EXPECT_EQ(StatusOf(Book()).st_uid, 65534u);
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx"));
}

TEST_F(ReplaceFileTest, ALinkIsFollowedAndStays)
{
    std::filesystem::create_directory(folder / "real");
    WriteBytes(folder / "real" / "Book.xlsx", "old");
    // The link's target is relative, so it resolves from the folder that holds the link.
    std::filesystem::create_symlink("real/Book.xlsx", Book());

    ReplaceFileContents(Book(), "new");

    EXPECT_TRUE(std::filesystem::is_symlink(Book()));
    EXPECT_EQ(ReadBytes(folder / "real" / "Book.xlsx"), "new");
    // The target's folder is listed, not the link's: the new content takes its name there, so a
    // leftover would be most likely there.
    EXPECT_THAT(testing::NamesIn(folder / "real"), ElementsAre("Book.xlsx"));
}

// For callers that never write through a link: a link as the name is an
// error and stays, its target untouched; links among the folders are fine.
TEST_F(ReplaceFileTest, ARefusedLinkIsAnErrorButALinkedFolderIsNot)
{
    std::filesystem::create_directory(folder / "real");
    WriteBytes(folder / "real" / "Book.xlsx", "old");
    std::filesystem::create_symlink("real/Book.xlsx", Book());
    std::filesystem::create_directory_symlink("real", folder / "linked");
    try {
        ReplaceFileContents(Book(), "new", AtLink::Refuse);
        ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
        // ELOOP is also what open() reports for a link under O_NOFOLLOW, so callers can tell this
        // refusal from others by its number.
        EXPECT_EQ(error.ErrorNumber(), ELOOP);
        EXPECT_THAT(error.what(), HasSubstr("symbolic link"));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(Book()));
    EXPECT_EQ(ReadBytes(folder / "real" / "Book.xlsx"), "old");

    // The same target is reached through a linked folder. Only the last part of the path is
    // refused as a link, so this call succeeds under the same AtLink::Refuse.
    ReplaceFileContents(folder / "linked" / "Book.xlsx", "new", AtLink::Refuse);
    EXPECT_EQ(ReadBytes(folder / "real" / "Book.xlsx"), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "linked"));
    EXPECT_THAT(testing::NamesIn(folder / "real"), ElementsAre("Book.xlsx"));
}

// Nothing is written into the inode: the name gets a new one, and the other
// names of the old one keep the original whole.
TEST_F(ReplaceFileTest, AHardLinkedFileGetsANewInodeAndItsOtherNamesKeepTheOriginal)
{
    WriteBytes(Book(), "old content");
    std::filesystem::create_hard_link(Book(), folder / "Other.xlsx");
    const ino_t inode = StatusOf(Book()).st_ino;

    ReplaceFileContents(Book(), "new");

    EXPECT_EQ(ReadBytes(Book()), "new");
    // The old inode number cannot have been reused, because Other.xlsx still keeps that inode
    // alive. A different number therefore proves a new file.
    EXPECT_NE(StatusOf(Book()).st_ino, inode);
    EXPECT_EQ(ReadBytes(folder / "Other.xlsx"), "old content");
    // The count falls from 2 to 1 because Book.xlsx has left the shared inode.
    EXPECT_EQ(StatusOf(folder / "Other.xlsx").st_nlink, 1u);
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx", "Other.xlsx"));
}

TEST_F(ReplaceFileTest, RefusesWhatIsNotARegularFileClearly)
{
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A
    // replacement that opened it that way would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((folder / "Fifo.xlsx").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "Folder.xlsx");
    // The link is followed before the type is judged, so the device behind it is what gets
    // refused, while the message must still name the link the caller passed.
    std::filesystem::create_symlink("/dev/null", folder / "Device.xlsx");
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c : {Case{"Fifo.xlsx", "not a regular file"}, Case{"Folder.xlsx", "a folder"},
                          Case{"Device.xlsx", "not a regular file"}, Case{"Missing.xlsx", "No such file"}}) {
        try {
            ReplaceFileContents(folder / c.name, "new");
            ADD_FAILURE() << c.name;
        } catch (const FileError& error) {
            EXPECT_THAT(error.what(), HasSubstr((folder / c.name).string())) << c.name;
            EXPECT_THAT(error.what(), HasSubstr(c.reason)) << c.name;
        }
    }
    // Missing.xlsx is absent from the list: a failed replacement must not create the name either.
    EXPECT_THAT(folder.Names(), ElementsAre("Device.xlsx", "Fifo.xlsx", "Folder.xlsx"));
}

TEST_F(ReplaceFileTest, AnImmutableFileOrReadOnlyFolderIsAnErrorAndUntouched)
{
    WriteBytes(Book(), "old");
    // The order of the conditions matters: chattr is tried only as root, and its failure means
    // that the file system has no such flag.
    if (::geteuid() != 0 || Shell("chattr +i " + Book().string()) != 0)
        GTEST_SKIP() << "needs root and a file system with the immutable flag";
    EXPECT_THROW(ReplaceFileContents(Book(), "new"), FileError);
    // The flag comes off before anything else because an immutable file cannot be deleted, and the
    // scratch folder has to go at the end. The check above is an EXPECT, so this line is reached
    // even when it fails.
    Shell("chattr -i " + Book().string());
    EXPECT_EQ(ReadBytes(Book()), "old");

    std::filesystem::create_directory(folder / "ro");
    WriteBytes(folder / "ro" / "Book.xlsx", "old");
    ::chmod((folder / "ro").c_str(), 0555);
    // Root writes into a read-only folder; a plain user does not.
    if (::geteuid() != 0) {
        EXPECT_THROW(ReplaceFileContents(folder / "ro" / "Book.xlsx", "new"), FileError);
        EXPECT_EQ(ReadBytes(folder / "ro" / "Book.xlsx"), "old");
    }
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx", "ro"));
}

// A stop at every step, by a failure or by a signal, leaves the original
// whole under its name and nothing beside it; single and hard-linked files.
TEST_F(ReplaceFileTest, AStopAtAnyStepLeavesTheOriginalAndNothingElse)
{
    // Renamed is not in the list: from that step on the new content already has the name, so the
    // original can no longer be what remains. BackedUp is reached although no backup is asked for
    // here.
    const ReplaceStep steps[] = {ReplaceStep::Opened, ReplaceStep::Written, ReplaceStep::MetadataCopied,
                                 ReplaceStep::Synced, ReplaceStep::BackedUp};
    for (bool linked : {false, true}) {
        for (ReplaceStep stopAt : steps) {
            for (bool bySignal : {false, true}) {
                // A new folder for each of the 20 combinations (5 steps, linked or not, signal or
                // failure), so the count of names at the end belongs to one case only.
                testing::ScratchFolder scratch;
                const auto book = scratch / "Book.xlsx";
                WriteBytes(book, "old");
                if (linked)
                    std::filesystem::create_hard_link(book, scratch / "Other.xlsx");
                // The two stops take different ways. The thrown error leaves the hook at once,
                // while raise() returns after the handler has run, so the replacement has to
                // notice the pending signal itself and throw InterruptedError.
                SetReplaceStepHook([&](ReplaceStep step) {
                    if (step != stopAt)
                        return;
                    if (bySignal)
                        ::raise(SIGTERM);
                    else
                        throw PlatformError("injected");
                });
                // Has to exist before the replacement starts: without a handler, SIGTERM would end
                // the whole test process.
                const InterruptGuard guard;
                const std::string label = std::to_string(static_cast<int>(stopAt)) + (bySignal ? " signal" : "") +
                                          (linked ? " linked" : "");
                try {
                    ReplaceFileContents(book, "new");
                    ADD_FAILURE() << label;
                } catch (const InterruptedError& error) {
                    EXPECT_TRUE(bySignal) << label;
                    // 143 is 128 + 15, the shell's usual status for a process ended by SIGTERM.
                    EXPECT_EQ(error.ExitStatus(), 143);
                } catch (const PlatformError&) {
                    EXPECT_FALSE(bySignal) << label;
                }
                // The signal stays pending until it is cleared and would stop the next case at its
                // start.
                ClearInterruption();
                EXPECT_EQ(ReadBytes(book), "old") << label;
                if (linked) {
                    // Still 2: the stop neither cut the original off from its other name nor left
                    // a further link to it.
                    EXPECT_EQ(StatusOf(book).st_nlink, 2u) << label;
                }
                EXPECT_EQ(scratch.Names().size(), linked ? 2u : 1u) << label;
            }
        }
    }
}

TEST_F(ReplaceFileTest, ASignalAfterTheRenameLetsTheReplacementFinish)
{
    WriteBytes(Book(), "old");
    SetReplaceStepHook([](ReplaceStep step) {
        if (step == ReplaceStep::Renamed)
            ::raise(SIGINT);
    });
    // Catches the SIGINT raised by the hook. The call below must return normally, and the signal
    // stays pending so that the caller can still act on it.
    const InterruptGuard guard;
    ReplaceFileContents(Book(), "new");
    EXPECT_EQ(PendingInterruption(), SIGINT);
    EXPECT_EQ(ReadBytes(Book()), "new");
}

// What a killed run may have left, and what others put beside a workbook:
// only our own unlocked temporary files and empty private folders go;
// nothing is ever copied into a file.
TEST_F(ReplaceFileTest, TheNextRunRemovesOnlyItsOwnUnlockedLeftovers)
{
    WriteBytes(Book(), "the user's saved work");
    WriteBytes(folder / "notes.txt", "notes");
    // Neither file with this prefix may be touched, whether it has content or is empty, and its
    // content must not find its way into Book.xlsx.
    WriteBytes(folder / ".quendrel-pending.Book.xlsx.abcdefgh", "planted");
    WriteBytes(folder / ".quendrel-pending.notes.txt.abcdefgh", "");
    WriteBytes(folder / ".quendrel-tmp.abcdefgh", "a killed run's");
    WriteBytes(folder / ".quendrel-tmp.live", "in use");
    // A link or a folder that merely carries the temporary file's prefix stays, and so does the
    // file the link leads to.
    std::filesystem::create_symlink("notes.txt", folder / ".quendrel-tmp.link");
    std::filesystem::create_directory(folder / ".quendrel-tmp.folder");
    std::filesystem::create_directory(folder / ".quendrel-styles-empty");
    std::filesystem::create_directory(folder / ".quendrel-styles-full");
    WriteBytes(folder / ".quendrel-styles-full" / "styles.xml", "kept");
    // An flock lock belongs to the open file, not to the process. This descriptor therefore
    // conflicts with one that RemoveLeftovers opens, and can play the part of another run that is
    // still alive. LOCK_EX does not need write access.
    const int live = ::open((folder / ".quendrel-tmp.live").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0) << "lock";

    // Must run before the descriptor is closed, as closing it releases the lock and the live file
    // would count as a leftover.
    const std::vector<RemovedLeftover> removed = RemoveLeftovers(folder.Path());
    ::close(live);

    // Of the ten names made above, the unlocked .quendrel-tmp.abcdefgh and the empty
    // .quendrel-styles-empty go; the eight listed below stay.
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_EQ(ReadBytes(Book()), "the user's saved work");
    EXPECT_EQ(ReadBytes(folder / "notes.txt"), "notes");
    EXPECT_THAT(folder.Names(),
                ElementsAre(".quendrel-pending.Book.xlsx.abcdefgh", ".quendrel-pending.notes.txt.abcdefgh",
                            ".quendrel-styles-full", ".quendrel-tmp.folder", ".quendrel-tmp.link",
                            ".quendrel-tmp.live", "Book.xlsx", "notes.txt"));
}

// Both entries would qualify by name, by being unlocked and by the folder being empty, and root
// could delete them. The owner is all that keeps them.
TEST_F(ReplaceFileTest, LeftoversOfAnotherOwnerAreLeftAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";
    WriteBytes(folder / ".quendrel-tmp.theirs", "a co-worker's");
    ASSERT_EQ(::chown((folder / ".quendrel-tmp.theirs").c_str(), 65534, 65534), 0);
    std::filesystem::create_directory(folder / ".quendrel-styles-theirs");
    ASSERT_EQ(::chown((folder / ".quendrel-styles-theirs").c_str(), 65534, 65534), 0);

    EXPECT_THAT(RemoveLeftovers(folder.Path()), ::testing::IsEmpty());
    EXPECT_THAT(folder.Names(), ElementsAre(".quendrel-styles-theirs", ".quendrel-tmp.theirs"));
}

// Another program saves the workbook while it is being cleaned, by rename
// (most editors) or in place: its save stays, ours is dropped.
TEST_F(ReplaceFileTest, AnotherProgramsSaveDuringTheReplacementWins)
{
    struct Writer {
        const char* name;
        std::function<void(const std::filesystem::path&)> save;
    };
    // Each way of saving leaves a different trace. The rename brings another inode, "their save"
    // grows the file from 3 to 10 bytes, and the last writer keeps inode and size, so a check of
    // those two alone would miss it.
    const Writer writers[] = {
        {"by rename",
         [](const std::filesystem::path& book) {
             WriteBytes(book.parent_path() / "saving", "their save");
             std::filesystem::rename(book.parent_path() / "saving", book);
         }},
        {"in place", [](const std::filesystem::path& book) { WriteBytes(book, "their save"); }},
        {"in place, same size", [](const std::filesystem::path& book) {
             const int fd = ::open(book.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "OLD", 3, 0), 3);
             ::close(fd);
         }},
    };
    // A save must be noticed at each of these points. Since one made at BackedUp counts too, the
    // last look at the workbook has to come after that step, just before the rename.
    for (const ReplaceStep step : {ReplaceStep::Opened, ReplaceStep::Synced, ReplaceStep::BackedUp})
        for (const Writer& writer : writers) {
            testing::ScratchFolder scratch;
            const auto book = scratch / "Book.xlsx";
            WriteBytes(book, "old");
            const std::string expected = std::string(writer.name) == "in place, same size" ? "OLD" : "their save";
            SetReplaceStepHook([&](ReplaceStep at) {
                if (at == step)
                    writer.save(book);
            });
            const std::string label = std::string(writer.name) + " at step " + std::to_string(static_cast<int>(step));
            try {
                ReplaceFileContents(book, "cleaned");
                ADD_FAILURE() << label;
            } catch (const WorkbookChangedError& error) {
                EXPECT_THAT(error.what(), HasSubstr(book.string())) << label;
                EXPECT_THAT(error.what(), HasSubstr("changed while it was being cleaned")) << label;
            }
            // The hook refers to this round's locals, so it goes before they do.
            SetReplaceStepHook(nullptr);
            EXPECT_EQ(ReadBytes(book), expected) << label;
            EXPECT_THAT(scratch.Names(), ElementsAre("Book.xlsx")) << label;
        }
}

// A save between the run's first look and the replacement counts too.
TEST_F(ReplaceFileTest, ASaveAfterTheClaimIsNotReplaced)
{
    WriteBytes(Book(), "old");
    // The claim is not passed on; the replacement finds it while it is alive. It holds the state
    // from before the save below. Without it, the replacement would start from "their save" and
    // see no change.
    const WorkbookClaim claim(Book());
    WriteBytes(Book(), "their save");
    EXPECT_THROW(ReplaceFileContents(Book(), "cleaned"), WorkbookChangedError);
    EXPECT_EQ(ReadBytes(Book()), "their save");
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx"));
}

TEST_F(ReplaceFileTest, AFileSizeLimitIsAnErrorNamingTheFileAndLeavesTheWorkbook)
{
    WriteBytes(Book(), "old");
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Only the soft limit is lowered. The hard one stays, so the old value can be set again
    // without privileges.
    struct rlimit small = previous;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        // A single write of 8192 bytes is cut short at the limit of 4096, and the next one fails
        // with EFBIG. The kernel also sends SIGXFSZ, which ends the process by default, so the
        // error can be seen only while that signal is ignored, blocked or handled.
        ReplaceFileContents(Book(), std::string(8192, 'n'));
        ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
        EXPECT_THAT(error.what(), HasSubstr(Book().string()));
        EXPECT_EQ(error.ErrorNumber(), EFBIG);
    }
    // Restored before further checks because the limit holds for the whole process, including any
    // file the test program itself writes.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
    EXPECT_EQ(ReadBytes(Book()), "old");
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx"));
}

// Backups: only the original, never over an earlier backup, with the
// original's owner, mode and times; GNU's numbered names once NAME~ is taken.
TEST_F(ReplaceFileTest, BackupsKeepEachOriginalAndNeverReplaceOne)
{
    WriteBytes(Book(), "first");
    ASSERT_EQ(::chmod(Book().c_str(), 0640), 0);
    // The first entry is the access time and the second the modification time. Both lie far in the
    // past, so a backup that got the current time would stand out.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Book().c_str(), times, 0), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(Book().c_str(), 65534, 65534), 0);
    }
    const struct stat original = StatusOf(Book());

    const std::vector<std::string> contents = {"second", "third", "fourth"};
    std::vector<std::string> kept;
    // Each round needs its own claim, because the round before changed the workbook. The first
    // keeps "first" as Book.xlsx~, the second keeps "second" as Book.xlsx.~1~ and the third keeps
    // "third" as Book.xlsx.~2~, leaving "fourth" in place.
    for (const std::string& next : contents) {
        const WorkbookClaim claim(Book(), {.backupSuffix = "~"});
        ReplaceFileContents(Book(), next);
        // Collected while the claim is alive. The entries are plain file names without their
        // folder.
        kept.insert(kept.end(), claim.BackupsKept().begin(), claim.BackupsKept().end());
    }

    EXPECT_EQ(ReadBytes(Book()), "fourth");
    EXPECT_EQ(ReadBytes(folder / "Book.xlsx~"), "first");
    EXPECT_EQ(ReadBytes(folder / "Book.xlsx.~1~"), "second");
    EXPECT_EQ(ReadBytes(folder / "Book.xlsx.~2~"), "third");
    const struct stat backup = StatusOf(folder / "Book.xlsx~");
    EXPECT_EQ(backup.st_mode, original.st_mode);
    EXPECT_EQ(backup.st_uid, original.st_uid);
    EXPECT_EQ(backup.st_mtim.tv_sec, 1200000000);
    // The backup shares its inode with no other name, so a later write into the workbook cannot
    // reach it.
    EXPECT_EQ(backup.st_nlink, 1u);
    EXPECT_THAT(kept, ElementsAre("Book.xlsx~", "Book.xlsx.~1~", "Book.xlsx.~2~"));
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx", "Book.xlsx.~1~", "Book.xlsx.~2~", "Book.xlsx~"));
}

TEST_F(ReplaceFileTest, ABackupOfAHardLinkedWorkbookIsACopyAndASuffixIsHonoured)
{
    WriteBytes(Book(), "old");
    std::filesystem::create_hard_link(Book(), folder / "Other.xlsx");
    {
        const WorkbookClaim claim(Book(), {.backupSuffix = ".bak"});
        ReplaceFileContents(Book(), "new");
        EXPECT_THAT(claim.BackupsKept(), ElementsAre("Book.xlsx.bak"));
        // The workbook had two names. Its own now leads to the new content, so one other name
        // still shows the old.
        EXPECT_EQ(claim.OtherNamesKept(), 1u);
    }
    EXPECT_EQ(ReadBytes(folder / "Book.xlsx.bak"), "old");
    // A hard link as backup would share the inode with Other.xlsx and show a count of 2; 1 proves
    // a separate copy.
    EXPECT_EQ(StatusOf(folder / "Book.xlsx.bak").st_nlink, 1u);
    EXPECT_EQ(ReadBytes(folder / "Other.xlsx"), "old");
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx", "Book.xlsx.bak", "Other.xlsx"));
}

TEST_F(ReplaceFileTest, AFailedReplacementLeavesNoBackup)
{
    WriteBytes(Book(), "old");
    // Fails at the last step before the rename, when the backup already exists, so the cleanup has
    // to remove that as well as the temporary file.
    SetReplaceStepHook([](ReplaceStep step) {
        if (step == ReplaceStep::BackedUp)
            throw PlatformError("injected");
    });
    const WorkbookClaim claim(Book(), {.backupSuffix = "~"});
    EXPECT_THROW(ReplaceFileContents(Book(), "new"), PlatformError);
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx"));
}

// Open in another program, or not the user's to write: refused unless forced.
TEST_F(ReplaceFileTest, AWorkbookOpenElsewhereOrReadOnlyIsRefused)
{
    struct Case {
        const char* label;
        std::function<void(const std::filesystem::path&)> prepare;
        const char* reason; // nullptr: may be cleaned
    };
    // The first byte is the length of the name that follows: 4, for "Lan" and a newline. The
    // message is expected to say "Lan?", so a control character in a name is replaced and cannot
    // break the line.
    std::string excelOwner(162, ' ');
    excelOwner[0] = 4;
    excelOwner.replace(1, 4, "Lan\n");
    const Case cases[] = {
        {"plain", [](const auto&) {}, nullptr},
        {"LibreOffice", [](const auto& f) { WriteBytes(f / ".~lock.Book.xlsx#", ",Jane Doe,host,24.12.2026 10:00,file:///x;"); },
         "open in LibreOffice, by Jane Doe (.~lock.Book.xlsx#)"},
        {"Excel", [&](const auto& f) { WriteBytes(f / "~$Book.xlsx", excelOwner); }, "open in Excel, by Lan?"},
        {"another workbook's lock", [](const auto& f) { WriteBytes(f / ".~lock.Other.xlsx#", "x"); }, nullptr},
        {"read-only", [](const auto& f) { ::chmod((f / "Book.xlsx").c_str(), 0444); }, "read-only"},
    };
    // Each case is asked twice, through ReasonNotToClean and through the claim's constructor, and
    // both must give the same reason. The read-only case makes no exception for root, who could
    // write the file all the same.
    for (const Case& c : cases) {
        testing::ScratchFolder scratch;
        WriteBytes(scratch / "Book.xlsx", "old");
        c.prepare(scratch.Path());
        const std::optional<std::string> reason = ReasonNotToClean(scratch / "Book.xlsx");
        if (c.reason == nullptr) {
            EXPECT_EQ(reason, std::nullopt) << c.label;
            continue;
        }
        // An ASSERT, because the reason is dereferenced right below.
        ASSERT_TRUE(reason) << c.label;
        EXPECT_THAT(*reason, HasSubstr(c.reason)) << c.label;
        try {
            const WorkbookClaim claim(scratch / "Book.xlsx");
            ADD_FAILURE() << c.label;
        } catch (const WorkbookRefusedError& error) {
            EXPECT_EQ(error.Reason(), *reason) << c.label;
            EXPECT_THAT(error.what(), HasSubstr((scratch / "Book.xlsx").string())) << c.label;
        }
        // The same workbook in the same state can be claimed once force is set, whatever the
        // reason was.
        EXPECT_NO_THROW(WorkbookClaim(scratch / "Book.xlsx", {.force = true})) << c.label;
    }
}

// A batch syncs each folder once, at its end, through the folder it wrote
// in (even renamed meanwhile); a sync that fails there is one line naming it.
TEST_F(ReplaceFileTest, ADeferredFolderSyncSyncsEachFolderOnceAtTheEnd)
{
    for (const bool failing : {false, true}) {
        testing::ScratchFolder scratch;
        std::filesystem::create_directory(scratch / "a");
        for (const char* name : {"a/One.xlsx", "a/Two.xlsx"})
            WriteBytes(scratch / name, "old");
        int folderSyncs = 0;
        // Counts the folder syncs and fails them in the second round; other file calls go ahead.
        SetFileCallFaultHook([&](FileCall call) {
            if (call != FileCall::FolderSync)
                return 0;
            ++folderSyncs;
            return failing ? EIO : 0;
        });
        std::vector<ErrorFacts> failures;
        {
            // Takes effect by existing: the two replacements below are not handed the batch, yet
            // leave their folder sync to it.
            DeferredFolderSync batch;
            ReplaceFileContents(scratch / "a" / "One.xlsx", "new");
            ReplaceFileContents(scratch / "a" / "Two.xlsx", "new");
            EXPECT_EQ(folderSyncs, 0);
            // From here on the path "a" leads nowhere, so a sync that looked the folder up again
            // by its old name would fail even in the round without a fault.
            std::filesystem::rename(scratch / "a", scratch / "b");
            failures = batch.Finish();
        }
        SetFileCallFaultHook(nullptr);
        EXPECT_EQ(folderSyncs, 1) << failing;
        // Holds in the failing round as well: a folder sync that fails at the end is reported but
        // does not undo a replacement.
        EXPECT_EQ(ReadBytes(scratch / "b" / "Two.xlsx"), "new");
        // Two workbooks share the folder but give one failure. It names the first one replaced
        // there, under the folder's name at that time.
        if (failing)
            EXPECT_THAT(failures, ElementsAre(::testing::AllOf(::testing::Field(&ErrorFacts::kind, ErrorKind::FolderNotSynced),
                                                    ::testing::Field(&ErrorFacts::path, HasSubstr("a/One.xlsx")))));
        else
            EXPECT_THAT(failures, ::testing::IsEmpty());
    }
}

TEST_F(ReplaceFileTest, CreateFileContentsNeverReplaces)
{
    CreateFileContents(folder / "New.txt", "one");
    // The second call must fail because the name is taken, leaving "one" as it was and no
    // temporary file beside it.
    EXPECT_THROW(CreateFileContents(folder / "New.txt", "two"), FileError);
    EXPECT_EQ(ReadBytes(folder / "New.txt"), "one");
    EXPECT_THAT(folder.Names(), ElementsAre("New.txt"));
}

// A real full disk: a small tmpfs, where root may mount one.
TEST_F(ReplaceFileTest, AFullDiskIsAnErrorNamingTheFileAndLeavesNothing)
{
    const auto mountPoint = folder / "small";
    std::filesystem::create_directory(mountPoint);
    // The mount is tried only as root.
    if (::geteuid() != 0 || ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    const auto book = mountPoint / "Book.xlsx";
    // 40 KiB of the 64 KiB are used, which leaves 24 at most. The new content needs another 40
    // while the original still exists, so the space runs out during the writing.
    WriteBytes(book, std::string(40 * 1024, 'o'));
    try {
        ReplaceFileContents(book, std::string(40 * 1024, 'n'));
        ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
        EXPECT_THAT(error.what(), HasSubstr(book.string()));
        EXPECT_THAT(error.what(), HasSubstr("No space left"));
    }
    // These checks do not end the test when they fail, so the unmount below still runs; the
    // scratch folder could not be removed with the mount in place.
    EXPECT_EQ(ReadBytes(book), std::string(40 * 1024, 'o'));
    EXPECT_THAT(testing::NamesIn(mountPoint), ElementsAre("Book.xlsx"));
    ::umount(mountPoint.c_str());
}

} // namespace
} // namespace quendrel::fs
