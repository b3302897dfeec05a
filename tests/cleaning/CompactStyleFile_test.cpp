/*
 * Writes small workbooks to a scratch folder, runs the package cleaning over them and compares the
 * stored style part, the pop-up texts and the remaining file names with what the in-memory prune
 * and compact functions give for the same bytes. Pruning has to come first, since compaction works
 * on the pruned part, and a part that cannot be compacted is still stored pruned. One test makes a
 * chosen file creation fail, to show that a run which breaks after the pruning puts the workbook
 * back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cleaning/CleanPackage.h"
#include "formats/CompactCellStyleFormats.h"
#include "formats/CompactCellStyleFormatsBin.h"
#include "cleaning/PackageFixture.h"
#include "cleaning/PruneCellStyles.h"
#include "cleaning/PruneCellStylesBin.h"
#include "cleaning/XlsbFixture.h"
#include "formats/Utf.h"
#include "ui/Catalog.h"
#include "platform/excel/ExcelApplication.h"
#include "errors/Errors.h"
#include "platform/ole/AutomationObject.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/shell/ShellApplication.h"
#include "support/RecordingShell.h"
#include "support/ScratchFolder.h"

namespace quendrel {
namespace {

using namespace quendrel::testing::package;
using ::testing::ElementsAre;

// The last pop-up of a run that succeeds, after the removal count and the compaction's outcome.
const std::u16string kFinished = u"Đã Thực Hiện Xong";

// Pauses cost nothing.
class InstantExcel : public excel::Application {
public:
    // In Excel, False is the answer of a cancelled dialog.
    excel::OpenFilenameAnswer GetOpenFilename(const std::string&) override { return false; }
    void SetScreenUpdating(bool) override {}
    bool ScreenUpdating() const override { return true; }
    void SetDisplayAlerts(bool) override {}
    bool DisplayAlerts() const override { return true; }
    void SetAskToUpdateLinks(bool) override {}
    bool AskToUpdateLinks() const override { return true; }
    // Throwing makes a test fail visibly if the cleaning ever reaches for open workbooks.
    excel::Workbooks& GetWorkbooks() override { throw PlatformError("no workbooks here"); }
    bool CanSaveFormat(int32_t) const override { return false; }
    bool WAIT(double) override { return true; }
};

// Formats 0-4; cell formats on 0 and 3; Normal on 0 and two custom styles.
std::string SheetWithOrphans(const std::string& tail = "</styleSheet>")
{
    // The custom styles use formats 1 and 3. Once both are pruned, the second cell format still
    // refers to 3; compaction moves it to Normal's format 0, so 1 to 4 are unused and four formats
    // go. `tail` replaces the closing tag, which lets a case produce a sheet that does not parse.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<styleSheet xmlns=\"m\"><cellStyleXfs count=\"5\">"
           "<xf fontId=\"0\"/><xf fontId=\"1\"/><xf fontId=\"2\"/><xf fontId=\"3\"/><xf fontId=\"4\"/></cellStyleXfs>"
           "<cellXfs count=\"2\"><xf xfId=\"0\"/><xf xfId=\"3\"/></cellXfs><cellStyles count=\"3\">"
           + CellStyle("Normal", 0, 0) + CellStyle("Custom A", 1) + CellStyle("Custom B", 3) + "</cellStyles>" + tail;
}

std::string Dangling()
{
    // If the searched text ever vanished from SheetWithOrphans, find would give npos and replace
    // would throw std::out_of_range, so the case cannot quietly become a valid sheet. Index 9 lies
    // outside the five formats 0 to 4.
    std::string sheet = SheetWithOrphans();
    const std::string good = "<xf xfId=\"3\"/>";
    return sheet.replace(sheet.find(good), good.size(), "<xf xfId=\"9\"/>");
}

struct PackageCase {
    const char* name;
    std::string entryName;
    std::string part;
    // Zero means that no removal pop-up is expected.
    size_t prunedStyles;
    bool compacts;    // whether formats are removed
    const char* note; // a piece of the compaction's message; empty: none expected
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the whole part.
void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.name; }

std::vector<PackageCase> PackageCases()
{
    // The second case feeds in a part that is already pruned, which separates the compaction from
    // the pruning: no styles go, yet the same four formats do.
    return {
        // The cell format in Custom B's format takes Normal's, which leaves that format unused too.
        {"PrunedThenCompacted", "xl/styles.xml", SheetWithOrphans(), 2, true,
         "Removed 4 unused cell-style formats; 1 cell format whose style was removed is now based on Normal"},
        {"NothingToPruneStillCompacts", "xl/styles.xml",
         PruneCellStylesText(SheetWithOrphans()).text, 0, true, "Removed 4"},
        {"DanglingReferenceOnlyPrunes", "xl/styles.xml", Dangling(), 2, false,
         "not compacted: cell format 1 refers to cell-style format 9, but the list holds 5"},
        {"UnparsedSheetOnlyPrunes", "xl/styles.xml", SheetWithOrphans("<!-- cut off"), 2, false,
         "the style part does not parse: a comment that is not closed"},
        {"BinaryPart", "xl/styles.bin", testing::xlsb::StylesPart(testing::xlsb::SampleStyles()), 3, true,
         "Removed 3 unused cell-style formats"},
    };
}

class CompactPackage : public ::testing::TestWithParam<PackageCase> {
protected:
    testing::ScratchFolder folder;
    testing::RecordingShell popUps;
    ole::ScopedObjectFactory excel{excel::kExcelApplicationProgId, [] { return std::make_unique<InstantExcel>(); }};
    ole::ScopedObjectFactory shellFactory{shell::kShellApplicationProgId,
                                          [] { return shell::CreateZipShellApplication(); }};
    // Serves code that creates its own file-system object by ProgID; `fileSystem` below is the one
    // a test passes to the run itself.
    ole::ScopedObjectFactory prunersFileSystem{scripting::kFileSystemObjectProgId,
                                               [] { return std::make_unique<scripting::FileSystemObject>(); }};
    scripting::FileSystemObject fileSystem;
};

TEST_P(CompactPackage, CompactsAfterPruningAndTellsTheOutcome)
{
    const PackageCase& c = GetParam();
    const bool binary = c.entryName == "xl/styles.bin";
    const std::string book = folder / (binary ? "Book.xlsb" : "Book.xlsx");
    WritePackage(book, {{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<workbook/>"}, {c.entryName, c.part}});
    // The expected bytes come from the in-memory functions, in the order the run uses: prune
    // first, then compact the pruned result.
    const std::string pruned = binary ? PruneCellStylesBinBytes(c.part).bytes : PruneCellStylesText(c.part).text;
    const formats::CellStyleFormatCompaction compacted =
        binary ? formats::CompactCellStyleFormatsBinBytes(pruned) : formats::CompactCellStyleFormatsText(pruned);
    // Stops here if the input no longer behaves as the case says; otherwise the choice of expected
    // bytes further down would check the wrong branch.
    ASSERT_EQ(compacted.removedCount > 0, c.compacts);

    CleanPackageStylePart(fileSystem, book, binary ? BinaryStylePart({true}) : XmlStylePart({true}));

    std::vector<std::u16string> expected;
    if (c.prunedStyles > 0)
        expected.push_back(RemovedStylesMessage(c.prunedStyles));
    // Shown in the run's language; what it says is checked in English.
    expected.push_back(quendrel::text::Compaction(compacted, c.part.size()));
    // The expected pop-up was built above, before the switch, so it stays in the run's language.
    // The check in between is non-fatal, so the switch back is reached even when it fails.
    SetRunLanguage(quendrel::Language::English);
    EXPECT_THAT(formats::Utf8FromUtf16(quendrel::text::Compaction(compacted, c.part.size())), ::testing::HasSubstr(c.note));
    SetRunLanguage(quendrel::Language::Vietnamese);
    expected.push_back(kFinished);
    EXPECT_EQ(popUps.texts(), expected);
    // When nothing is compacted, the pruned part must still have been stored.
    EXPECT_EQ(ReadPackage(book).at(c.entryName), c.compacts ? compacted.bytes : pruned);
    EXPECT_THAT(folder.Names(), ElementsAre(binary ? "Book.xlsb" : "Book.xlsx"));
}

// The generated suffix becomes part of the test's name, so case names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Packages, CompactPackage, ::testing::ValuesIn(PackageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The run's file-system object, whose `failingWrite`-th file creation fails.
class FailingWrites : public scripting::FileSystemObject {
public:
    // The counter belongs to the test and must outlive this object; `failingWrite` counts from 1.
    FailingWrites(int& writes, int failingWrite) : writes_(writes), failingWrite_(failingWrite) {}
    std::unique_ptr<scripting::TextStream> CreateTextFile(const std::string& path, bool overwrite) override
    {
        // The failing attempt is counted too: with `failingWrite` 2 the counter goes to 1, then 2,
        // and throws before the base class creates a file.
        if (++writes_ == failingWrite_)
            throw PlatformError("injected: cannot write " + path);
        return FileSystemObject::CreateTextFile(path, overwrite);
    }

private:
    int& writes_;
    int failingWrite_;
};

TEST_F(CompactPackage, AFailedWriteOfTheCompactedPartRestoresTheWorkbook)
{
    const std::string book = folder / "Book.xlsx";
    WritePackage(book, {{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<workbook/>"},
                        {"xl/styles.xml", SheetWithOrphans()}});
    const Contents before = ReadPackage(book);
    int writes = 0;
    FailingWrites failing(writes, 2);

    // Stays empty if nothing is thrown, and then the text checks below fail.
    std::string message;
    try {
        CleanPackage(failing, book, {true});
    } catch (const PlatformError& error) {
        message = error.what();
    }

    EXPECT_EQ(writes, 2) << "the pruning wrote, then the compaction failed";
    EXPECT_THAT(message, ::testing::HasSubstr("injected: cannot write"));
    EXPECT_THAT(message, ::testing::HasSubstr("the workbook was left as it was"));
    EXPECT_EQ(ReadPackage(book), before);
    EXPECT_THAT(folder.Names(), ElementsAre("Book.xlsx"));
}

// Without the compaction option the cell format keeps its reference to format 3, and no compaction
// message appears between the two pop-ups.
TEST_F(CompactPackage, APlainCleanLeavesTheFormats)
{
    const std::string book = folder / "Book.xlsx";
    WritePackage(book, {{"xl/workbook.xml", "<workbook/>"}, {"xl/styles.xml", SheetWithOrphans()}});
    CleanPackage(fileSystem, book);
    EXPECT_EQ(ReadPackage(book).at("xl/styles.xml"), PruneCellStylesText(SheetWithOrphans()).text);
    EXPECT_EQ(popUps.texts(), (std::vector<std::u16string>{RemovedStylesMessage(2), kFinished}));
}

} // namespace
} // namespace quendrel
