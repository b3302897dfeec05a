#include "platform/scripting/FileSystemObject.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"
#include "support/ScratchFolder.h"

namespace quendrel::scripting {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using namespace std::string_literals;

using quendrel::testing::ReadBytes;
using quendrel::testing::ScratchFolder;
using quendrel::testing::WriteBytes;

// Runs `operation`, expects a FileSystemError for `path` with `errorNumber`
// whose message names the path and the reason.
template <class Operation>
void ExpectFailure(Operation operation, const std::string& path, int errorNumber, const std::string& reason)
{
    try {
        operation();
        ADD_FAILURE() << "no error for " << path;
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.Path(), path);
        EXPECT_EQ(error.ErrorNumber(), errorNumber);
        EXPECT_THAT(error.what(), AllOf(HasSubstr("\"" + path + "\""), HasSubstr(reason)));
    }
}

class FileSystemObjectTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    FileSystemObject fileSystem;
};

// --- Path text --------------------------------------------------------------

struct PathCase {
    std::string path;
    std::string parent;
    std::string extension;
    std::string absolute;
};

TEST(FileSystemObjectPathTest, ParentExtensionAndAbsoluteName)
{
    const PathCase cases[] = {
        {"/data/Book.xlsx", "/data", "xlsx", "/data/Book.xlsx"},
        {"/data/Book.xlsx.zip", "/data", "zip", "/data/Book.xlsx.zip"},
        {"/data/sub.dir/Makefile", "/data/sub.dir", "", "/data/sub.dir/Makefile"},
        {"/Book.XLSB", "/", "XLSB", "/Book.XLSB"},
        {"/data//x/", "/data", "", "/data/x"},
        {"/data/./a/../Book.", "/data/./a/..", "", "/data/Book."},
        {"/../..", "/..", "", "/"},
        {"/", "", "", "/"},
    };
    FileSystemObject fileSystem;
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fileSystem.GetParentFolderName(c.path), c.parent);
        EXPECT_EQ(fileSystem.GetExtensionName(c.path), c.extension);
        EXPECT_EQ(fileSystem.GetAbsolutePathName(c.path), c.absolute);
    }
    EXPECT_EQ(fileSystem.GetParentFolderName("Book.xlsx"), "");
    EXPECT_EQ(fileSystem.GetAbsolutePathName("a/./b/../Book.xlsx"), (fs::current_path() / "a/Book.xlsx").string());
    EXPECT_EQ(fileSystem.GetAbsolutePathName(""), fs::current_path().string());
}

// --- Existence and GetFile --------------------------------------------------

