#include "cleaning/CleanWorkbook.h"

#include "cleaning/CleanXls.h"
#include "cleaning/XlsFixture.h"
#include "cleaning/XlsbFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QString>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/excel/ExcelApplication.h"
#include "platform/excel/LibreOfficeFixture.h"
#include "fs/ReplaceFile.h"
#include "errors/Errors.h"
#include "platform/ole/AutomationObject.h"
#include "formats/CompoundFile.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/scripting/WshShell.h"
#include "platform/shell/ShellApplication.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"
#include "support/ZipArchive.h"

namespace quendrel {
namespace {

namespace fs = std::filesystem;
namespace xls = quendrel::testing::xls;
namespace xlsb = quendrel::testing::xlsb;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kStylesWithTwoCustom =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<cellStyleXfs count=\"3\"><xf/><xf/><xf/></cellStyleXfs>"
    "<cellStyles count=\"3\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
    "<cellStyle name=\"Budget\" xfId=\"1\"/><cellStyle name=\"Warning Zone\" xfId=\"2\"/></cellStyles>"
    "</styleSheet>";

// The named cell styles of a package's style sheet.
std::vector<std::string> CellStylesOf(const std::filesystem::path& workbook)
{
    return excel_test::CellStyleNames(testing::FindZipEntry(workbook, "xl/styles.xml").value_or(""));
}
const std::vector<std::string> kOnlyBuiltIn{"Normal"};

// Bytes that are no workbook at all, under any name.
const std::string kNotAWorkbook = "<html><table><tr><td>1</td></tr></table></html>";

void WritePackage(const fs::path& file, const std::string& stylesXml)
{
    testing::WriteZip(file, {
                                {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
                                {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook/>"},
                                {"xl/styles.xml", stylesXml},
                            });
}

std::string Utf8(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

// What a run did, in order: each event with the folder's names at that moment.
struct RunRecord {
    fs::path folder;
    std::vector<std::string> events = {};
    int instances = 0;
    excel::OpenFilenameAnswer dialogAnswer = false;

    std::string Name(const std::string& path) const { return fs::path(path).filename().string(); }

    std::string Listing() const
    {
        std::string listing;
        for (const std::string& name : testing::NamesIn(folder))
            listing += (listing.empty() ? "" : " ") + name;
        return listing;
    }

    void Note(int instance, const std::string& event)
    {
        events.push_back("#" + std::to_string(instance) + " " + event + " | " + Listing());
    }

    // The events of one instance, without its number.
    std::vector<std::string> Of(int instance) const
    {
        const std::string prefix = "#" + std::to_string(instance) + " ";
        std::vector<std::string> mine;
        for (const std::string& event : events)
            if (event.rfind(prefix, 0) == 0)
                mine.push_back(event.substr(prefix.size()));
        return mine;
    }
};

// A conversion asked for is recorded, and refused.
class RecordingWorkbooks final : public excel::Workbooks {
public:
    RecordingWorkbooks(RunRecord& record, int instance) : record_(record), instance_(instance) {}

    std::unique_ptr<excel::Workbook> Open(const std::string& fileName) override
    {
        record_.Note(instance_, "Open " + record_.Name(fileName));
        throw PlatformError("no workbooks here");
    }

private:
    RunRecord& record_;
    int instance_;
};

class RecordingExcel final : public excel::Application {
public:
    explicit RecordingExcel(RunRecord& record)
        : record_(record), instance_(++record.instances), workbooks_(record, instance_) {}

    excel::OpenFilenameAnswer GetOpenFilename(const std::string& fileFilter) override
    {
        record_.Note(instance_, "GetOpenFilename " + fileFilter);
        return record_.dialogAnswer;
    }
    void SetScreenUpdating(bool value) override { Flag("ScreenUpdating", value); }
    bool ScreenUpdating() const override { return true; }
    void SetDisplayAlerts(bool value) override { Flag("DisplayAlerts", value); }
    bool DisplayAlerts() const override { return true; }
    void SetAskToUpdateLinks(bool value) override { Flag("AskToUpdateLinks", value); }
    bool AskToUpdateLinks() const override { return true; }
    excel::Workbooks& GetWorkbooks() override { return workbooks_; }
    bool CanSaveFormat(int32_t fileFormat) const override
    {
        record_.Note(instance_, "CanSaveFormat " + std::to_string(fileFormat));
        return false;
    }
    // Pauses of the package handling cost nothing here.
    bool WAIT(double) override { return true; }

private:
    void Flag(const char* name, bool value) { record_.Note(instance_, std::string(name) + (value ? " true" : " false")); }

    RunRecord& record_;
    int instance_;
    RecordingWorkbooks workbooks_;
};

class RecordingPopUp final : public scripting::WshShell {
public:
    RecordingPopUp(RunRecord& record, std::vector<std::u16string>& messages) : record_(record), messages_(messages) {}
    int32_t PopUp(const std::u16string& text, int32_t, const std::u16string&, int32_t) override
    {
        messages_.push_back(text);
        record_.Note(0, "PopUp " + Utf8(text));
        return kTimedOut;
    }

private:
    RunRecord& record_;
    std::vector<std::u16string>& messages_;
};

const std::u16string kTwoRemoved = u"Đã Xóa Xong:  2 styles Rác";
const std::u16string kFinished = u"Đã Thực Hiện Xong";
const std::u16string kNothingRemoved = u"Không Có styles Rác Nào";

class CleanWorkbookTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scripting::RegisterFileSystemObject();
        shell::RegisterShellApplication();
    }

    void SetUp() override { record.folder = folder.Path(); }

    std::string PathOf(const std::string& name) const { return (folder / name).string(); }

    void Run(const std::string& name)
    {
        auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
        CleanWorkbook(*fileSystem, PathOf(name));
    }

    // Runs and answers the error's message ("" when it got through).
    std::string RunExpectingFailure(const std::string& name)
    {
        try {
            Run(name);
        } catch (const Error& error) {
            return error.what();
        }
        return "";
    }

    ScratchFolder folder;
    RunRecord record;
    std::vector<std::u16string> messages;
    ole::ScopedObjectFactory excelDouble{excel::kExcelApplicationProgId,
                                         [this] { return std::make_unique<RecordingExcel>(record); }};
    ole::ScopedObjectFactory popUpDouble{scripting::kWshShellProgId,
                                         [this] { return std::make_unique<RecordingPopUp>(record, messages); }};
};

TEST_F(CleanWorkbookTest, ZipBasedWorkbooksAreCleanedInPlace)
{
    for (const std::string name : {"Book.XLSX", "Book.xlsm", "Add-in.xlam"}) {
        SCOPED_TRACE(name);
        ScratchFolder caseFolder;
        record = RunRecord{caseFolder.Path()};
        messages.clear();
        WritePackage(caseFolder / name, kStylesWithTwoCustom);

        auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
        CleanWorkbook(*fileSystem, (caseFolder / name).string());

        EXPECT_EQ(record.Of(1), (std::vector<std::string>{"ScreenUpdating false | " + name, "ScreenUpdating true | " + name}));
        EXPECT_THAT(messages, ElementsAre(kTwoRemoved, kFinished));
        EXPECT_EQ(CellStylesOf(caseFolder / name), kOnlyBuiltIn);
        EXPECT_EQ(testing::NamesIn(caseFolder.Path()), std::vector<std::string>{name});
    }
}

// The workbook's relationships say where its style sheet is; one at the
// usual name that they do not name is no style sheet of the workbook's.
TEST_F(CleanWorkbookTest, TheStyleSheetIsCleanedWhereTheWorkbookNamesIt)
{
    const fs::path book = folder / "Book.xlsx";
    testing::WriteZip(book, {
        {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
        {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"rId1\" Target=\"/xl/workbook.xml\" Type=\"http://schemas."
                        "openxmlformats.org/officeDocument/2006/relationships/officeDocument\"/></Relationships>"},
        {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook/>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/styles\" Target=\"theme/../custom/St.xml\" Id=\"rId2\"/></Relationships>"},
        {"xl/custom/St.xml", kStylesWithTwoCustom},
        {"xl/styles.xml", kStylesWithTwoCustom},
    });

    auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
    CleanWorkbook(*fileSystem, book.string());

    EXPECT_THAT(messages, ElementsAre(kTwoRemoved, kFinished));
    EXPECT_EQ(excel_test::CellStyleNames(testing::FindZipEntry(book, "xl/custom/St.xml").value_or("")), kOnlyBuiltIn);
    EXPECT_EQ(testing::FindZipEntry(book, "xl/styles.xml"), kStylesWithTwoCustom);
    EXPECT_EQ(testing::NamesIn(folder.Path()), std::vector<std::string>{"Book.xlsx"});
}

TEST_F(CleanWorkbookTest, OtherFilesAreLeftAloneWithoutAWord)
{
    for (const std::string name : {"Book.xltx", "notes.txt", "README", "False", "Book.xls.bak"})
        WriteBytes(folder / name, kNotAWorkbook);
    const auto before = folder.Names();
    for (const std::string name : {"Book.xltx", "notes.txt", "README", "False", "Book.xls.bak"})
        Run(name);
    EXPECT_EQ(record.instances, 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(folder.Names(), before);
    for (const std::string& name : before)
        EXPECT_EQ(ReadBytes(folder / name), kNotAWorkbook);
}

std::string XlsStream(std::vector<std::string> styles)
{
    xls::WorkbookLayout layout;
    layout.styleRecords = std::move(styles);
    return xls::WorkbookStream(layout);
}

std::string LegacyStream(int biff, std::vector<std::string> styles)
{
    xls::legacy::Layout layout;
    layout.biff = biff;
    layout.styleRecords = std::move(styles);
    return xls::legacy::Stream(layout);
}

// One workbook of every kind the run edits natively, with two custom styles.
struct WorkbookCase {
    std::string name;
    std::function<void(const fs::path&)> write;
};

std::vector<WorkbookCase> EveryKindWithTwoCustomStyles()
{
    return {
        {"Book.xls", [](const fs::path& p) { WriteBytes(p, xls::XlsFile(XlsStream(xls::SampleStyles()))); }},
        {"BOOK.XLS", [](const fs::path& p) { WriteBytes(p, xls::XlsFile(XlsStream(xls::SampleStyles()), {}, "Book")); }},
        {"Excel 95.xls", [](const fs::path& p) {
             WriteBytes(p, xls::legacy::Biff5File(LegacyStream(5, xls::legacy::SampleStyles()), true));
         }},
        {"Excel 4.xls", [](const fs::path& p) { WriteBytes(p, LegacyStream(4, xls::legacy::SampleStyles())); }},
        {"Excel 3.xls", [](const fs::path& p) { WriteBytes(p, LegacyStream(3, xls::legacy::SampleStyles())); }},
        {"Book.xlsb", [](const fs::path& p) { testing::WriteZip(p, xlsb::WorkbookParts(xlsb::StylesPart(
                                                               {{u"Normal", 0, true}, {u"Budget", 1, false},
                                                                {u"Warning Zone", 2, false}}))); }},
        {"Book.XlsB", [](const fs::path& p) { testing::WriteZip(p, xlsb::WorkbookParts(xlsb::StylesPart(
                                                               {{u"Normal", 0, true}, {u"Budget", 1, false},
                                                                {u"Warning Zone", 2, false}}))); }},
        {"Book.xlsx", [](const fs::path& p) { WritePackage(p, kStylesWithTwoCustom); }},
    };
}

// No conversion: the engine is asked for nothing but its screen updating, and
// a file that a conversion would have needed the name of stays the user's.
TEST_F(CleanWorkbookTest, EveryKindIsCleanedWhereItIsWithoutAConversion)
{
    for (const WorkbookCase& c : EveryKindWithTwoCustomStyles()) {
        SCOPED_TRACE(c.name);
        ScratchFolder caseFolder;
        record = RunRecord{caseFolder.Path()};
        messages.clear();
        c.write(caseFolder / c.name);
        const std::string before = ReadBytes(caseFolder / c.name);
        const std::string taken = fs::path(c.name).stem().string() + ".xlsm";
        WriteBytes(caseFolder / taken, "the user's own workbook");
        const std::string listing = record.Listing();

        auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
        CleanWorkbook(*fileSystem, (caseFolder / c.name).string());

        EXPECT_EQ(record.Of(1), (std::vector<std::string>{"ScreenUpdating false | " + listing,
                                                          "ScreenUpdating true | " + listing}));
        for (const std::string& event : record.events) // the package handling's own instance only pauses
            EXPECT_THAT(event, ::testing::AnyOf(::testing::StartsWith("#0 PopUp"), ::testing::StartsWith("#1 Screen")));
        EXPECT_THAT(messages, ElementsAre(kTwoRemoved, kFinished));
        EXPECT_EQ(ReadBytes(caseFolder / taken), "the user's own workbook");
        EXPECT_EQ(caseFolder.Names().size(), 2u);
        EXPECT_NE(ReadBytes(caseFolder / c.name), before);
    }
}

// With nothing to remove, on every path, the workbook is not written at all.
TEST_F(CleanWorkbookTest, NothingToRemoveLeavesEveryKindUntouched)
{
    const std::vector<WorkbookCase> cases{
        {"Book.xls", [](const fs::path& p) { WriteBytes(p, xls::XlsFile(XlsStream(xls::SampleBuiltInStyles()))); }},
        {"Under Book.xls",
         [](const fs::path& p) { WriteBytes(p, xls::XlsFile(XlsStream(xls::SampleBuiltInStyles()), {}, "Book")); }},
        {"Excel 95.xls", [](const fs::path& p) {
             WriteBytes(p, xls::legacy::Biff5File(LegacyStream(5, xls::legacy::SampleBuiltInStyles()), true));
         }},
        {"Excel 4.xls", [](const fs::path& p) { WriteBytes(p, LegacyStream(4, xls::legacy::SampleBuiltInStyles())); }},
        {"Excel 3.xls", [](const fs::path& p) { WriteBytes(p, LegacyStream(3, xls::legacy::SampleBuiltInStyles())); }},
        {"Excel 2.xls", [](const fs::path& p) { WriteBytes(p, LegacyStream(2, {})); }},
        {"Book.xlsb", [](const fs::path& p) {
             testing::WriteZip(p, xlsb::WorkbookParts(xlsb::StylesPart({{u"Normal", 0, true}})));
         }},
        {"Book.xlsx", [](const fs::path& p) {
             WritePackage(p, "<styleSheet><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
                             "builtinId=\"0\"/></cellStyles></styleSheet>");
         }},
    };
    for (const WorkbookCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder caseFolder;
        record = RunRecord{caseFolder.Path()};
        messages.clear();
        const fs::path book = caseFolder / c.name;
        c.write(book);
        const std::string before = ReadBytes(book);
        struct stat statusBefore {};
        ::stat(book.c_str(), &statusBefore);

        auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
        CleanWorkbook(*fileSystem, book.string());

        struct stat statusAfter {};
        ::stat(book.c_str(), &statusAfter);
        EXPECT_EQ(ReadBytes(book), before);
        EXPECT_EQ(statusAfter.st_ino, statusBefore.st_ino);
        EXPECT_EQ(statusAfter.st_mtim.tv_sec, statusBefore.st_mtim.tv_sec);
        EXPECT_EQ(statusAfter.st_mtim.tv_nsec, statusBefore.st_mtim.tv_nsec);
        EXPECT_THAT(messages, ElementsAre(kNothingRemoved, kFinished));
        EXPECT_EQ(caseFolder.Names(), std::vector<std::string>{c.name});
    }
}

// What cannot be edited where it is is refused with its reason before any
// engine starts, never converted.
TEST_F(CleanWorkbookTest, AnXlsThatCannotBeEditedIsRefusedUntouched)
{
    const struct {
        std::string bytes;
        const char* reason;
    } cases[] = {
        {kNotAWorkbook, "not an Excel workbook that can be cleaned"},
        {xls::Record(0x0409, xls::U16(0) + xls::U16(0x0100) + xls::U16(0)) + xls::Record(xls::record::kEof, ""),
         "Excel 4.0 workbook of several sheets"},
        {xls::XlsFile(XlsStream(xls::SampleStyles())).substr(0, 3000), "damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        record = RunRecord{folder.Path()};
        WriteBytes(folder / "Old.xls", c.bytes);
        try {
            Run("Old.xls");
            ADD_FAILURE() << "cleaned";
        } catch (const XlsRefusedError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.reason));
            EXPECT_THAT(error.what(), HasSubstr(PathOf("Old.xls")));
        }
        EXPECT_EQ(record.instances, 0);
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(ReadBytes(folder / "Old.xls"), c.bytes);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"Old.xls"});
    }
}

// The user names a workbook through a link that another program re-points
// at another workbook once the run has claimed it, and maybe back before the
// replacement. The run reads and replaces only the workbook it opened: the
// other one is never read into it (no hybrid of two workbooks), and a link
// left pointing elsewhere replaces nothing.
TEST_F(CleanWorkbookTest, ALinkRePointedDuringTheRunNeverMixesTwoWorkbooks)
{
    struct Kind {
        const char* extension;
        std::function<void(const fs::path&)> writeOurs;
        std::function<void(const fs::path&)> writeTheirs;
    };
    const Kind kinds[] = {
        {".xlsx", [](const fs::path& p) { WritePackage(p, kStylesWithTwoCustom); },
         [](const fs::path& p) {
             WritePackage(p, "<?xml version=\"1.0\"?><styleSheet xmlns=\"http://schemas.openxmlformats.org/"
                             "spreadsheetml/2006/main\"><cellStyleXfs count=\"2\"><xf/><xf/></cellStyleXfs>"
                             "<cellStyles count=\"2\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
                             "<cellStyle name=\"Theirs\" xfId=\"1\"/></cellStyles></styleSheet>");
         }},
        {".xls", [](const fs::path& p) { WriteBytes(p, xls::XlsFile(XlsStream(xls::SampleStyles()))); },
         [](const fs::path& p) {
             WriteBytes(p, xls::legacy::Biff5File(LegacyStream(5, xls::legacy::SampleStyles()), true));
         }},
    };
    const auto rePoint = [](const fs::path& link, const fs::path& target) {
        fs::create_symlink(target, link.parent_path() / "relinking");
        fs::rename(link.parent_path() / "relinking", link);
    };
    for (const Kind& kind : kinds)
        for (const bool andBack : {false, true}) {
            const std::string label = std::string(kind.extension) + (andBack ? ", re-pointed and back" : ", re-pointed");
            ScratchFolder caseFolder;
            record = RunRecord{caseFolder.Path()};
            const fs::path ours = caseFolder / (std::string("Ours") + kind.extension);
            const fs::path theirs = caseFolder / (std::string("Theirs") + kind.extension);
            const fs::path link = caseFolder / (std::string("Link") + kind.extension);
            kind.writeOurs(ours);
            kind.writeTheirs(theirs);
            fs::create_symlink(ours.filename(), link);
            const std::string theirsBefore = ReadBytes(theirs);
            // What cleaning our workbook alone makes of it.
            ScratchFolder referenceFolder;
            const fs::path reference = referenceFolder / ours.filename().string();
            kind.writeOurs(reference);
            auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
            CleanWorkbook(*fileSystem, reference.string());
            const std::string oursBefore = ReadBytes(ours);

            ::quendrel::fs::SetReplaceStepHook([&](::quendrel::fs::ReplaceStep step) {
                if (step == ::quendrel::fs::ReplaceStep::Claimed)
                    rePoint(link, theirs.filename());
                if (step == ::quendrel::fs::ReplaceStep::Opened && andBack)
                    rePoint(link, ours.filename());
            });
            try {
                CleanWorkbook(*fileSystem, link.string());
                EXPECT_TRUE(andBack) << label << ": replaced through a link that leads elsewhere";
            } catch (const ::quendrel::fs::WorkbookChangedError& error) {
                EXPECT_FALSE(andBack) << label << ": " << error.what();
            }
            ::quendrel::fs::SetReplaceStepHook(nullptr);
            // Whole files compared, not printed.
            EXPECT_TRUE(ReadBytes(theirs) == theirsBefore) << label;
            EXPECT_TRUE(ReadBytes(ours) == (andBack ? ReadBytes(reference) : oursBefore)) << label;
            EXPECT_EQ(caseFolder.Names().size(), 3u) << label;
        }
}

TEST_F(CleanWorkbookTest, RunCleanupCommandCleansTheDialogsAnswerAndACancelDoesNothing)
{
    WritePackage(folder / "Book.xlsx", kStylesWithTwoCustom);
    record.dialogAnswer = false;
    RunCleanupCommand();
    EXPECT_EQ(record.Of(1), std::vector<std::string>{std::string("GetOpenFilename ") + kWorkbookFilterText + " | Book.xlsx"});
    EXPECT_EQ(record.instances, 1);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(testing::FindZipEntry(folder / "Book.xlsx", "xl/styles.xml"), kStylesWithTwoCustom);

    record = RunRecord{folder.Path()};
    record.dialogAnswer = PathOf("Book.xlsx");
    RunCleanupCommand();
    EXPECT_EQ(record.Of(1), std::vector<std::string>{std::string("GetOpenFilename ") + kWorkbookFilterText + " | Book.xlsx"});
    EXPECT_EQ(record.Of(2), (std::vector<std::string>{"ScreenUpdating false | Book.xlsx", "ScreenUpdating true | Book.xlsx"}));
    EXPECT_THAT(messages, ElementsAre(kTwoRemoved, kFinished));
    EXPECT_EQ(CellStylesOf(folder / "Book.xlsx"), kOnlyBuiltIn);
}

// The real application, with soffice replaced by a program that records being
// started and fails, on PATH and as the program a former engine was told.
class CleanWorkbookRealApplicationTest : public CleanWorkbookTest {
protected:
    void SetUp() override
    {
        CleanWorkbookTest::SetUp();
        const fs::path program = tools / "soffice";
        WriteBytes(program, "#!/bin/sh\ntouch '" + (tools / "started").string() + "'\nexit 1\n");
        ::chmod(program.c_str(), 0755);
        if (const char* path = std::getenv("PATH"))
            oldPath_ = path;
        ::setenv("PATH", (tools.string() + ":" + oldPath_).c_str(), 1);
        ::setenv("QUENDREL_SOFFICE", program.c_str(), 1);
    }
    void TearDown() override
    {
        ::setenv("PATH", oldPath_.c_str(), 1);
        ::unsetenv("QUENDREL_SOFFICE");
    }

