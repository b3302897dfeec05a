#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "cleaning/PackageFixture.h"
#include "fs/RunView.h"
#include "errors/Errors.h"
#include "platform/shell/ShellApplication.h"
#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"
#include "support/ScratchFolder.h"

namespace quendrel::shell {
namespace {

using namespace quendrel::testing::package;
using quendrel::testing::FileSizeLimit;
using quendrel::testing::ReadBytes;
using quendrel::testing::ScratchFolder;
using quendrel::testing::WriteBytes;
using ::testing::HasSubstr;

// The stored (compressed) bytes of every entry, to prove that entries which
// were not moved are copied without being inflated and deflated again.
Contents StoredBytes(const std::string& path)
{
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    Contents stored;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, i, 0, &stat);
        std::string data(stat.comp_size, '\0');
        zip_file_t* file = zip_fopen_index(archive, i, ZIP_FL_COMPRESSED);
        zip_fread(file, data.data(), data.size());
        zip_fclose(file);
        stored[stat.name] = std::to_string(stat.comp_method) + ":" + data;
    }
    zip_discard(archive);
    return stored;
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WritePackage(package, Workbook(StyleSheet(2)));
        ::chmod(package.c_str(), 0640);
        shell->UseView(view);
    }

    std::unique_ptr<Folder> View(const std::string& path) { return shell->Namespace(path); }

    std::optional<FolderItem> StyleEntry() { return View(package)->items()->Item("xl/styles.xml"); }

    void TakeOutStyleSheet() { View(folder.Path())->movehere(*StyleEntry()); }

    ScratchFolder folder;
    std::string package = folder / "Book.xlsx.zip";
    std::string extracted = folder / "styles.xml";
    std::unique_ptr<ShellApplication> shell = CreateZipShellApplication();
    std::shared_ptr<fs::RunView> view = std::make_shared<fs::RunView>();
};

TEST_F(ShellTest, TakesAnEntryOutAndPutsItBackInTheViewAndCommitsInOneRewrite)
{
    // Deflated at level 1: deflating it again would change its bytes.
    std::vector<Entry> entries = Workbook(StyleSheet(2));
    entries.push_back({"xl/worksheets/sheet2.xml", StyleSheet(3000), 1});
    WritePackage(package, entries);
    const std::string packageBefore = ReadBytes(package);
    const Contents storedBefore = StoredBytes(package);
    TakeOutStyleSheet();
    EXPECT_EQ(view->Read(extracted), StyleSheet(2));
    EXPECT_FALSE(std::filesystem::exists(extracted)) << "taken out into the view only";
    EXPECT_FALSE(StyleEntry()) << "the entry is gone from the package's view";

    view->Write(extracted, StyleSheet(3000));
    auto styleFolder = View(package + "/xl/");
    ASSERT_TRUE(styleFolder);
    styleFolder->movehere(*View(folder.Path())->items()->Item("styles.xml"));
    EXPECT_FALSE(view->IsFile(extracted));
    EXPECT_EQ(ReadBytes(package), packageBefore) << "nothing reaches the disk before the commit";

    shell->Commit();

    Contents expected = ContentsOf(Workbook(StyleSheet(3000)));
    expected["xl/worksheets/sheet2.xml"] = StyleSheet(3000);
    EXPECT_EQ(ReadPackage(package), expected);
    const Contents storedAfter = StoredBytes(package);
    for (const auto& [name, bytes] : storedBefore)
        if (name != "xl/styles.xml") {
            EXPECT_EQ(storedAfter.at(name), bytes) << name << " is copied as stored";
        }
    EXPECT_EQ(storedAfter.at("xl/styles.xml").substr(0, 2), std::to_string(ZIP_CM_DEFLATE) + ":");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"Book.xlsx.zip"}) << "no temporary file is left";
    struct stat info {};
    ::stat(package.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(ShellTest, AnEntryPutBackUnchangedLeavesThePackageUnwritten)
{
    const std::string before = ReadBytes(package);
    struct stat original {};
    ::stat(package.c_str(), &original);
    TakeOutStyleSheet();
    View(package + "/xl/")->movehere(*View(folder.Path())->items()->Item("styles.xml"));

    EXPECT_FALSE(view->IsFile(extracted));
    EXPECT_TRUE(StyleEntry()) << "the entry is back in the package's view";
    EXPECT_TRUE(view->Unchanged());
    shell->Commit();
    EXPECT_EQ(ReadBytes(package), before);
    struct stat after {};
    ::stat(package.c_str(), &after);
    EXPECT_EQ(after.st_ino, original.st_ino) << "the package was not rewritten";
}

// Names in a zip are case-sensitive: an entry that differs from the one
// put back only in case is another part of the package and stays as it is.
TEST_F(ShellTest, ReleasedWithoutACommitTheShellChangesNothing)
{
    const std::string before = ReadBytes(package);
    TakeOutStyleSheet();
    shell.reset();
    view.reset();
    EXPECT_EQ(ReadBytes(package), before);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"Book.xlsx.zip"});
}