TEST_F(FileSystemObjectTest, ExistenceTellsFilesFromFoldersAndFollowsLinksForTesting)
{
    WriteBytes(folder / "file", "abc");
    fs::create_directory(folder / "sub");
    fs::create_symlink(folder / "file", folder / "link-to-file");
    fs::create_symlink(folder / "sub", folder / "link-to-sub");
    fs::create_symlink(folder / "gone", folder / "dangling");
    ::mkfifo((folder / "fifo").c_str(), 0600);

    struct Case {
        std::string name;
        bool file;
        bool folder;
    };
    for (const Case& c : {Case{"file", true, false}, Case{"sub", false, true}, Case{"link-to-file", true, false},
                          Case{"link-to-sub", false, true}, Case{"dangling", false, false},
                          Case{"missing", false, false}, Case{"fifo", false, false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileSystem.FileExists(folder / c.name), c.file);
        EXPECT_EQ(fileSystem.FolderExists(folder / c.name), c.folder);
    }
    EXPECT_FALSE(fileSystem.FileExists(""));
}

TEST_F(FileSystemObjectTest, GetFileGivesTheStoredNameAndSize)
{
    WriteBytes(folder / "Styles.Xml", "12345");
    File file = fileSystem.GetFile(folder / "Styles.Xml");
    EXPECT_EQ(file.Name(), "Styles.Xml");
    EXPECT_EQ(file.Size(), 5u);

    ExpectFailure([&] { fileSystem.GetFile(folder / "styles.xml"); }, folder / "styles.xml", ENOENT,
                  "No such file or directory");
    fs::create_directory(folder / "sub");
    ExpectFailure([&] { fileSystem.GetFile(folder / "sub"); }, folder / "sub", EISDIR, "not a file");
}

// --- Text streams -----------------------------------------------------------

TEST_F(FileSystemObjectTest, WrittenBytesReadBackUnchanged)
{
    const std::string bytes = "\xEF\xBB\xBF<a>\r\n\xC4\x90\xC3\xA3\xFF\0tail"s; // BOM, UTF-8, a stray byte, NUL
    auto out = fileSystem.CreateTextFile(folder / "t.xml", false);
    out->Write(bytes.substr(0, 5));
    out->Write(bytes.substr(5));
    out->Close();
    EXPECT_EQ(ReadBytes(folder / "t.xml"), bytes);

    auto in = fileSystem.OpenTextFile(folder / "t.xml");
    EXPECT_EQ(in->SizeInBytes(), bytes.size());
    EXPECT_EQ(in->ReadAll(), bytes);
    in->Close();
}

// Replacing is one atomic step at the close: until then the name holds the
// old content; the old file is never written into, so its other hard links
// keep it; the file's own permissions stay.
TEST_F(FileSystemObjectTest, CreateTextFileReplacesOnlyWhenAskedAndWholeAtTheClose)
{
    WriteBytes(folder / "t.xml", "a long old content");
    ::chmod((folder / "t.xml").c_str(), 0640);
    fs::create_hard_link(folder / "t.xml", folder / "other-name.xml");
    ExpectFailure([&] { fileSystem.CreateTextFile(folder / "t.xml", false); }, folder / "t.xml", EEXIST,
                  "already exists");
    EXPECT_EQ(ReadBytes(folder / "t.xml"), "a long old content");

    auto out = fileSystem.CreateTextFile(folder / "t.xml", true);
    out->Write("new");
    EXPECT_EQ(ReadBytes(folder / "t.xml"), "a long old content");
    out.reset(); // releasing the stream closes the file
    EXPECT_EQ(ReadBytes(folder / "t.xml"), "new");
    EXPECT_EQ(ReadBytes(folder / "other-name.xml"), "a long old content");
    EXPECT_EQ(fs::status(folder / "t.xml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"other-name.xml", "t.xml"}));

    // A file this user may not write is not replaced either (root may write any).
    if (::geteuid() != 0) {
        ::chmod((folder / "t.xml").c_str(), 0444);
        ExpectFailure([&] { fileSystem.CreateTextFile(folder / "t.xml", true); }, folder / "t.xml", EACCES,
                      "Permission denied");
        EXPECT_EQ(ReadBytes(folder / "t.xml"), "new");
    }
}

TEST_F(FileSystemObjectTest, CreateTextFileNeverWritesThroughALink)
{
    WriteBytes(folder / "target", "keep me");
    fs::create_symlink(folder / "target", folder / "link");
    fs::create_symlink(folder / "absent", folder / "dangling");
    for (bool overwrite : {true, false}) {
        SCOPED_TRACE(overwrite);
        ExpectFailure([&] { fileSystem.CreateTextFile(folder / "link", overwrite); }, folder / "link", ELOOP,
                      "symbolic link");
        ExpectFailure([&] { fileSystem.CreateTextFile(folder / "dangling", overwrite); }, folder / "dangling",
                      ELOOP, "symbolic link");
    }
    EXPECT_EQ(ReadBytes(folder / "target"), "keep me");
    EXPECT_FALSE(fs::exists(folder / "absent"));

    // A link put at the name while the stream was open is refused at the close.
    for (bool overwrite : {true, false}) {
        SCOPED_TRACE(overwrite);
        auto out = fileSystem.CreateTextFile(folder / "later", overwrite);
        out->Write("written");
        fs::create_symlink(folder / "target", folder / "later");
        EXPECT_THROW(out->Close(), FileSystemError);
        EXPECT_TRUE(fs::is_symlink(folder / "later"));
        EXPECT_EQ(ReadBytes(folder / "target"), "keep me");
        fs::remove(folder / "later");
    }
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dangling", "link", "target"}));
}

TEST_F(FileSystemObjectTest, StreamsRefuseWhatIsNotARegularFile)
{
    ::mkfifo((folder / "fifo").c_str(), 0600);
    fs::create_directory(folder / "sub");
    // A FIFO without a reader must fail at once, not hang the run.
    ExpectFailure([&] { fileSystem.OpenTextFile(folder / "fifo"); }, folder / "fifo", EINVAL, "not a regular file");
    EXPECT_THROW(fileSystem.CreateTextFile(folder / "fifo", true), FileSystemError);
    ExpectFailure([&] { fileSystem.OpenTextFile(folder / "sub"); }, folder / "sub", EISDIR, "folder");
    ExpectFailure([&] { fileSystem.OpenTextFile(folder / "missing"); }, folder / "missing", ENOENT,
                  "No such file or directory");
}

TEST_F(FileSystemObjectTest, StreamsRefuseTheWrongDirectionAndUseAfterClose)
{
    WriteBytes(folder / "t", "x");
    auto in = fileSystem.OpenTextFile(folder / "t");
    ExpectFailure([&] { in->Write("y"); }, folder / "t", EBADF, "reading only");
    in->Close();
    ExpectFailure([&] { in->ReadAll(); }, folder / "t", EBADF, "closed");
    auto out = fileSystem.CreateTextFile(folder / "t", true);
    ExpectFailure([&] { out->ReadAll(); }, folder / "t", EBADF, "writing only");
}

// --- Moving, copying, deleting ----------------------------------------------

TEST_F(FileSystemObjectTest, MoveFileRenamesButNeverReplaces)
{
    WriteBytes(folder / "Book.xlsx", "book");
    fileSystem.MoveFile(folder / "Book.xlsx", folder / "Book.xlsx.zip");
    EXPECT_FALSE(fs::exists(folder / "Book.xlsx"));
    EXPECT_EQ(ReadBytes(folder / "Book.xlsx.zip"), "book");

    WriteBytes(folder / "other", "other");
    ExpectFailure([&] { fileSystem.MoveFile(folder / "Book.xlsx.zip", folder / "other"); }, folder / "other", EEXIST,
                  "already exists");
    EXPECT_EQ(ReadBytes(folder / "Book.xlsx.zip"), "book");
    EXPECT_EQ(ReadBytes(folder / "other"), "other");

    // A dangling link is an existing name too.
    fs::create_symlink(folder / "absent", folder / "dangling");
    ExpectFailure([&] { fileSystem.MoveFile(folder / "Book.xlsx.zip", folder / "dangling"); }, folder / "dangling",
                  EEXIST, "already exists");

    ExpectFailure([&] { fileSystem.MoveFile(folder / "missing", folder / "new"); }, folder / "missing", ENOENT,
                  "No such file or directory");
}

TEST_F(FileSystemObjectTest, MoveFileMovesALinkItself)
{
    WriteBytes(folder / "target", "t");
    fs::create_symlink(folder / "target", folder / "link");
    fileSystem.MoveFile(folder / "link", folder / "moved");
    EXPECT_TRUE(fs::is_symlink(folder / "moved"));
    EXPECT_EQ(ReadBytes(folder / "target"), "t");
}

TEST_F(FileSystemObjectTest, CopyFileCopiesBytesAndRefusesLinksAndItself)
{
    const std::string bytes = "\0\x01\xFFzip"s;
    WriteBytes(folder / "a", bytes);
    ::chmod((folder / "a").c_str(), 0640);
    fileSystem.CopyFile(folder / "a", folder / "b", false);
    EXPECT_EQ(ReadBytes(folder / "b"), bytes);
    EXPECT_EQ(fs::status(folder / "b").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    ExpectFailure([&] { fileSystem.CopyFile(folder / "a", folder / "b", false); }, folder / "b", EEXIST,
                  "already exists");
    WriteBytes(folder / "b", "a longer old content");
    fileSystem.CopyFile(folder / "a", folder / "b", true);
    EXPECT_EQ(ReadBytes(folder / "b"), bytes);

    ExpectFailure([&] { fileSystem.CopyFile(folder / "a", folder / "a", true); }, folder / "a", EINVAL, "itself");
    EXPECT_EQ(ReadBytes(folder / "a"), bytes);
    fs::create_symlink(folder / "b", folder / "link");
    ExpectFailure([&] { fileSystem.CopyFile(folder / "a", folder / "link", true); }, folder / "link", ELOOP,
                  "symbolic link");
}

// A copy or a text file whose writing fails midway (here: past the
// file-size limit) leaves the destination as it was, new or old, and nothing
// beside it; a stream dropped unclosed fails quietly.
TEST_F(FileSystemObjectTest, AFailedWriteLeavesTheDestinationAsItWas)
{
    const std::string big(256 * 1024, 'x');
    WriteBytes(folder / "big", big);
    WriteBytes(folder / "old", "old content");
    struct Writer {
        const char* label;
        std::function<void(FileSystemObject&, const std::string&)> write;
        bool throws;
    };
    const Writer writers[] = {
        {"copy", [&](FileSystemObject& fso, const std::string& to) { fso.CopyFile(folder / "big", to, true); }, true},
        {"stream", [&](FileSystemObject& fso, const std::string& to) {
             auto out = fso.CreateTextFile(to, true);
             out->Write(big);
             out->Close();
         }, true},
        {"stream dropped", [&](FileSystemObject& fso, const std::string& to) {
             fso.CreateTextFile(to, true)->Write(big);
         }, false},
    };
    for (const Writer& writer : writers)
        for (const char* destination : {"old", "new"}) {
            SCOPED_TRACE(std::string(writer.label) + " to " + destination);
            {
                testing::FileSizeLimit limit(64 * 1024);
                if (writer.throws)
                    EXPECT_THROW(writer.write(fileSystem, folder / destination), FileSystemError);
                else
                    EXPECT_NO_THROW(writer.write(fileSystem, folder / destination));
            }
            EXPECT_EQ(folder.Names(), (std::vector<std::string>{"big", "old"}));
            EXPECT_EQ(ReadBytes(folder / "old"), "old content");
        }
}

TEST_F(FileSystemObjectTest, DeleteFileRemovesReadOnlyFilesOnlyWithForce)
{
    WriteBytes(folder / "ro", "r");
    ::chmod((folder / "ro").c_str(), 0444);
    ExpectFailure([&] { fileSystem.DeleteFile(folder / "ro", false); }, folder / "ro", EACCES, "read-only");
    EXPECT_TRUE(fs::exists(folder / "ro"));
    fileSystem.DeleteFile(folder / "ro", true);
    EXPECT_FALSE(fs::exists(folder / "ro"));

    ExpectFailure([&] { fileSystem.DeleteFile(folder / "ro", true); }, folder / "ro", ENOENT,
                  "No such file or directory");
    fs::create_directory(folder / "sub");
    ExpectFailure([&] { fileSystem.DeleteFile(folder / "sub", true); }, folder / "sub", EISDIR, "folder");
    // The path is literal: no wildcard expansion.
    WriteBytes(folder / "a.xml", "a");
    EXPECT_THROW(fileSystem.DeleteFile(folder / "*.xml", true), FileSystemError);
    EXPECT_TRUE(fs::exists(folder / "a.xml"));
}

TEST_F(FileSystemObjectTest, DeleteFileRemovesALinkNotItsTarget)
{
    WriteBytes(folder / "target", "t");
    ::chmod((folder / "target").c_str(), 0444);
    fs::create_symlink(folder / "target", folder / "link");
    fileSystem.DeleteFile(folder / "link", false);
    EXPECT_FALSE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(ReadBytes(folder / "target"), "t");
}

// --- Folders ----------------------------------------------------------------

TEST_F(FileSystemObjectTest, CreateFolderFailsWhenTheNameIsTaken)
{
    fileSystem.CreateFolder(folder / "new");
    EXPECT_TRUE(fs::is_directory(folder / "new"));
    ExpectFailure([&] { fileSystem.CreateFolder(folder / "new"); }, folder / "new", EEXIST, "already exists");
    ExpectFailure([&] { fileSystem.CreateFolder(folder / "no/such"); }, folder / "no/such", ENOENT,
                  "No such file or directory");
}

TEST_F(FileSystemObjectTest, PrivateFoldersAreNewAndForTheOwnerOnly)
{
    const std::string first = fileSystem.CreatePrivateFolder(folder / "", ".quendrel-");
    const std::string second = fileSystem.CreatePrivateFolder(folder / "", ".quendrel-");
    EXPECT_NE(first, second);
    for (const std::string& made : {first, second}) {
        EXPECT_EQ(fs::path(made).parent_path(), fs::path(folder / "x").parent_path());
        EXPECT_THAT(fs::path(made).filename().string(), ::testing::StartsWith(".quendrel-"));
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    EXPECT_THROW(fileSystem.CreatePrivateFolder(folder / "", "a/b"), FileSystemError);
    EXPECT_THROW(fileSystem.CreatePrivateFolder(folder / "missing", "x"), FileSystemError);
}

TEST_F(FileSystemObjectTest, DeleteFolderRemovesATreeWithoutEnteringLinks)
{
    ScratchFolder outside;
    WriteBytes(outside / "precious", "p");
    fs::create_directories(folder / "tree/a/b");
    WriteBytes(folder / "tree/a/b/ro", "r");
    ::chmod((folder / "tree/a/b/ro").c_str(), 0444);
    fs::create_directory_symlink(outside / "", folder / "tree/a/link-to-outside");
    fs::create_symlink(outside / "precious", folder / "tree/link-to-file");

    fileSystem.DeleteFolder(folder / "tree");
    EXPECT_FALSE(fs::exists(folder / "tree"));
    EXPECT_EQ(ReadBytes(outside / "precious"), "p");

    fs::create_directory_symlink(outside / "", folder / "link");
    ExpectFailure([&] { fileSystem.DeleteFolder(folder / "link"); }, folder / "link", ELOOP, "symbolic link");
    EXPECT_TRUE(fs::exists(outside / "precious"));
    WriteBytes(folder / "file", "f");
    ExpectFailure([&] { fileSystem.DeleteFolder(folder / "file"); }, folder / "file", ENOTDIR, "not a folder");
    ExpectFailure([&] { fileSystem.DeleteFolder(folder / "missing"); }, folder / "missing", ENOENT,
                  "No such file or directory");
}

// --- Registration -----------------------------------------------------------

TEST(FileSystemObjectRegistrationTest, TheRealObjectIsMadeByItsProgramIdentifier)
{
    RegisterFileSystemObject();
    auto made = ole::CreateObject<FileSystemObject>("scripting.filesystemobject");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetExtensionName("/a/b.c"), "c");
    ole::ObjectRegistry::Instance().Unregister(kFileSystemObjectProgId);
}

} // namespace
} // namespace quendrel::scripting