    ScratchFolder toolFolder;
    const fs::path& tools = toolFolder.Path();
    std::string oldPath_;
    ole::ScopedObjectFactory realExcel{excel::kExcelApplicationProgId, [] { return excel::CreateExcelApplication(); }};
};

TEST_F(CleanWorkbookRealApplicationTest, NoCleaningPathStartsSoffice)
{
    for (const WorkbookCase& c : EveryKindWithTwoCustomStyles()) {
        SCOPED_TRACE(c.name);
        ScratchFolder caseFolder;
        messages.clear();
        c.write(caseFolder / c.name);
        auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
        CleanWorkbook(*fileSystem, (caseFolder / c.name).string());
        EXPECT_THAT(messages, ElementsAre(kTwoRemoved, kFinished));
        messages.clear();
        CleanWorkbook(*fileSystem, (caseFolder / c.name).string());
        EXPECT_THAT(messages, ElementsAre(kNothingRemoved, kFinished));
        EXPECT_EQ(caseFolder.Names(), std::vector<std::string>{c.name});
    }
    for (const std::string& refused : {kNotAWorkbook, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)}) {
        WriteBytes(folder / "Other.xls", refused);
        EXPECT_THROW(Run("Other.xls"), XlsRefusedError);
        EXPECT_EQ(ReadBytes(folder / "Other.xls"), refused);
    }
    excel::SetOpenFilenameDialog([](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    RunCleanupCommand();
    excel::SetOpenFilenameDialog(nullptr);
    EXPECT_FALSE(fs::exists(tools / "started"));
}

TEST_F(CleanWorkbookRealApplicationTest, ABadXlsbIsRefusedAndLeftAsItWas)
{
    const std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');
    std::string truncatedStyles = xlsb::StylesPart(xlsb::SampleStyles());
    truncatedStyles.resize(truncatedStyles.size() / 2);
    // A record that claims about 2 GiB: type BrtBeginStyles, size 0x7FFFFFFF.
    const std::string hugeRecord = xlsb::StylesPart(xlsb::SampleStyles()) + "\xEB\x04\xFF\xFF\xFF\x07";

    const struct {
        const char* what;
        std::function<void(const std::string&)> write;
        const char* reason;
    } cases[] = {
        {"an encrypted workbook", [&](const std::string& path) { WriteBytes(path, ole); }, "encrypted"},
        {"a truncated style part",
         [&](const std::string& path) { testing::WriteZip(path, xlsb::WorkbookParts(truncatedStyles)); }, "styles.bin"},
        {"a record of gigabytes",
         [&](const std::string& path) { testing::WriteZip(path, xlsb::WorkbookParts(hugeRecord)); }, "styles.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder caseFolder;
        const std::string book = (caseFolder / "Book.xlsb").string();
        c.write(book);
        const std::string before = ReadBytes(book);
        messages.clear();

        auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
        try {
            CleanWorkbook(*fileSystem, book);
            ADD_FAILURE() << "cleaned";
        } catch (const Error& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.reason));
            EXPECT_THAT(error.what(), HasSubstr(book));
        }
        EXPECT_EQ(ReadBytes(book), before);
        EXPECT_EQ(caseFolder.Names(), std::vector<std::string>{"Book.xlsb"});
        EXPECT_TRUE(messages.empty());
        EXPECT_FALSE(fs::exists(tools / "started"));
    }
}

// LibreOffice as an independent reader; pick these out with *LibreOffice*.
class CleanWorkbookLibreOfficeTest : public CleanWorkbookTest {
protected:
    ole::ScopedObjectFactory realExcel{excel::kExcelApplicationProgId, [] { return excel::CreateExcelApplication(); }};
};

TEST_F(CleanWorkbookLibreOfficeTest, AnXlsLosesItsCustomStylesAndKeepsItsCells)
{
    if (!excel_test::HaveRealSoffice())
        GTEST_SKIP() << "soffice is not installed";
    const fs::path xls = folder / "Styled Book.xls";
    excel_test::MakeStyledXls(xls);
    const auto before = excel_test::ViewWorkbook(xls);
    ASSERT_THAT(before.cellStyles, ::testing::Contains("Budget"));
    ASSERT_THAT(before.cellStyles, ::testing::Contains("Warning Zone"));

    const std::string original = ReadBytes(xls);

    Run("Styled Book.xls");

    const formats::CompoundFile originalFile(original);
    const formats::CompoundFile cleanedFile(ReadBytes(xls));
    for (const formats::CompoundFileEntry& entry : originalFile.Entries())
        if (entry.type == formats::EntryType::Stream && entry.name != u"Workbook") {
            EXPECT_EQ(cleanedFile.ReadStream(entry), originalFile.ReadStream(entry));
        }
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"Styled Book.xls"});
    const auto after = excel_test::ViewWorkbook(xls);
    EXPECT_THAT(after.cellStyles, ::testing::Not(::testing::Contains("Budget")));
    EXPECT_THAT(after.cellStyles, ::testing::Not(::testing::Contains("Warning Zone")));
    EXPECT_THAT(after.cellStyles, ::testing::Contains("Normal"));
    EXPECT_EQ(after.cells, before.cells);
    ASSERT_FALSE(messages.empty());
    EXPECT_THAT(Utf8(messages.front()), HasSubstr("styles"));
    EXPECT_EQ(messages.back(), kFinished);
}

} // namespace
} // namespace quendrel
