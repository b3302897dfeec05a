#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <map>

#include "cleaning/CleanPackage.h"
#include "cleaning/CleanWorkbook.h"
#include "fs/ReplaceFile.h"
#include "cleaning/PackageFixture.h"
#include "cleaning/PruneCellStyles.h"
#include "platform/excel/ExcelApplication.h"
#include "fs/Interruption.h"
#include "fs/RunView.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/shell/ShellApplication.h"
#include "text/TelexToUnicode.h"
#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"
#include "support/RecordingShell.h"
#include "support/ScratchFolder.h"
#include "support/Soffice.h"
#include "support/StyledSpreadsheet.h"

namespace quendrel {
namespace {

using namespace quendrel::testing::package;
using quendrel::testing::ReadBytes;
using quendrel::testing::WriteBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::u16string kNothingRemoved = u"Không Có styles Rác Nào";
const std::u16string kFinished = u"Đã Thực Hiện Xong";

std::u16string RemovedMessage(int count) { return u"Đã Xóa Xong:  " + TelexToUnicode(std::to_string(count)) + u" styles Rác"; }

// Pauses cost nothing; the run's polls are counted.
class InstantExcel : public excel::Application {
public:
    explicit InstantExcel(int& waits) : waits_(waits) {}
    excel::OpenFilenameAnswer GetOpenFilename(const std::string&) override { return false; }
    void SetScreenUpdating(bool) override {}
    bool ScreenUpdating() const override { return true; }
    void SetDisplayAlerts(bool) override {}
    bool DisplayAlerts() const override { return true; }
    void SetAskToUpdateLinks(bool) override {}
    bool AskToUpdateLinks() const override { return true; }
    excel::Workbooks& GetWorkbooks() override { throw PlatformError("no workbooks here"); }
    bool CanSaveFormat(int32_t) const override { return false; }
    bool WAIT(double) override
    {
        ++waits_;
        return true;
    }

private:
    int& waits_;
};

// The services of a run: the real shell and file-system object, a recording
// pop-up and a spreadsheet application that only pauses.
class CleanPackageTest : public ::testing::Test {
protected:
    std::string Workbook(const std::string& name = "Book.xlsx") { return folder / name; }

    void WriteWorkbook(const std::string& styleSheet, const std::string& name = "Book.xlsx")
    {
        WritePackage(Workbook(name), testing::package::Workbook(styleSheet));
    }

    Contents Expected(const std::string& styleSheet) { return ContentsOf(testing::package::Workbook(styleSheet)); }