// Packages as other writers store them: zip64 records, data descriptors, an
// archive comment and bytes before the first entry all survive a rewrite.
TEST_F(ShellTest, KeepsZip64DataDescriptorsAndTheCommentAsFound)
{
    if (std::system("/usr/bin/python3 -c 'import zipfile' 2>/dev/null") != 0)
        GTEST_SKIP() << "/usr/bin/python3 is needed to write the fixture";
    const std::string script = R"(
import sys, zipfile
class Pipe:
    # Not seekable: zipfile writes data descriptors.
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(sys.argv[1], 'wb') as raw:
    raw.write(b'prefix bytes')
    with zipfile.ZipFile(Pipe(raw), 'w', zipfile.ZIP_DEFLATED) as z:
        z.comment = b'kept comment'
        for name, text in [('[Content_Types].xml', '<Types/>'), ('xl/styles.xml', sys.argv[2]),
                           ('xl/workbook.xml', '<workbook/>')]:
            with z.open(name, 'w', force_zip64=True) as f:
                f.write(text.encode())
)";
    WriteBytes(folder / "make.py", script);
    const std::string command = "/usr/bin/python3 " + (folder / "make.py").string() + " " + package + " '" +
                                StyleSheet(2) + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    TakeOutStyleSheet();
    view->Write(extracted, PrunedStyleSheet(2));
    View(package + "/xl/")->movehere(*View(folder.Path())->items()->Item("styles.xml"));
    shell->Commit();

    const std::string bytes = ReadBytes(package);
    EXPECT_EQ(bytes.substr(0, 12), "prefix bytes");
    EXPECT_EQ(bytes.substr(bytes.size() - 12), "kept comment");
    const std::string check = "/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                              "assert z.testzip() is None; assert z.comment==b'kept comment'; "
                              "assert z.read('xl/workbook.xml')==b'<workbook/>'\" " + package;
    EXPECT_EQ(std::system(check.c_str()), 0) << "an independent reader reads it whole";
    EXPECT_EQ(ReadPackage(package)["xl/styles.xml"], PrunedStyleSheet(2));
}

TEST_F(ShellTest, NamespaceViewsFoldersPackagesAndFoldersInsidePackages)
{
    WriteBytes(folder / "notes.zip.txt", "text");
    std::filesystem::create_directory(folder / "sub");
    struct Case {
        std::string path;
        bool given;
    } cases[] = {
        {folder.Path(), true},        {folder.Path().string() + "/", true},      {folder / "sub", true},
        {package, true},              {package + "/xl/", true},         {package + "/xl/worksheets", true},
        {package + "/XL/", true},     {package + "/docProps/", false},  {folder / "missing", false},
        {folder / "missing.zip/xl", false}, {folder / "notes.zip.txt", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(View(c.path) != nullptr, c.given) << c.path;
    EXPECT_FALSE(View(package + "/xl/")->items()->Item("missing.xml"));
    EXPECT_TRUE(View(package + "/xl/")->items()->Item("styles.xml"));
    EXPECT_TRUE(View(package)->items()->Item("XL/Styles.xml")) << "names compare without regard to case";
}

TEST_F(ShellTest, PackagesThatCannotBeReadAreErrorsNamingPathAndReason)
{
    const std::string zipBytes = ReadBytes(package);
    struct Case {
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"plain text, not a zip", "not a zip package"},
        {"", "empty"},
        {zipBytes.substr(0, zipBytes.size() / 2), "truncated"},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'), "encrypted"},
    };
    for (const Case& c : cases) {
        WriteBytes(package, c.bytes);
        try {
            View(package);
            ADD_FAILURE() << c.reason;
        } catch (const PlatformError& error) {
            EXPECT_THAT(error.what(), HasSubstr(package));
            EXPECT_THAT(error.what(), HasSubstr(c.reason));
        }
        EXPECT_EQ(ReadBytes(package), c.bytes);
    }
}

TEST_F(ShellTest, TakingOutNeverReplacesAFileOrLinkOfThatName)
{
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "link" : "file");
        std::filesystem::remove(extracted);
        WriteBytes(folder / "mine.xml", "the user's own");
        if (link)
            std::filesystem::create_symlink(folder / "mine.xml", extracted);
        else
            WriteBytes(extracted, "the user's own");
        EXPECT_THROW(TakeOutStyleSheet(), PlatformError);
        EXPECT_EQ(ReadBytes(extracted), "the user's own");
        EXPECT_EQ(ReadBytes(folder / "mine.xml"), "the user's own");
        EXPECT_TRUE(StyleEntry()) << "the entry stays in the package";
    }
}

