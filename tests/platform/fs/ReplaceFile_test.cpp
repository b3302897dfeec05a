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

#include "platform/fs/FileError.h"
#include "platform/fs/Interruption.h"
#include "platform/fs/ReplaceFile.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"

namespace quendrel::fs {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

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

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class ReplaceFileTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetReplaceStepHook(nullptr);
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
    const bool acl = Shell("setfacl -m u:nobody:rw " + Book().string()) == 0;
    const bool root = ::geteuid() == 0;
    if (root)
        ASSERT_EQ(::chown(Book().c_str(), 65534, 65534), 0);
    const struct stat before = StatusOf(Book());
    const std::string aclBefore = Attribute(Book(), "system.posix_acl_access");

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
    if (acl)
        EXPECT_EQ(Attribute(Book(), "system.posix_acl_access"), aclBefore);
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx"));
}

TEST_F(ReplaceFileTest, ALinkIsFollowedAndStays)
{
    std::filesystem::create_directory(folder / "real");
    WriteBytes(folder / "real" / "Book.xlsx", "old");
    std::filesystem::create_symlink("real/Book.xlsx", Book());

    ReplaceFileContents(Book(), "new");

    EXPECT_TRUE(std::filesystem::is_symlink(Book()));
    EXPECT_EQ(ReadBytes(folder / "real" / "Book.xlsx"), "new");
    EXPECT_THAT(testing::NamesIn(folder / "real"), ElementsAre("Book.xlsx"));
}

TEST_F(ReplaceFileTest, EveryHardLinkSeesTheNewContent)
{
    WriteBytes(Book(), "old content");
    std::filesystem::create_hard_link(Book(), folder / "Other.xlsx");
    const ino_t inode = StatusOf(Book()).st_ino;

    ReplaceFileContents(Book(), "new");

    EXPECT_EQ(ReadBytes(folder / "Other.xlsx"), "new");
    EXPECT_EQ(StatusOf(Book()).st_ino, inode);
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx", "Other.xlsx"));
}

