#include "cleaning/CleanWorkbook.h"

#include <map>

#include "cleaning/PruneCellStylesBin.h"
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
#include "platform/excel/LibreOfficeEngine.h"
#include "platform/excel/LibreOfficeFixture.h"
#include "platform/kernel/Errors.h"
#include "platform/ole/AutomationObject.h"
#include "platform/ole/CompoundFile.h"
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

// The named cell styles a package or a stand-in legacy workbook carries.
std::vector<std::string> CellStylesOf(const std::filesystem::path& workbook);
const std::vector<std::string> kOnlyBuiltIn{"Normal"};

// A stand-in legacy workbook: a marker, then the style sheet it carries.
const std::string kLegacyMarker = "LEGACY WORKBOOK\n";

void WritePackage(const fs::path& file, const std::string& stylesXml)
{
    testing::WriteZip(file, {
                                {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
                                {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook/>"},
                                {"xl/styles.xml", stylesXml},
                            });
}

std::vector<std::string> CellStylesOf(const std::filesystem::path& workbook)
{
    const std::string bytes = ReadBytes(workbook);
    if (bytes.rfind(kLegacyMarker, 0) == 0)
        return excel_test::CellStyleNames(bytes.substr(kLegacyMarker.size()));
    return excel_test::CellStyleNames(testing::FindZipEntry(workbook, "xl/styles.xml").value_or(""));
}

std::string Utf8(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

// What a run did, in order: each event with the folder's names at that moment.
struct RunRecord {
    fs::path folder;
    std::vector<std::string> events;
    int instances = 0;
    std::string failAt;        // an event that throws instead ("SaveAs Book.xls 56", "PopUp")
    bool canSaveXlsb = true;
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
        if (!failAt.empty() && event.rfind(failAt, 0) == 0)
            throw PlatformError("injected failure at " + event);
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

// Every entry of the package is as it was but the style part, which lost its
// custom entries.
void ExpectOnlyTheStylePartCleaned(const xlsb::Parts& before, const xlsb::Parts& after)
{
    using Entries = std::map<std::string, std::string>;
    Entries expected(before.begin(), before.end());
    expected[xlsb::kStylesEntry] = PruneCellStylesBinBytes(expected[xlsb::kStylesEntry]).bytes;
    EXPECT_EQ(Entries(after.begin(), after.end()), expected);
    const BinaryStylePruning again = PruneCellStylesBinBytes(expected[xlsb::kStylesEntry]);
    EXPECT_EQ(again.removedCount, 0u) << "custom styles are left";
}

class RecordingWorkbook final : public excel::Workbook {
public:
    RecordingWorkbook(RunRecord& record, int instance, std::string path)
        : record_(record), instance_(instance), path_(std::move(path)) {}

    void SaveAs(const std::string& fileName, int32_t fileFormat) override
    {
        record_.Note(instance_, "SaveAs " + record_.Name(fileName) + " " + std::to_string(fileFormat));
        const std::string styles = StylesOfSource();
        if (fileFormat == excel::xlOpenXMLWorkbookMacroEnabled)
            WritePackage(fileName, styles);
        else
            WriteBytes(fileName, kLegacyMarker + styles);
        path_ = fileName;
    }

    void Close(bool saveChanges) override { record_.Note(instance_, std::string("Close ") + (saveChanges ? "true" : "false")); }

private:
    std::string StylesOfSource() const
    {
        const std::string bytes = ReadBytes(path_);
        if (bytes.rfind(kLegacyMarker, 0) == 0)
            return bytes.substr(kLegacyMarker.size());
        return testing::FindZipEntry(path_, "xl/styles.xml").value_or("");
    }

    RunRecord& record_;
    int instance_;
    std::string path_;
};

class RecordingWorkbooks final : public excel::Workbooks {
public:
    RecordingWorkbooks(RunRecord& record, int instance) : record_(record), instance_(instance) {}

    std::unique_ptr<excel::Workbook> Open(const std::string& fileName) override
    {
        record_.Note(instance_, "Open " + record_.Name(fileName));
        if (!fs::exists(fileName))
            throw PlatformError("no workbook at " + fileName);
        return std::make_unique<RecordingWorkbook>(record_, instance_, fileName);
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
        return fileFormat != excel::xlExcel12 || record_.canSaveXlsb;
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

TEST_F(CleanWorkbookTest, ConversionRunsFollowTheirStepsOnDisk)
{
    const struct {
        std::string chosen;
        std::vector<std::string> steps;
    } cases[] = {
        {"Book.xls",
         {"ScreenUpdating false | Book.xls", "DisplayAlerts false | Book.xls", "AskToUpdateLinks false | Book.xls",
          "Open Book.xls | Book.xls", "SaveAs Book.xlsm 52 | Book.xls", "Close true | Book.xls Book.xlsm",
          "Open Book.xlsm | Book.xls Book.xlsm", "SaveAs Book.xls 56 | Book.xls Book.xlsm",
          "Close true | Book.xls Book.xlsm", "DisplayAlerts true | Book.xls", "ScreenUpdating true | Book.xls"}},
        {"BOOK.XLS",
         {"ScreenUpdating false | BOOK.XLS", "DisplayAlerts false | BOOK.XLS", "AskToUpdateLinks false | BOOK.XLS",
          "Open BOOK.XLS | BOOK.XLS", "SaveAs BOOK.XLSm 52 | BOOK.XLS", "Close true | BOOK.XLS BOOK.XLSm",
          "Open BOOK.XLSm | BOOK.XLS BOOK.XLSm", "SaveAs BOOK.XLS 56 | BOOK.XLS BOOK.XLSm",
          "Close true | BOOK.XLS BOOK.XLSm", "DisplayAlerts true | BOOK.XLS", "ScreenUpdating true | BOOK.XLS"}},
        // The chosen .xlsb is kept until the save back replaces it.
        {"Book.xlsb",
         {"CanSaveFormat 50 | Book.xlsb", "ScreenUpdating false | Book.xlsb", "DisplayAlerts false | Book.xlsb",
          "AskToUpdateLinks false | Book.xlsb", "Open Book.xlsb | Book.xlsb", "SaveAs Book.xlsm 52 | Book.xlsb",
          "Close true | Book.xlsb Book.xlsm", "Open Book.xlsm | Book.xlsb Book.xlsm",
          "SaveAs Book.xlsb 50 | Book.xlsb Book.xlsm", "Close true | Book.xlsb Book.xlsm",
          "DisplayAlerts true | Book.xlsb", "ScreenUpdating true | Book.xlsb"}},
        {"Book.XlsB",
         {"CanSaveFormat 50 | Book.XlsB", "ScreenUpdating false | Book.XlsB", "DisplayAlerts false | Book.XlsB",
          "AskToUpdateLinks false | Book.XlsB", "Open Book.XlsB | Book.XlsB", "SaveAs Book.Xlsm 52 | Book.XlsB",
          "Close true | Book.XlsB Book.Xlsm", "Open Book.Xlsm | Book.XlsB Book.Xlsm",
          "SaveAs Book.XlsB 50 | Book.XlsB Book.Xlsm", "Close true | Book.XlsB Book.Xlsm",
          "DisplayAlerts true | Book.XlsB", "ScreenUpdating true | Book.XlsB"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        ScratchFolder caseFolder;
        record = RunRecord{caseFolder.Path()};
        messages.clear();
        const fs::path chosen = caseFolder / c.chosen;
        WriteBytes(chosen, kLegacyMarker + kStylesWithTwoCustom);

        auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
        CleanWorkbook(*fileSystem, chosen.string());

        EXPECT_EQ(record.Of(1), c.steps);
        EXPECT_THAT(messages, ElementsAre(kTwoRemoved, kFinished));
        // The messages come while the intermediate is cleaned, before the save back.
        const auto firstPopUp = std::find_if(record.events.begin(), record.events.end(),
                                             [](const std::string& e) { return e.rfind("#0 PopUp", 0) == 0; });
        const auto saveBack = std::find_if(record.events.begin(), record.events.end(), [](const std::string& e) {
            return e.find("SaveAs") != std::string::npos
                   && (e.find(" 56 |") != std::string::npos || e.find(" 50 |") != std::string::npos);
        });
        EXPECT_LT(firstPopUp, saveBack);
        EXPECT_EQ(testing::NamesIn(caseFolder.Path()), std::vector<std::string>{c.chosen});
        EXPECT_EQ(CellStylesOf(chosen), kOnlyBuiltIn);
        EXPECT_EQ(ReadBytes(chosen).rfind(kLegacyMarker, 0), 0u);
    }
}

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
        WriteBytes(folder / name, kLegacyMarker + kStylesWithTwoCustom);
    const auto before = folder.Names();
    for (const std::string name : {"Book.xltx", "notes.txt", "README", "False", "Book.xls.bak"})
        Run(name);
    EXPECT_EQ(record.instances, 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(folder.Names(), before);
    for (const std::string& name : before)
        EXPECT_EQ(ReadBytes(folder / name), kLegacyMarker + kStylesWithTwoCustom);
}

TEST_F(CleanWorkbookTest, ATakenIntermediateNameIsRefusedBeforeAnythingHappens)
{
    for (const auto& [chosen, taken] : {std::pair{"Book.xls", "Book.xlsm"}, {"BOOK.XLS", "BOOK.XLSm"},
                                        {"Book.xlsb", "Book.xlsm"}}) {
        SCOPED_TRACE(chosen);
        ScratchFolder caseFolder;
        record = RunRecord{caseFolder.Path()};
        WriteBytes(caseFolder / chosen, kLegacyMarker + kStylesWithTwoCustom);
        WriteBytes(caseFolder / taken, "the user's own workbook");

        auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
        try {
            CleanWorkbook(*fileSystem, (caseFolder / chosen).string());
            ADD_FAILURE() << "the run went ahead";
        } catch (const Error& error) {
            EXPECT_THAT(error.what(), HasSubstr((caseFolder / taken).string()));
            EXPECT_THAT(error.what(), HasSubstr("already exists"));
        }
        // An .xlsb asks the engine first whether it needs an intermediate at all.
        const std::vector<std::string> asked =
            std::string(chosen) == "Book.xlsb" ? std::vector<std::string>{"CanSaveFormat 50"} : std::vector<std::string>{};
        std::vector<std::string> events;
        for (const std::string& event : record.Of(1))
            events.push_back(event.substr(0, event.find(" |")));
        EXPECT_EQ(events, asked);
        EXPECT_EQ(ReadBytes(caseFolder / taken), "the user's own workbook");
        EXPECT_EQ(ReadBytes(caseFolder / chosen), kLegacyMarker + kStylesWithTwoCustom);
        EXPECT_EQ(testing::NamesIn(caseFolder.Path()).size(), 2u);
    }
}

TEST_F(CleanWorkbookTest, AnXlsbTheEngineCannotWriteBackIsCleanedInPlace)
{
    record.canSaveXlsb = false;
    testing::WriteZip(PathOf("Book.xlsb"), xlsb::WorkbookParts());
    const xlsb::Parts before = testing::ReadZipEntries(PathOf("Book.xlsb"));

    Run("Book.xlsb");

    EXPECT_EQ(record.Of(1), (std::vector<std::string>{"CanSaveFormat 50 | Book.xlsb", "ScreenUpdating false | Book.xlsb",
                                                      "ScreenUpdating true | Book.xlsb"}));
    EXPECT_THAT(messages, ElementsAre(u"Đã Xóa Xong:  3 styles Rác", kFinished));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"Book.xlsb"});
    ExpectOnlyTheStylePartCleaned(before, testing::ReadZipEntries(PathOf("Book.xlsb")));
}

TEST_F(CleanWorkbookTest, AFailureOnTheWayRemovesTheIntermediateAndKeepsTheChosenFile)
{
    const struct {
        std::string chosen;
        std::string failAt;
    } cases[] = {
        {"Book.xls", "SaveAs Book.xlsm 52"}, {"Book.xls", "Close true"},
        {"Book.xls", "PopUp"},                {"Book.xls", "Open Book.xlsm"},
        {"Book.xls", "SaveAs Book.xls 56"},   {"Book.xlsb", "PopUp"},
        {"Book.xlsb", "Open Book.xlsm"},      {"Book.xlsb", "SaveAs Book.xlsb 50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen + " failing at " + c.failAt);
        ScratchFolder caseFolder;
        record = RunRecord{caseFolder.Path()};
        record.failAt = c.failAt;
        const std::string original = kLegacyMarker + kStylesWithTwoCustom;
        WriteBytes(caseFolder / c.chosen, original);

        auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
        EXPECT_THROW(CleanWorkbook(*fileSystem, (caseFolder / c.chosen).string()), PlatformError);

        // The engine's flags are set back on the way out, in reverse order.
        std::vector<std::string> flags;
        for (const std::string& event : record.Of(1))
            if (event.rfind("DisplayAlerts", 0) == 0 || event.rfind("ScreenUpdating", 0) == 0)
                flags.push_back(event.substr(0, event.find(" |")));
        EXPECT_EQ(flags, (std::vector<std::string>{"ScreenUpdating false", "DisplayAlerts false", "DisplayAlerts true",
                                                   "ScreenUpdating true"}));
        EXPECT_EQ(ReadBytes(caseFolder / c.chosen), original);
        EXPECT_FALSE(fs::exists(caseFolder / "Book.xlsm"));
        EXPECT_FALSE(fs::exists(caseFolder / "Book.xlsm.zip"));
    }
}

std::string XlsStream(std::vector<std::string> styles, uint16_t version = 0x0600)
{
    xls::WorkbookLayout layout;
    layout.styleRecords = std::move(styles);
    layout.version = version;
    return xls::WorkbookStream(layout);
}

TEST_F(CleanWorkbookTest, AnXlsIsCleanedInPlaceAndOnlyAnOlderOneGoesToTheEngine)
{
    // An Excel 97-2003 workbook: no conversion, so the intermediate name does not matter.
    WriteBytes(folder / "Book.xls", xls::XlsFile(XlsStream(xls::SampleStyles())));
    WriteBytes(folder / "Book.xlsm", "the user's own workbook");
    Run("Book.xls");
    EXPECT_EQ(record.Of(1), (std::vector<std::string>{"ScreenUpdating false | Book.xls Book.xlsm",
                                                      "ScreenUpdating true | Book.xls Book.xlsm"}));
    EXPECT_THAT(messages, ElementsAre(kTwoRemoved, kFinished));
    const ole::CompoundFile cleaned(ReadBytes(folder / "Book.xls"));
    EXPECT_EQ(cleaned.ReadStream(*cleaned.FindChild(u"Workbook")), XlsStream(xls::SampleBuiltInStyles()));
    EXPECT_EQ(ReadBytes(folder / "Book.xlsm"), "the user's own workbook");

    // An Excel 5.0/95 workbook with macros would lose them: refused before any engine starts.
    record = RunRecord{folder.Path()};
    messages.clear();
    const std::string withMacros = xls::XlsFile(XlsStream({}, 0x0500), {}, "Book");
    WriteBytes(folder / "Old.xls", withMacros);
    EXPECT_THROW(Run("Old.xls"), XlsRefusedError);
    EXPECT_EQ(record.instances, 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(ReadBytes(folder / "Old.xls"), withMacros);

    // Without macros it is converted as before.
    WriteBytes(folder / "Plain.xls", testing::BuildCompoundFile({{"Book", XlsStream({}, 0x0500)}}));
    Run("Plain.xls");
    std::vector<std::string> steps;
    for (const std::string& event : record.Of(1))
        steps.push_back(event.substr(0, event.find(" |")));
    EXPECT_THAT(steps, ::testing::IsSupersetOf({"Open Plain.xls", "SaveAs Plain.xlsm 52", "SaveAs Plain.xls 56"}));
}

TEST_F(CleanWorkbookTest, APackageNameTheUserHasIsNeverRemoved)
{
    WriteBytes(folder / "Book.xls", kLegacyMarker + kStylesWithTwoCustom);
    WriteBytes(folder / "Book.xlsm.zip", "the user's own archive");
    EXPECT_THROW(Run("Book.xls"), Error);
    EXPECT_EQ(ReadBytes(folder / "Book.xlsm.zip"), "the user's own archive");
    EXPECT_EQ(ReadBytes(folder / "Book.xls"), kLegacyMarker + kStylesWithTwoCustom);
    EXPECT_FALSE(fs::exists(folder / "Book.xlsm"));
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

// The real application, with a stand-in engine that records being started.
class CleanWorkbookRealApplicationTest : public CleanWorkbookTest {
protected:
    void SetUp() override
    {
        CleanWorkbookTest::SetUp();
        const fs::path program = tools / "soffice";
        WriteBytes(program, "#!/bin/sh\ntouch '" + (tools / "started").string() + "'\nexit 1\n");
        ::chmod(program.c_str(), 0755);
        ::setenv("QUENDREL_SOFFICE", program.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("QUENDREL_SOFFICE"); }

    ScratchFolder toolFolder;
    const fs::path& tools = toolFolder.Path();
    ole::ScopedObjectFactory realExcel{excel::kExcelApplicationProgId,
                                       [] { return excel::CreateLibreOfficeApplication(); }};
};

TEST_F(CleanWorkbookRealApplicationTest, AZipBasedRunStartsNoEngine)
{
    WritePackage(folder / "Book.xlsx", kStylesWithTwoCustom);
    const int started = excel::LibreOfficeEngine::StartedConversions();
    Run("Book.xlsx");
    EXPECT_EQ(excel::LibreOfficeEngine::StartedConversions(), started);
    EXPECT_FALSE(fs::exists(tools / "started"));
    EXPECT_EQ(CellStylesOf(folder / "Book.xlsx"), kOnlyBuiltIn);
}

TEST_F(CleanWorkbookRealApplicationTest, ACancelledDialogStartsNothingAndSaysNothing)
{
    excel::SetOpenFilenameDialog([](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    const int started = excel::LibreOfficeEngine::StartedConversions();
    RunCleanupCommand();
    excel::SetOpenFilenameDialog(nullptr);
    EXPECT_EQ(excel::LibreOfficeEngine::StartedConversions(), started);
    EXPECT_FALSE(fs::exists(tools / "started"));
    EXPECT_TRUE(messages.empty());
}

TEST_F(CleanWorkbookRealApplicationTest, AnXlsbIsCleanedInPlaceWithoutTheEngine)
{
    testing::WriteZip(PathOf("Book.xlsb"), xlsb::WorkbookParts());
    const xlsb::Parts before = testing::ReadZipEntries(PathOf("Book.xlsb"));
    const int started = excel::LibreOfficeEngine::StartedConversions();
    Run("Book.xlsb");
    EXPECT_EQ(excel::LibreOfficeEngine::StartedConversions(), started);
    EXPECT_FALSE(fs::exists(tools / "started"));
    EXPECT_THAT(messages, ElementsAre(u"Đã Xóa Xong:  3 styles Rác", kFinished));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"Book.xlsb"});
    ExpectOnlyTheStylePartCleaned(before, testing::ReadZipEntries(PathOf("Book.xlsb")));

    // A second run finds nothing left to remove.
    messages.clear();
    Run("Book.xlsb");
    EXPECT_THAT(messages, ElementsAre(kNothingRemoved, kFinished));
}

TEST_F(CleanWorkbookRealApplicationTest, AnXlsIsCleanedInPlaceWithoutTheEngine)
{
    WriteBytes(folder / "Book.xls", xls::XlsFile(XlsStream(xls::SampleStyles())));
    const int started = excel::LibreOfficeEngine::StartedConversions();
    Run("Book.xls");
    EXPECT_EQ(excel::LibreOfficeEngine::StartedConversions(), started);
    EXPECT_FALSE(fs::exists(tools / "started"));
    EXPECT_THAT(messages, ElementsAre(kTwoRemoved, kFinished));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"Book.xls"});
}

TEST_F(CleanWorkbookRealApplicationTest, ABadXlsbIsRefusedAndLeftAsItWas)
{
    const std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');
    std::string truncatedStyles = xlsb::StylesPart(xlsb::SampleStyles());
    truncatedStyles.resize(truncatedStyles.size() / 2);
    // A record that claims about 2 GiB: type BrtBeginStyles, size 0x7FFFFFFF.
    const std::string hugeRecord = xlsb::StylesPart(xlsb::SampleStyles()) + "\xEB\x04\xFF\xFF\xFF\x07";
    xlsb::Parts withoutStyles = xlsb::WorkbookParts();
    std::erase_if(withoutStyles, [](const auto& part) { return part.first == xlsb::kStylesEntry; });

    const struct {
        const char* what;
        std::function<void(const std::string&)> write;
        const char* reason;
    } cases[] = {
        {"an encrypted workbook", [&](const std::string& path) { WriteBytes(path, ole); }, "encrypted"},
        {"no style part", [&](const std::string& path) { testing::WriteZip(path, withoutStyles); }, "xl/styles.bin"},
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

TEST_F(CleanWorkbookRealApplicationTest, AFailingEngineLeavesTheXlsAsItWas)
{
    WriteBytes(folder / "Book.xls", "legacy");
    EXPECT_THAT(RunExpectingFailure("Book.xls"), HasSubstr("LibreOffice could not convert"));
    EXPECT_TRUE(fs::exists(tools / "started"));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"Book.xls"});
    EXPECT_EQ(ReadBytes(folder / "Book.xls"), "legacy");
}

// Round trips through the real engine; pick them out with *LibreOffice*.
class CleanWorkbookLibreOfficeTest : public CleanWorkbookTest {
protected:
    ole::ScopedObjectFactory realExcel{excel::kExcelApplicationProgId,
                                       [] { return excel::CreateLibreOfficeApplication(excel::EngineSettings{"soffice"}); }};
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
    const int started = excel::LibreOfficeEngine::StartedConversions();

    Run("Styled Book.xls");

    EXPECT_EQ(excel::LibreOfficeEngine::StartedConversions(), started) << "cleaned in place, without a conversion";
    const ole::CompoundFile originalFile(original);
    const ole::CompoundFile cleanedFile(ReadBytes(xls));
    for (const ole::CompoundFileEntry& entry : originalFile.Entries())
        if (entry.type == ole::EntryType::Stream && entry.name != u"Workbook")
            EXPECT_EQ(cleanedFile.ReadStream(entry), originalFile.ReadStream(entry));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"Styled Book.xls"});
    EXPECT_TRUE(excel::HasSignatureOf(xls, excel_test::kXlsKind));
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