TEST_F(ShellTest, RefusesToInflateBeyondTheLimitStatedOrReal)
{
    WritePackageWithLargeEntry(package, "xl/styles.xml", kMaxInflatedEntrySize + (1 << 20));
    const Contents before = StoredBytes(package);
    for (uint32_t stated : {3u << 30, 1000u}) {
        SCOPED_TRACE(stated);
        SetStatedSize(package, "xl/styles.xml", stated);
        try {
            TakeOutStyleSheet();
            ADD_FAILURE() << "taken out";
        } catch (const PlatformError& error) {
            EXPECT_THAT(error.what(), HasSubstr("256 MiB"));
            EXPECT_THAT(error.what(), HasSubstr(package));
        }
        EXPECT_FALSE(std::filesystem::exists(extracted));
        EXPECT_TRUE(StyleEntry());
    }
    EXPECT_EQ(StoredBytes(package).size(), before.size());
}

TEST_F(ShellTest, RefusesAnEncryptedEntry)
{
    int code = 0;
    zip_t* archive = zip_open(package.c_str(), 0, &code);
    const zip_int64_t index = zip_name_locate(archive, "xl/styles.xml", 0);
    if (zip_file_set_encryption(archive, index, ZIP_EM_AES_256, "secret") != 0) {
        zip_discard(archive);
        GTEST_SKIP() << "this libzip cannot encrypt";
    }
    ASSERT_EQ(zip_close(archive), 0);
    try {
        TakeOutStyleSheet();
        ADD_FAILURE() << "taken out";
    } catch (const PlatformError& error) {
        EXPECT_THAT(error.what(), HasSubstr("xl/styles.xml"));
        EXPECT_THAT(error.what(), HasSubstr("encrypted"));
    }
    EXPECT_FALSE(std::filesystem::exists(extracted));
}

TEST_F(ShellTest, MovingAFileInAddsAnEntry)
{
    WriteBytes(folder / "notes.txt", "new");
    View(package)->movehere(*View(folder.Path())->items()->Item("notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt")) << "until the commit";
    shell->Commit();
    EXPECT_EQ(ReadPackage(package).at("notes.txt"), "new");
    EXPECT_EQ(ReadPackage(package).size(), Workbook("").size() + 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "notes.txt"));
}

TEST_F(ShellTest, AFailedCommitLeavesThePackageAsItWasAndTellsWhy)
{
    // A large incompressible entry, so the rewrite runs past the limit.
    std::vector<Entry> entries = Workbook(StyleSheet(2));
    std::string noise(1 << 20, '\0');
    uint32_t seed = 1;
    for (char& byte : noise)
        byte = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    entries.push_back({"xl/media/image1.bin", noise});
    WritePackage(package, entries);
    const std::string packageBytes = ReadBytes(package);

    TakeOutStyleSheet();
    view->Write(extracted, PrunedStyleSheet(2));
    View(package + "/xl")->movehere(*View(folder.Path())->items()->Item("styles.xml"));
    try {
        FileSizeLimit limit(packageBytes.size() / 2);
        shell->Commit();
        ADD_FAILURE() << "committed";
    } catch (const PlatformError& error) {
        EXPECT_THAT(error.what(), HasSubstr(package));
        EXPECT_THAT(error.what(), HasSubstr("File too large"));
    }
    EXPECT_EQ(ReadBytes(package), packageBytes);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"Book.xlsx.zip"}));
}

TEST_F(ShellTest, ADamagedEntryIsNotTakenOut)
{
    SetStatedSize(package, "xl/styles.xml", 10);
    EXPECT_THROW(TakeOutStyleSheet(), PlatformError);
    EXPECT_FALSE(view->IsFile(extracted));
    EXPECT_TRUE(StyleEntry());
}

TEST_F(ShellTest, MovesBetweenDiskFoldersNeverReplace)
{
    std::filesystem::create_directory(folder / "sub");
    WriteBytes(folder / "a.txt", "a");
    View(folder / "sub")->movehere(*View(folder.Path())->items()->Item("a.txt"));
    shell->Commit();
    EXPECT_EQ(ReadBytes(folder / "sub/a.txt"), "a");
    WriteBytes(folder / "a.txt", "second");
    EXPECT_THROW(View(folder / "sub")->movehere(*View(folder.Path())->items()->Item("a.txt")), PlatformError);
    EXPECT_EQ(ReadBytes(folder / "sub/a.txt"), "a");
    EXPECT_EQ(ReadBytes(folder / "a.txt"), "second");
}

TEST(ShellRegistration, RegistersUnderItsProgramIdentifier)
{
    RegisterShellApplication();
    EXPECT_TRUE(ole::CreateObject<ShellApplication>("shell.application"));
    ole::ObjectRegistry::Instance().Unregister(kShellApplicationProgId);
}

} // namespace
} // namespace quendrel::shell
