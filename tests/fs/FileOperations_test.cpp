// The service's private files: anonymous until named, named without
// replacing anything, and a folder emptied without following a link out of it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fs/FileOperations.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"

namespace quendrel::fs {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(PrivateFileTest, IsNamelessUntilNamedAndNeverTakesAnotherFilesName)
{
    testing::ScratchFolder folder;
    WriteBytes(folder / "taken.xlsx", "someone else's");
    {
        PrivateFile file(folder.Path().string(), "upload-");
        WriteAll(file.Fd(), "upload", "the upload");
        // Where the file system has anonymous files, nothing shows; else only
        // the file's own hidden-by-prefix name.
        for (const std::string& name : folder.Names())
            EXPECT_TRUE(name == "taken.xlsx" || name.starts_with("upload-")) << name;

        EXPECT_THROW(file.LinkAs((folder / "taken.xlsx").string()), FileError);
        EXPECT_EQ(ReadBytes(folder / "taken.xlsx"), "someone else's");
        file.LinkAs((folder / "workbook.xlsx").string());
        EXPECT_EQ(ReadBytes(folder / "workbook.xlsx"), "upload");
    }
    EXPECT_THAT(folder.Names(), ElementsAre("taken.xlsx", "workbook.xlsx"));
}

TEST(EmptyFolderTest, RemovesWhatIsInsideButNothingALinkLeadsTo)
{
    testing::ScratchFolder outside;
    WriteBytes(outside / "keep.txt", "kept");
    testing::ScratchFolder folder;
    WriteBytes(folder / "a.xlsx", "a");
    std::filesystem::create_directories(folder / "job-0" / "deeper");
    WriteBytes(folder / "job-0" / "deeper" / "b.xlsx", "b");
    ASSERT_EQ(::symlink(outside.Path().c_str(), (folder / "link").c_str()), 0);

    EmptyFolder(folder.Path().string());

    EXPECT_THAT(folder.Names(), IsEmpty());
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path()));
    EXPECT_EQ(ReadBytes(outside / "keep.txt"), "kept");
    EXPECT_THROW(EmptyFolder((folder / "missing").string()), FileError);
}

} // namespace
} // namespace quendrel::fs
