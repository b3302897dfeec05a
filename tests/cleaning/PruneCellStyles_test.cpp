#include "cleaning/PruneCellStyles.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ole/AutomationObject.h"
#include "platform/scripting/FileSystemObject.h"
#include "formats/StyleSheetCases.h"
#include "support/FileBytes.h"
#include "support/RecordingShell.h"
#include "support/ScratchFolder.h"

namespace quendrel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::kHead;
using testing::kPruneCases;
using testing::kTail;

TEST(RemovedStylesMessageTest, ReadsAsTheUserSeesIt)
{
    EXPECT_EQ(RemovedStylesMessage(2), u"\u0110\u00E3 X\u00F3a Xong:  2 styles R\u00E1c");
    EXPECT_EQ(RemovedStylesMessage(60000), u"\u0110\u00E3 X\u00F3a Xong:  60000 styles R\u00E1c");
}

// --- The file -----------------------------------------------------------------

// A scratch folder with the real file-system object and a recording pop-up.
class PruneCellStylesFileTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

    std::string Write(const std::string& name, const std::string& bytes) const
    {
        testing::WriteBytes(PathOf(name), bytes);
        return PathOf(name);
    }

    // Dates the file back, so that a rewrite would show in its time stamp.
    static struct stat Aged(const std::string& path)
    {
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        struct stat status {};
        ::stat(path.c_str(), &status);
        return status;
    }

    static void ExpectUntouched(const std::string& path, const struct stat& before)
    {
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }

    testing::RecordingShell popUps;

private:
    testing::ScratchFolder folder_;
    ole::ScopedObjectFactory fileSystem_{scripting::kFileSystemObjectProgId,
                                         [] { return std::make_unique<scripting::FileSystemObject>(); }};
};

TEST_F(PruneCellStylesFileTest, RewritesTheFileAndTellsTheCount)
{
    const std::string path = Write("styles.xml", kHead + kPruneCases[0].input + kTail);
    EXPECT_TRUE(PruneCellStyles(path));
    EXPECT_EQ(testing::ReadBytes(path), kHead + kPruneCases[0].expected + kTail);
    EXPECT_THAT(popUps.texts(), ::testing::ElementsAre(u"\u0110\u00E3 X\u00F3a Xong:  2 styles R\u00E1c"));
}

TEST_F(PruneCellStylesFileTest, NothingToRemoveLeavesTheFileUntouched)
{
    for (const std::string& sheet : {kHead + kPruneCases[2].input + kTail, kHead + kTail,
                                     kHead + kPruneCases[6].input + kTail}) {
        const std::string path = Write("styles.xml", sheet);
        const struct stat before = Aged(path);
        EXPECT_FALSE(PruneCellStyles(path));
        ExpectUntouched(path, before);
        EXPECT_EQ(testing::ReadBytes(path), sheet);
    }
    EXPECT_THAT(popUps.texts(), ::testing::IsEmpty());
}

TEST_F(PruneCellStylesFileTest, OnlyAFileNamedExactlyStylesXmlIsTaken)
{
    const std::string sheet = kHead + kPruneCases[0].input + kTail;
    for (const char* name : {"Styles.xml", "styles.XML", "styles.xml.bak", "styles.bin", "my-styles.xml"}) {
        SCOPED_TRACE(name);
        const std::string path = Write(name, sheet);
        const struct stat before = Aged(path);
        EXPECT_FALSE(PruneCellStyles(path));
        ExpectUntouched(path, before);
    }
    EXPECT_FALSE(PruneCellStyles(PathOf("missing/styles.xml")));
    EXPECT_FALSE(PruneCellStyles(PathOf("styles.xml")));
    fs::create_directory(PathOf("styles.xml"));
    EXPECT_FALSE(PruneCellStyles(PathOf("styles.xml")));
    EXPECT_THAT(popUps.texts(), ::testing::IsEmpty());
}

TEST_F(PruneCellStylesFileTest, ALargerStyleSheetIsRefusedUnread)
{
    const std::string path = PathOf("styles.xml");
    // Sparse: the size is there, the blocks are not.
    ASSERT_EQ(::truncate(Write("styles.xml", kHead + kPruneCases[0].input).c_str(), kMaxStyleSheetBytes + 1), 0);
    const struct stat before = Aged(path);
    try {
        PruneCellStyles(path);
        ADD_FAILURE() << "no error";
    } catch (const StyleSheetTooLargeError& error) {
        EXPECT_THAT(error.what(), ::testing::AllOf(::testing::HasSubstr(path), ::testing::HasSubstr("256 MiB")));
    }
    ExpectUntouched(path, before);
    EXPECT_EQ(fs::file_size(path), kMaxStyleSheetBytes + 1);
    EXPECT_THAT(popUps.texts(), ::testing::IsEmpty());
}

TEST_F(PruneCellStylesFileTest, ALinkNamedStylesXmlIsNotWrittenThrough)
{
    const std::string sheet = kHead + kPruneCases[0].input + kTail;
    const std::string target = Write("elsewhere.xml", sheet);
    fs::create_symlink(target, PathOf("styles.xml"));
    EXPECT_THROW(PruneCellStyles(PathOf("styles.xml")), scripting::FileSystemError);
    EXPECT_EQ(testing::ReadBytes(target), sheet);
    EXPECT_THAT(popUps.texts(), ::testing::IsEmpty());
}

} // namespace
} // namespace quendrel