TEST_F(ReplaceFileTest, RefusesWhatIsNotARegularFileClearly)
{
    ASSERT_EQ(::mkfifo((folder / "Fifo.xlsx").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "Folder.xlsx");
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
    EXPECT_THAT(folder.Names(), ElementsAre("Device.xlsx", "Fifo.xlsx", "Folder.xlsx"));
}

TEST_F(ReplaceFileTest, AnImmutableFileOrReadOnlyFolderIsAnErrorAndUntouched)
{
    WriteBytes(Book(), "old");
    if (::geteuid() != 0 || Shell("chattr +i " + Book().string()) != 0)
        GTEST_SKIP() << "needs root and a file system with the immutable flag";
    EXPECT_THROW(ReplaceFileContents(Book(), "new"), FileError);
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
    const ReplaceStep steps[] = {ReplaceStep::Opened, ReplaceStep::Written, ReplaceStep::MetadataCopied,
                                 ReplaceStep::Synced, ReplaceStep::Linked};
    for (bool linked : {false, true}) {
        for (ReplaceStep stopAt : steps) {
            for (bool bySignal : {false, true}) {
                testing::ScratchFolder scratch;
                const auto book = scratch / "Book.xlsx";
                WriteBytes(book, "old");
                if (linked)
                    std::filesystem::create_hard_link(book, scratch / "Other.xlsx");
                SetReplaceStepHook([&](ReplaceStep step) {
                    if (step != stopAt)
                        return;
                    if (bySignal)
                        ::raise(SIGTERM);
                    else
                        throw PlatformError("injected");
                });
                const InterruptGuard guard;
                const std::string label = std::to_string(static_cast<int>(stopAt)) + (bySignal ? " signal" : "") +
                                          (linked ? " linked" : "");
                try {
                    ReplaceFileContents(book, "new");
                    ADD_FAILURE() << label;
                } catch (const InterruptedError& error) {
                    EXPECT_TRUE(bySignal) << label;
                    EXPECT_EQ(error.ExitStatus(), 143);
                } catch (const PlatformError&) {
                    EXPECT_FALSE(bySignal) << label;
                }
                ClearInterruption();
                EXPECT_EQ(ReadBytes(book), "old") << label;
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
    const InterruptGuard guard;
    ReplaceFileContents(Book(), "new");
    EXPECT_EQ(PendingInterruption(), SIGINT);
    EXPECT_EQ(ReadBytes(Book()), "new");
}

TEST_F(ReplaceFileTest, TheNextRunRemovesLeftoversAndFinishesAnInterruptedCopy)
{
    WriteBytes(Book(), "half-written");
    std::filesystem::create_hard_link(Book(), folder / "Other.xlsx");
    WriteBytes(folder / ".quendrel-pending.Book.xlsx.abcdefgh", "cleaned");
    WriteBytes(folder / ".quendrel-tmp.abcdefgh", "junk");
    WriteBytes(folder / ".quendrel-tmp.live", "in use");
    const int live = ::open((folder / ".quendrel-tmp.live").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0) << "lock";

    const std::vector<std::string> notes = RecoverInterruptedRuns(folder.Path());
    ::close(live);

    EXPECT_EQ(notes.size(), 3u);
    EXPECT_EQ(ReadBytes(folder / "Other.xlsx"), "cleaned");
    EXPECT_THAT(folder.Names(), ElementsAre(".quendrel-tmp.live", "Book.xlsx", "Other.xlsx"));
}

// Once the copy into a hard-linked file has begun, the file holds neither
// content: a failure then must keep the complete new one for the next run.
TEST_F(ReplaceFileTest, AFailedCopyIntoAHardLinkedFileKeepsTheNewContentForTheNextRun)
{
    WriteBytes(Book(), "old");
    std::filesystem::create_hard_link(Book(), folder / "Other.xlsx");
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Past the old size every write into the file fails (EFBIG).
    SetReplaceStepHook([&](ReplaceStep step) {
        if (step == ReplaceStep::Linked) {
            struct rlimit small = previous;
            small.rlim_cur = 3;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        }
    });
    try {
        ReplaceFileContents(Book(), "new and longer");
        ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
        EXPECT_THAT(error.what(), HasSubstr(Book().string()));
        EXPECT_THAT(error.what(), HasSubstr(".quendrel-pending.Book.xlsx."));
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
    std::signal(SIGXFSZ, previousSignal);
    SetReplaceStepHook(nullptr);

    RecoverInterruptedRuns(folder.Path());
    EXPECT_EQ(ReadBytes(folder / "Other.xlsx"), "new and longer");
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx", "Other.xlsx"));
}

TEST_F(ReplaceFileTest, CreateFileContentsNeverReplaces)
{
    CreateFileContents(folder / "New.txt", "one");
    EXPECT_THROW(CreateFileContents(folder / "New.txt", "two"), FileError);
    EXPECT_EQ(ReadBytes(folder / "New.txt"), "one");
    EXPECT_THAT(folder.Names(), ElementsAre("New.txt"));
}

// A real full disk: a small tmpfs, where root may mount one.
TEST_F(ReplaceFileTest, AFullDiskIsAnErrorNamingTheFileAndLeavesNothing)
{
    const auto mountPoint = folder / "small";
    std::filesystem::create_directory(mountPoint);
    if (::geteuid() != 0 || ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    const auto book = mountPoint / "Book.xlsx";
    WriteBytes(book, std::string(40 * 1024, 'o'));
    try {
        ReplaceFileContents(book, std::string(40 * 1024, 'n'));
        ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
        EXPECT_THAT(error.what(), HasSubstr(book.string()));
        EXPECT_THAT(error.what(), HasSubstr("No space left"));
    }
    EXPECT_EQ(ReadBytes(book), std::string(40 * 1024, 'o'));
    EXPECT_THAT(testing::NamesIn(mountPoint), ElementsAre("Book.xlsx"));
    ::umount(mountPoint.c_str());
}

} // namespace
} // namespace quendrel::fs