    testing::ScratchFolder folder;
    testing::RecordingShell popUps;
    int waits = 0;
    std::map<std::string, int> calls;
    ole::ScopedObjectFactory excel{excel::kExcelApplicationProgId,
                                   [this] { return std::make_unique<InstantExcel>(waits); }};
    ole::ScopedObjectFactory shellFactory{shell::kShellApplicationProgId,
                                          [] { return shell::CreateZipShellApplication(); }};
    ole::ScopedObjectFactory prunersFileSystem{scripting::kFileSystemObjectProgId,
                                               [] { return std::make_unique<scripting::FileSystemObject>(); }};
    scripting::FileSystemObject fileSystem;
};

// The run's steps happen in its view; the disk keeps the workbook whole under
// its own name until the cleaned one replaces it.
// The style part is pruned through the run's object as a file beside the
// workbook, in the run's view: the disk keeps the workbook whole under its own
// name until the cleaned one replaces it, and the count is told only then.
TEST_F(CleanPackageTest, RemovesCustomStylesWhileTheDiskKeepsTheOriginal)
{
    WriteWorkbook(StyleSheet(2));
    const std::string original = ReadBytes(Workbook());
    std::vector<std::string> namesWhilePruning;
    StylePart part = XmlStylePart();
    part.prune = [&](scripting::FileSystemObject& runFileSystem, const std::string& path, const MessageSink& show) {
        EXPECT_EQ(path, (folder / "styles.xml").string());
        EXPECT_EQ(&runFileSystem, &fileSystem) << "the pruner works through the run's object";
        EXPECT_TRUE(runFileSystem.FileExists(path));
        namesWhilePruning = folder.Names();
        EXPECT_EQ(ReadBytes(Workbook()), original);
        EXPECT_THAT(popUps.texts(), IsEmpty());
        return PruneCellStyles(runFileSystem, path, show);
    };

    CleanPackageStylePart(fileSystem, Workbook(), part);

    EXPECT_THAT(namesWhilePruning, ElementsAre("Book.xlsx"));
    EXPECT_THAT(popUps.texts(), ElementsAre(RemovedMessage(2), kFinished));
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx"));
    EXPECT_EQ(ReadPackage(Workbook()), Expected(PruneCellStylesText(StyleSheet(2)).text));
    EXPECT_EQ(waits, 0) << "nothing to wait for";
}

TEST_F(CleanPackageTest, ASecondRunPutsTheStyleSheetBackUnchanged)
{
    WriteWorkbook(StyleSheet(2));
    CleanPackage(fileSystem, Workbook());
    const Contents once = ReadPackage(Workbook());
    popUps.boxes.clear();

    CleanPackage(fileSystem, Workbook());

    EXPECT_THAT(popUps.texts(), ElementsAre(kNothingRemoved, kFinished));
    EXPECT_EQ(ReadPackage(Workbook()), once);
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx"));
}

TEST_F(CleanPackageTest, APathWithNoFileDoesNothing)
{
    CleanPackage(fileSystem, Workbook());
    EXPECT_THAT(popUps.texts(), IsEmpty());
    EXPECT_THAT(folder.Names(), IsEmpty());
}

TEST_F(CleanPackageTest, AStyleSheetWithoutAStyleListIsPutBackAsItWas)
{
    const std::string sheet = "<styleSheet><fonts count=\"1\"><font/></fonts></styleSheet>";
    WriteWorkbook(sheet);
    CleanPackage(fileSystem, Workbook());
    EXPECT_THAT(popUps.texts(), ElementsAre(kNothingRemoved, kFinished));
    EXPECT_EQ(ReadPackage(Workbook()), Expected(sheet));
}

TEST_F(CleanPackageTest, NamesWithSpacesAndVietnameseLetters)
{
    const std::string name = "Sổ tay chi tiêu Đà Nẵng.xlsm";
    WriteWorkbook(StyleSheet(1), name);
    CleanPackage(fileSystem, Workbook(name));
    EXPECT_THAT(popUps.texts(), ElementsAre(RemovedMessage(1), kFinished));
    EXPECT_THAT(folder.Names(), ElementsAre(name));
}

// The style part is the one the workbook's relationships name, whatever its
// path and case; it is pruned as "styles.xml" and goes back under its own
// name, and a decoy at xl/styles.xml stays as it was.
TEST_F(CleanPackageTest, TheStylePartIsTheOneTheRelationshipsName)
{
    struct Case {
        const char* entry;
        const char* target;
        bool decoy = false;
        // A file of the user's named like the entry, beside the workbook.
        const char* usersFile = nullptr;
    } cases[] = {
        {"xl/Styles.xml", "styles.xml"},
        {"xl/Styles.xml", "/XL/STYLES.XML"},
        {"xl/custom/st.xml", "theme/../custom/st.xml", true},
        {"xl/custom/st.xml", "../xl/custom/st.xml", true, "st.xml"},
        {"xl/my styles.xml", "my%20styles.xml", true},
        {"Styles.xml", "/Styles.xml", true},
    };
    const std::string decoy = StyleSheet(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " <- " + c.target);
        std::filesystem::remove_all(folder.Path());
        std::filesystem::create_directory(folder.Path());
        std::vector<Entry> entries = RelatedWorkbook(c.entry, c.target, StyleSheet(2));
        if (c.decoy)
            entries.push_back({"xl/styles.xml", decoy});
        WritePackage(Workbook(), entries);
        if (c.usersFile)
            WriteBytes(folder / c.usersFile, "the user's");
        popUps.boxes.clear();

        CleanPackage(fileSystem, Workbook());

        EXPECT_THAT(popUps.texts(), ElementsAre(RemovedMessage(2), kFinished));
        Contents expected = ContentsOf(RelatedWorkbook(c.entry, c.target, PruneCellStylesText(StyleSheet(2)).text));
        if (c.decoy)
            expected["xl/styles.xml"] = decoy;
        EXPECT_EQ(ReadPackage(Workbook()), expected);
        if (c.usersFile) {
            EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx", c.usersFile));
            EXPECT_EQ(ReadBytes(folder / c.usersFile), "the user's");
        } else {
            EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx"));
        }
    }
}

// Relationships that name nothing usable leave the style sheet found by its
// usual name: a package is not refused for what it never needed before.
TEST_F(CleanPackageTest, RelationshipsThatNameNothingUsableFallBackToTheUsualName)
{
    const std::string officeDocument =
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\"";
    const std::string styles = "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\"";
    struct Case {
        const char* what;
        std::string packageRelationships;
        std::string workbookRelationships;
    } cases[] = {
        {"cut short", "<Relationships><Relationship " + officeDocument + " Target=\"xl/workbook.xml", ""},
        {"not XML", "\x89PNG\r\n garbage <<<>>> '\"", "garbage"},
        {"a missing part", "<Relationships><Relationship " + officeDocument + " Target=\"xl/workbook.xml\"/>",
         "<Relationships><Relationship " + styles + " Target=\"missing.xml\"/></Relationships>"},
        {"an external target", "<Relationships><Relationship " + officeDocument + " Target=\"xl/workbook.xml\"/>",
         "<Relationships><Relationship " + styles +
             " TargetMode=\"External\" Target=\"file:///C:/styles.xml\"/></Relationships>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Entry> entries = testing::package::Workbook(StyleSheet(2));
        entries[1].content = c.packageRelationships;
        entries.push_back({"xl/_rels/workbook.xml.rels", c.workbookRelationships});
        WritePackage(Workbook(), entries);
        popUps.boxes.clear();

        CleanPackage(fileSystem, Workbook());

        EXPECT_THAT(popUps.texts(), ElementsAre(RemovedMessage(2), kFinished));
        EXPECT_EQ(ReadPackage(Workbook()).at("xl/styles.xml"), PruneCellStylesText(StyleSheet(2)).text);
    }
}

// A file or link of the user's named styles.xml beside the workbook is never
// read, replaced, followed or removed: the style sheet goes through a private
// folder instead.
TEST_F(CleanPackageTest, TheUsersOwnStylesXmlIsLeftAlone)
{
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a file", [&] { WriteBytes(folder / "styles.xml", "mine"); }},
        {"a link", [&] { WriteBytes(folder / "target.xml", "mine");
                         std::filesystem::create_symlink("target.xml", folder / "styles.xml"); }},
        {"a dangling link", [&] { std::filesystem::create_symlink("nowhere.xml", folder / "styles.xml"); }},
        {"a file named as the package with .zip", [&] { WriteBytes(folder / "Book.xlsx.zip", "mine"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder.Path());
        std::filesystem::create_directory(folder.Path());
        WriteWorkbook(StyleSheet(2));
        c.make();
        Contents before = Snapshot(folder.Path());
        before.erase("Book.xlsx");
        std::string prunedAt;
        StylePart part = XmlStylePart();
        part.prune = [&](scripting::FileSystemObject& runFileSystem, const std::string& path,
                         const MessageSink& show) {
            prunedAt = path;
            return PruneCellStyles(runFileSystem, path, show);
        };
        popUps.boxes.clear();

        CleanPackageStylePart(fileSystem, Workbook(), part);

        EXPECT_EQ(std::filesystem::path(prunedAt).filename(), "styles.xml");
        EXPECT_THAT(popUps.texts(), ElementsAre(RemovedMessage(2), kFinished));
        Contents after = Snapshot(folder.Path());
        after.erase("Book.xlsx");
        EXPECT_EQ(after, before) << "nothing of the user's is touched, nothing left beside it";
        EXPECT_EQ(ReadPackage(Workbook()), Expected(PruneCellStylesText(StyleSheet(2)).text));
    }
}

// Packages that cannot be cleaned: a clear error naming the workbook and the
// reason, and every file in the folder as it was.
TEST_F(CleanPackageTest, BadPackagesFailClearlyAndChangeNothing)
{
    const std::string good = [&] {
        WriteWorkbook(StyleSheet(2));
        return ReadBytes(Workbook());
    }();
    const std::string bomb = [&] {
        WriteWorkbook(StyleSheet(2));
        SetStatedSize(Workbook(), "xl/styles.xml", 3u << 30);
        return ReadBytes(Workbook());
    }();
    const std::string hugeRelationships = [&] {
        WritePackageWithLargeEntry(Workbook(), "_rels/.rels", (16u << 20) + 1);
        return ReadBytes(Workbook());
    }();
    struct Case {
        const char* what;
        std::string bytes;
        std::string reason;
        bool packageNameTaken = false;
    } cases[] = {
        {"not a zip", "just some text", "not a zip package"},
        {"truncated", good.substr(0, good.size() - 30), "truncated"},
        {"encrypted", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(1024, '\0'), "encrypted"},
        {"a style sheet of gigabytes", bomb, "256 MiB"},
        {"relationships of megabytes", hugeRelationships, "_rels/.rels of the package " + Workbook() + " is larger than 16 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder.Path());
        std::filesystem::create_directory(folder.Path());
        WriteBytes(Workbook(), c.bytes);
        if (c.packageNameTaken)
            WriteBytes(Workbook("Book.xlsx.zip"), "someone else's");
        const Contents before = Snapshot(folder.Path());
        popUps.boxes.clear();
        try {
            CleanPackage(fileSystem, Workbook());
            ADD_FAILURE() << "no error";
        } catch (const PlatformError& error) {
            EXPECT_THAT(error.what(), HasSubstr("Could not clean " + Workbook()));
            EXPECT_THAT(error.what(), HasSubstr(c.reason));
            EXPECT_THAT(error.what(), HasSubstr("the workbook was left as it was"));
        }
        EXPECT_EQ(Snapshot(folder.Path()), before);
        EXPECT_THAT(popUps.texts(), IsEmpty());
    }
}

// A run stopped anywhere, by a failure or a signal: reading the part through
// the run's object, the pruning, or any step of the replacement.
class FaultyFileSystem : public scripting::FileSystemObject {
public:
    explicit FaultyFileSystem(bool failReading, bool bySignal) : failReading_(failReading), bySignal_(bySignal) {}

    std::unique_ptr<scripting::TextStream> OpenTextFile(const std::string& path) override
    {
        if (failReading_ && reads_++ == 0) {
            if (!bySignal_)
                throw PlatformError("injected: cannot read " + path);
            fs::RecordInterruption(SIGTERM);
        }
        return FileSystemObject::OpenTextFile(path);
    }

private:
    bool failReading_;
    bool bySignal_;
    int reads_ = 0;
};

enum class Pruning { Real, TruncatesThenFails };

struct FaultCase {
    const char* step;
    bool failReading = false;
    Pruning pruning = Pruning::Real;
    std::optional<fs::ReplaceStep> replaceStep = std::nullopt; // a stop at this step of the replacement
    bool userStyleSheet = false;
    bool bySignal = false;
};

class CleanPackageFaultTest : public CleanPackageTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void TearDown() override
    {
        fs::SetReplaceStepHook(nullptr);
        fs::ClearInterruption();
    }
};

TEST_P(CleanPackageFaultTest, AFailureAtAnyStepLeavesTheWorkbookAsItWas)
{
    const FaultCase& c = GetParam();
    WriteWorkbook(StyleSheet(2));
    if (c.userStyleSheet)
        WriteBytes(folder / "styles.xml", "mine");
    const Contents filesBefore = Snapshot(folder.Path());

    FaultyFileSystem faultyFileSystem(c.failReading, c.bySignal);
    StylePart part = XmlStylePart();
    if (c.pruning == Pruning::TruncatesThenFails)
        part.prune = [](scripting::FileSystemObject& runFileSystem, const std::string& path,
                        const MessageSink&) -> bool {
            runFileSystem.CreateTextFile(path)->Write("<styleSh");
            throw PlatformError("injected: disk full while writing " + path);
        };
    if (c.replaceStep)
        fs::SetReplaceStepHook([&](fs::ReplaceStep step) {
            if (step != *c.replaceStep)
                return;
            if (c.bySignal)
                ::raise(SIGTERM);
            else
                throw PlatformError("injected: stopped at a step of the replacement");
        });
    const fs::InterruptGuard guard;

    try {
        CleanPackageStylePart(faultyFileSystem, Workbook(), part);
        ADD_FAILURE() << "no error";
    } catch (const fs::InterruptedError& error) {
        EXPECT_TRUE(c.bySignal) << error.what();
        EXPECT_EQ(error.ExitStatus(), 143);
    } catch (const PlatformError& error) {
        EXPECT_FALSE(c.bySignal) << error.what();
        EXPECT_THAT(error.what(), HasSubstr("Could not clean " + Workbook()));
        EXPECT_THAT(error.what(), HasSubstr("the workbook was left as it was"));
    }
    fs::ClearInterruption();
    EXPECT_EQ(Snapshot(folder.Path()), filesBefore) << "the workbook never rewritten, nothing left beside it";
    EXPECT_THAT(popUps.texts(), IsEmpty()) << "no success message before the failure";
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, CleanPackageFaultTest,
    ::testing::Values(FaultCase{"reading the part", true},
                      FaultCase{"pruning", false, Pruning::TruncatesThenFails},
                      FaultCase{"pruning beside the users styles.xml", false, Pruning::TruncatesThenFails, {}, true},
                      FaultCase{"replacement opened", false, Pruning::Real, fs::ReplaceStep::Opened},
                      FaultCase{"replacement written", false, Pruning::Real, fs::ReplaceStep::Written},
                      FaultCase{"replacement synced", false, Pruning::Real, fs::ReplaceStep::Synced},
                      FaultCase{"replacement backed up", false, Pruning::Real, fs::ReplaceStep::BackedUp},
                      FaultCase{"signal while reading", true, Pruning::Real, {}, false, true},
                      FaultCase{"signal at the replacement", false, Pruning::Real, fs::ReplaceStep::Written, false,
                                true},
                      FaultCase{"signal before the rename", false, Pruning::Real, fs::ReplaceStep::BackedUp, false,
                                true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        std::string name;
        for (const char* p = info.param.step; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });

// The cleaned workbook is the same file to its user: reached through a link,
// its mode and extended attributes; its other hard links are left alone.
TEST_F(CleanPackageTest, KeepsLinksModeAndAttributes)
{
    std::filesystem::create_directory(folder / "real");
    const std::string real = folder / "real" / "Book.xlsx";
    WritePackage(real, testing::package::Workbook(StyleSheet(2)));
    ::chmod(real.c_str(), 0604);
    ::setxattr(real.c_str(), "user.tag", "kept", 4, 0);
    std::filesystem::create_hard_link(real, folder / "real" / "Copy.xlsx");
    std::filesystem::create_symlink("real/Book.xlsx", Workbook());

    CleanPackage(fileSystem, Workbook());

    EXPECT_TRUE(std::filesystem::is_symlink(Workbook()));
    const Contents cleaned = Expected(PruneCellStylesText(StyleSheet(2)).text);
    EXPECT_EQ(ReadPackage(real), cleaned);
    EXPECT_EQ(ReadPackage(folder / "real" / "Copy.xlsx"), Expected(StyleSheet(2)))
        << "another hard link keeps the original";
    struct stat status {};
    ::stat(real.c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    char tag[8] = {};
    EXPECT_EQ(::getxattr(real.c_str(), "user.tag", tag, sizeof tag), 4);
    EXPECT_STREQ(tag, "kept");
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx", "real"));
    EXPECT_THAT(testing::NamesIn(folder / "real"), ElementsAre("Book.xlsx", "Copy.xlsx"));
}

// What cannot be cleaned is told with the file and the reason, before any
// success message, and nothing changes.
TEST_F(CleanPackageTest, WhatCannotBeWrittenIsAClearErrorAndChangesNothing)
{
    struct Case {
        const char* what;
        std::function<bool()> make; // false: not possible here
        std::function<void()> undo; // of what `make` made
        const char* reason;
    } cases[] = {
        {"a FIFO named like a workbook", [&] { return ::mkfifo(Workbook().c_str(), 0600) == 0; }, [] {},
         "not a regular file"},
        {"an immutable workbook",
         [&] {
             WriteWorkbook(StyleSheet(2));
             return std::system(("chattr +i '" + Workbook() + "' 2>/dev/null").c_str()) == 0;
         },
         [&] { EXPECT_EQ(std::system(("chattr -i '" + Workbook() + "'").c_str()), 0); }, "immutable"},
        {"an immutable folder",
         [&] {
             WriteWorkbook(StyleSheet(2));
             return std::system(("chattr +i '" + folder.Path().string() + "' 2>/dev/null").c_str()) == 0;
         },
         [&] { EXPECT_EQ(std::system(("chattr -i '" + folder.Path().string() + "'").c_str()), 0); },
         "Operation not permitted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder.Path());
        std::filesystem::create_directory(folder.Path());
        if (!c.make())
            continue; // chattr needs root and a file system that has the flag
        const Contents before = Snapshot(folder.Path());
        popUps.boxes.clear();
        try {
            CleanPackage(fileSystem, Workbook());
            ADD_FAILURE() << "no error";
        } catch (const PlatformError& error) {
            EXPECT_THAT(error.what(), HasSubstr(Workbook()));
            EXPECT_THAT(error.what(), HasSubstr(c.reason));
        }
        c.undo();
        EXPECT_EQ(Snapshot(folder.Path()), before);
        EXPECT_THAT(popUps.texts(), IsEmpty());
    }
}

TEST_F(CleanPackageTest, TheNextRunTidiesWhatAKilledRunLeft)
{
    WriteWorkbook(StyleSheet(2));
    WriteBytes(folder / ".quendrel-tmp.Xy12Ab34", "half a package");

    CleanWorkbook(fileSystem, Workbook());

    ASSERT_EQ(popUps.texts().size(), 3u);
    EXPECT_NE(popUps.texts()[0].find(u".quendrel-tmp.Xy12Ab34"), std::u16string::npos) << "the user is told";
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx"));
}

// A reader could take either of two entries of one name: cleaning one of them
// would leave every custom style in the other.
TEST_F(CleanPackageTest, APackageWithTwoEntriesOfOneNameIsRefusedAsDamaged)
{
    for (const char* second : {"xl/styles.xml", "XL/Styles.xml"}) {
        SCOPED_TRACE(second);
        std::vector<Entry> entries = testing::package::Workbook(StyleSheet(2));
        // libzip writes no two entries of one name: the name is put in after.
        entries.push_back({std::string(second).replace(12, 1, "_"), StyleSheet(3)});
        WritePackage(Workbook(), entries);
        std::string bytes = ReadBytes(Workbook());
        const std::string placeholder = std::string(second).replace(12, 1, "_");
        for (auto at = bytes.find(placeholder); at != std::string::npos; at = bytes.find(placeholder, at))
            bytes.replace(at, placeholder.size(), second);
        WriteBytes(Workbook(), bytes);

        try {
            CleanPackage(fileSystem, Workbook());
            ADD_FAILURE() << "cleaned";
        } catch (const PlatformError& error) {
            EXPECT_THAT(error.what(), HasSubstr("damaged"));
            EXPECT_THAT(error.what(), HasSubstr("two entries are named"));
        }
        EXPECT_EQ(ReadBytes(Workbook()), bytes);
        EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx"));
        EXPECT_THAT(popUps.texts(), IsEmpty());
    }
}

// An editor saves the workbook while it is being cleaned: its save stays, the
// run says why it replaced nothing, and no success is reported.
TEST_F(CleanPackageTest, AnotherProgramSavingDuringTheRunKeepsItsSave)
{
    for (const bool byRename : {true, false}) {
        SCOPED_TRACE(byRename ? "saved by rename" : "saved in place");
        WriteWorkbook(StyleSheet(2));
        WritePackage(Workbook("their save"), testing::package::Workbook(StyleSheet(5)));
        const std::string theirs = ReadBytes(Workbook("their save"));
        fs::SetReplaceStepHook([&](fs::ReplaceStep step) {
            if (step != fs::ReplaceStep::Written)
                return;
            if (byRename) {
                std::filesystem::rename(Workbook("their save"), Workbook());
            } else {
                WriteBytes(Workbook(), theirs);
                std::filesystem::remove(Workbook("their save"));
            }
        });
        try {
            CleanWorkbook(fileSystem, Workbook());
            ADD_FAILURE() << "cleaned";
        } catch (const fs::WorkbookChangedError& error) {
            EXPECT_THAT(error.what(), HasSubstr(Workbook()));
            EXPECT_THAT(error.what(), HasSubstr("left as the other program saved it"));
        }
        fs::SetReplaceStepHook(nullptr);
        EXPECT_EQ(ReadBytes(Workbook()), theirs);
        EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx"));
        EXPECT_THAT(popUps.texts(), IsEmpty());
    }
}

TEST_F(CleanPackageTest, AFullDiskLosesNothing)
{
    std::vector<Entry> entries = testing::package::Workbook(StyleSheet(2));
    std::string noise(256 * 1024, '\0');
    uint32_t seed = 7;
    for (char& byte : noise)
        byte = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    entries.push_back({"xl/media/image1.png", noise});
    WritePackage(Workbook(), entries);
    const Contents packageBefore = ReadPackage(Workbook());

    std::string message;
    {
        testing::FileSizeLimit limit(64 * 1024); // the style sheet fits, the package does not
        try {
            CleanPackage(fileSystem, Workbook());
        } catch (const PlatformError& error) {
            message = error.what();
        }
    }
    EXPECT_THAT(message, HasSubstr("Could not clean " + Workbook()));
    EXPECT_THAT(message, HasSubstr("File too large"));
    EXPECT_THAT(popUps.texts(), IsEmpty()) << "no count message before the failure";
    EXPECT_THAT(message, HasSubstr("the workbook was left as it was"));
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx"));
    EXPECT_EQ(ReadPackage(Workbook()), packageBefore) << "the package on disk was never rewritten";
}

} // namespace
} // namespace quendrel

namespace quendrel {
namespace {

// Two custom cell styles in a spreadsheet that LibreOffice turns into .xlsx.
const std::string kStyledFods = testing::StyledSpreadsheetFods("Quarterly Total", "Ghi chú", R"(    <table:table-row>
     <table:table-cell table:style-name="Quarterly Total" office:value-type="float" office:value="42"><text:p>42</text:p></table:table-cell>
     <table:table-cell table:style-name="Ghi chú" office:value-type="string"><text:p>xin chào</text:p></table:table-cell>
    </table:table-row>
)");

// Converts `input` into `format` in its folder.
void ConvertWithSoffice(const testing::ScratchFolder& folder, const std::string& input, const std::string& format)
{
    const testing::SofficeRun run = testing::ConvertWithSoffice({folder / input}, format, folder.Path());
    ASSERT_EQ(run.status, 0) << run.output;
}

size_t CustomStyleCount(const std::string& styleSheet)
{
    size_t count = 0;
    for (size_t at = styleSheet.find("<cellStyle "); at != std::string::npos; at = styleSheet.find("<cellStyle ", at + 1))
        if (styleSheet.substr(at, styleSheet.find("/>", at) - at).find("builtinId") == std::string::npos)
            ++count;
    return count;
}

TEST_F(CleanPackageTest, CleansAWorkbookThatLibreOfficeWrote)
{
    if (!testing::HaveSoffice())
        GTEST_SKIP() << "soffice is not installed";
    WriteBytes(folder / "Styled.fods", kStyledFods);
    ConvertWithSoffice(folder, "Styled.fods", "xlsx");
    const Contents before = ReadPackage(folder / "Styled.xlsx");
    ASSERT_EQ(CustomStyleCount(before.at("xl/styles.xml")), 2u) << before.at("xl/styles.xml");

    CleanPackage(fileSystem, folder / "Styled.xlsx");

    EXPECT_THAT(popUps.texts(), ElementsAre(RemovedMessage(2), kFinished));
    Contents after = ReadPackage(folder / "Styled.xlsx");
    EXPECT_EQ(CustomStyleCount(after.at("xl/styles.xml")), 0u);
    EXPECT_NE(after.at("xl/styles.xml").find("builtinId=\"0\""), std::string::npos) << "Normal stays";
    after.erase("xl/styles.xml");
    Contents others = before;
    others.erase("xl/styles.xml");
    EXPECT_EQ(after, others);

    // LibreOffice still reads the cleaned workbook, values intact.
    ConvertWithSoffice(folder, "Styled.xlsx", "csv:Text - txt - csv (StarCalc):44,34,76");
    EXPECT_EQ(ReadBytes(folder / "Styled.csv"), "42,xin chào\n");
}

} // namespace
} // namespace quendrel
