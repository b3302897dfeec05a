#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "cleaning/CleanPackage.h"
#include "cleaning/PruneCellStyles.h"
#include "cleaning/PruneCellStylesBin.h"
#include "cleaning/XlsbFixture.h"
#include "platform/excel/ExcelApplication.h"
#include "platform/ole/AutomationObject.h"
#include "platform/scripting/FileSystemObject.h"
#include "platform/shell/ShellApplication.h"
#include "support/FileBytes.h"
#include "support/RecordingShell.h"
#include "support/ScratchFolder.h"
#include "support/Soffice.h"
#include "support/ZipArchive.h"

namespace quendrel {
namespace {

namespace xlsb = testing::xlsb;
namespace fs = std::filesystem;

using testing::ReadBytes;
using testing::ScratchFolder;

// --- The record framing ---------------------------------------------------

TEST(XlsbRecordEncoding, MatchesTheFormatsBytes)
{
    EXPECT_EQ(xlsb::SevenBit(0x026B), "\xEB\x04");
    EXPECT_EQ(xlsb::SevenBit(0x0030), "\x30");
    EXPECT_EQ(xlsb::SevenBit(0x0116), "\x96\x02");
    EXPECT_EQ(xlsb::SevenBit(200), "\xC8\x01");
    EXPECT_EQ(xlsb::SevenBit(0, 4), std::string("\x80\x80\x80\x00", 4));
    EXPECT_EQ(xlsb::Record(0x026C), std::string("\xEC\x04\x00", 3));
}

// --- The pure core --------------------------------------------------------

struct PruneCase {
    const char* name;
    std::string part;
    std::string expected;
    size_t removed;
};

std::vector<PruneCase> PruneCases()
{
    using namespace xlsb;
    const StyleEntry normal{u"Normal", 0, true, 0};
    const StyleEntry budget{u"Budget", 1, false};
    const StyleEntry changedGood{u"Good", 2, true, 26, 0x0004};
    const StyleEntry hiddenCustom{u"Hidden", 3, false, 0, 0x0002};
    // Over 127 bytes of body: the size takes two bytes.
    const StyleEntry longCustom{std::u16string(70, u'x'), 1, false};
    const StyleEntry longBuiltIn{u"Heading 1" + std::u16string(60, u' '), 1, true, 16};
    // A two-byte type whose low byte reads like a style entry's type (0xB0 0x02).
    const std::string lookalike = Record(0x0130, U32(1) + U16(0) + U8(0) + U8(0xFF) + WideString(u"Not a style"));
    const std::string future = Record(record::kFutureBegin, U32(7));

    std::vector<PruneCase> cases;
    cases.push_back({"SampleWorkbook", StylesPart(SampleStyles()), PrunedSampleStylesPart(), 3});
    cases.push_back({"CountFollowsKeptEntries",
                     StyleListBegin(9) + StyleRecord(budget) + StyleRecord(normal) + StyleRecord(hiddenCustom)
                         + StyleRecord(changedGood) + StyleListEnd(),
                     StyleListBegin(2) + StyleRecord(normal) + StyleRecord(changedGood) + StyleListEnd(), 2});
    cases.push_back({"MultiByteSizesAndTypes",
                     Record(record::kBeginStyleSheet) + StyleListBegin(4) + StyleRecord(longCustom)
                         + StyleRecord(normal, 4) + lookalike + StyleRecord(longBuiltIn) + future
                         + StyleRecord(budget, 3) + StyleListEnd() + Record(record::kEndStyleSheet, {}, 2),
                     Record(record::kBeginStyleSheet) + StyleListBegin(2) + StyleRecord(normal, 4) + lookalike
                         + StyleRecord(longBuiltIn) + future + StyleListEnd() + Record(record::kEndStyleSheet, {}, 2),
                     2});
    // Only the first list is edited; entries outside it stay whatever they are.
    cases.push_back({"OnlyInsideTheList",
                     StyleRecord(budget) + StyleListBegin(2) + StyleRecord(normal) + StyleRecord(budget)
                         + StyleListEnd() + StyleRecord(budget),
                     StyleRecord(budget) + StyleListBegin(1) + StyleRecord(normal) + StyleListEnd()
                         + StyleRecord(budget),
                     1});
    cases.push_back({"AllBuiltIn", StylesPart({normal, changedGood}), StylesPart({normal, changedGood}), 0});
    cases.push_back({"EmptyList", StylesPart({}), StylesPart({}), 0});
    return cases;
}

void PrintTo(const PruneCase& prune, std::ostream* out)
{
    *out << prune.name;
}

class PruneCellStylesBinBytesTest : public ::testing::TestWithParam<PruneCase> {};

TEST_P(PruneCellStylesBinBytesTest, KeepsBuiltInEntriesAndEveryOtherByte)
{
    const BinaryStylePruning result = PruneCellStylesBinBytes(GetParam().part);
    EXPECT_EQ(result.removedCount, GetParam().removed);
    EXPECT_EQ(result.bytes, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Parts, PruneCellStylesBinBytesTest, ::testing::ValuesIn(PruneCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PruneCellStylesBinBytesTest, NamesTheStylesItRemovesInListOrder)
{
    using namespace xlsb;
    const BinaryStylePruning result =
        PruneCellStylesBinBytes(StyleListBegin(4) + StyleRecord({u"Sổ tay 2", 1, false}) + StyleRecord({u"Normal", 0, true, 0}) +
                                StyleRecord({u"\U0001F4CA Chart", 2, false}) + StyleListEnd());
    EXPECT_EQ(result.removedNames, (std::vector<std::string>{"Sổ tay 2", "\xF0\x9F\x93\x8A Chart"}));
}

struct MalformedCase {
    const char* name;
    std::string part;
    std::string reason; // a piece of the error's text
};

std::vector<MalformedCase> MalformedCases()
{
    using namespace xlsb;
    const std::string good = StylesPart(SampleStyles());
    const std::string normal = StyleRecord({u"Normal", 0, true, 0});
    const std::string budget = StyleRecord({u"Budget", 1, false});
    const std::string list = StyleListBegin(2) + normal + budget + StyleListEnd();
    std::string shortName = normal;
    shortName[shortName.size() - 2 * 6 - 4] = 7; // "Normal" claims 7 characters

    return {
        {"TruncatedPart", good.substr(0, good.size() - 10), "claims"},
        {"CutInsideAType", Record(record::kBeginStyleSheet) + "\xEB", "type of the record at byte 3 is cut off"},
        {"CutBeforeTheSize", Record(record::kBeginStyleSheet) + SevenBit(record::kBeginStyles),
         "size of the record at byte 3 is cut off"},
        {"SizePastTheEnd", list + SevenBit(record::kFutureBegin) + SevenBit(20) + "abc", "claims 20 bytes, but only 3"},
        // 256 MiB claimed by the largest size four bytes can hold.
        {"HugeSize", list + SevenBit(record::kFutureBegin) + "\xFF\xFF\xFF\x7F" + "abc", "claims 268435455 bytes"},
        // Four gigabytes need a fifth size byte, which the format does not have.
        {"GigabyteSize", list + SevenBit(record::kFutureBegin) + "\xFF\xFF\xFF\xFF\x0F" + "abc",
         "size of the record at byte " + std::to_string(list.size()) + " is longer than 4 bytes"},
        {"TypeOfThreeBytes", list + "\x80\x80\x01" + SevenBit(0), "type of the record at byte "
                                                                      + std::to_string(list.size())
                                                                      + " is longer than 2 bytes"},
        {"NoStyleList", Record(record::kBeginStyleSheet) + normal + budget + Record(record::kEndStyleSheet),
         "no style list"},
        {"EmptyPart", "", "no style list"},
        {"ListNotClosed", StyleListBegin(2) + normal + budget + Record(record::kEndStyleSheet), "not closed"},
        {"ListBeginWithoutCount", Record(record::kBeginStyles, U16(2)) + normal + budget + StyleListEnd(),
         "too short for its count"},
        {"EntryTooShort",
         StyleListBegin(2) + normal + Record(record::kStyle, U32(1) + U16(0) + U8(0)) + StyleListEnd(),
         "style entry at byte " + std::to_string(StyleListBegin(2).size() + normal.size()) + " is too short"},
        {"EntryTooShortForItsName", StyleListBegin(2) + shortName + budget + StyleListEnd(),
         "too short for its name of 7 characters"},
        {"NameLengthOverflows",
         StyleListBegin(2) + normal + Record(record::kStyle, U32(1) + U16(0) + U8(0) + U8(0xFF) + U32(0x80000001))
             + StyleListEnd(),
         "too short for its name of 2147483649 characters"},
    };
}

void PrintTo(const MalformedCase& malformed, std::ostream* out)
{
    *out << malformed.name;
}

class PruneCellStylesBinMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(PruneCellStylesBinMalformedTest, IsRefusedWithItsReason)
{
    try {
        static_cast<void>(PruneCellStylesBinBytes(GetParam().part));
        FAIL() << "a malformed part was accepted";
    } catch (const StylePartFormatError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().reason), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, PruneCellStylesBinMalformedTest, ::testing::ValuesIn(MalformedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PruneCellStylesBinBytes, RefusesAListWithoutBuiltInStyle)
{
    const std::string part = xlsb::StylesPart({{u"Budget", 1, false}, {u"Title 3", 3, false}});
    try {
        static_cast<void>(PruneCellStylesBinBytes(part));
        FAIL() << "an all-custom list was pruned";
    } catch (const NoBuiltInStyleError& error) {
        EXPECT_NE(std::string(error.what()).find("no built-in style"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("left as it is"), std::string::npos) << error.what();
    }
}

// --- The file, through the file-system object ---------------------------

// What must not change when nothing is written.
struct XlsbFileState {
    std::string bytes;
    ino_t inode;
    timespec modified;

    bool operator==(const XlsbFileState& other) const
    {
        return bytes == other.bytes && inode == other.inode && modified.tv_sec == other.modified.tv_sec
               && modified.tv_nsec == other.modified.tv_nsec;
    }
};

class PruneCellStylesBinFileTest : public ::testing::Test {
protected:
    // Writes the file and dates it back, so that any rewrite shows in its time stamp.
    std::string Put(const std::string& name, const std::string& bytes)
    {
        const fs::path path = scratch_.Path() / name;
        testing::WriteBytes(path, bytes);
        const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, path.c_str(), longAgo, 0);
        return path.string();
    }

    static XlsbFileState State(const std::string& path)
    {
        struct stat info {};
        stat(path.c_str(), &info);
        return {ReadBytes(path), info.st_ino, info.st_mtim};
    }

    ScratchFolder scratch_;
    testing::RecordingShell popUps_;
    ole::ScopedObjectFactory fileSystem_{scripting::kFileSystemObjectProgId,
                                         [] { return std::make_unique<scripting::FileSystemObject>(); }};
};

TEST_F(PruneCellStylesBinFileTest, RemovesTheCustomEntriesAndTellsTheirCount)
{
    const std::string path = Put("styles.bin", xlsb::StylesPart(xlsb::SampleStyles()));

    EXPECT_TRUE(PruneCellStylesBin(path));

    EXPECT_EQ(ReadBytes(path), xlsb::PrunedSampleStylesPart());
    ASSERT_EQ(popUps_.boxes.size(), 1u);
    EXPECT_EQ(popUps_.boxes[0].text, u"Đã Xóa Xong:  3 styles Rác");
    EXPECT_EQ(popUps_.boxes[0].seconds, 2);
    EXPECT_EQ(popUps_.boxes[0].type, scripting::WshShell::kInformation);
}

TEST_F(PruneCellStylesBinFileTest, AnswersFalseAndTouchesNothing)
{
    const std::string prunable = xlsb::StylesPart(xlsb::SampleStyles());
    const struct {
        const char* fileName;
        std::string bytes;
    } cases[] = {
        {"styles.bin", xlsb::StylesPart({{u"Normal", 0, true, 0}, {u"Good", 2, true, 26}})}, // nothing to remove
        {"Styles.bin", prunable},
        {"styles.BIN", prunable},
        {"styles.xml", prunable},
        {"styles.bin.orig", prunable},
    };
    for (const auto& c : cases) {
        const std::string path = Put(c.fileName, c.bytes);
        const XlsbFileState before = State(path);
        EXPECT_FALSE(PruneCellStylesBin(path)) << c.fileName;
        EXPECT_TRUE(State(path) == before) << c.fileName << " was rewritten";
    }
    EXPECT_FALSE(PruneCellStylesBin((scratch_.Path() / "missing" / "styles.bin").string()));
    EXPECT_TRUE(popUps_.boxes.empty());
}

TEST_F(PruneCellStylesBinFileTest, RefusesWithThePathAndChangesNothing)
{
    for (const MalformedCase& malformed : MalformedCases()) {
        const std::string path = Put("styles.bin", malformed.part);
        const XlsbFileState before = State(path);
        try {
            PruneCellStylesBin(path);
            ADD_FAILURE() << malformed.name << " was accepted";
        } catch (const StylePartFormatError& error) {
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(malformed.reason), std::string::npos) << error.what();
        }
        EXPECT_TRUE(State(path) == before) << malformed.name << " was changed";
    }
    EXPECT_TRUE(popUps_.boxes.empty());
}

TEST_F(PruneCellStylesBinFileTest, LeavesAListWithoutBuiltInStyleAsItIs)
{
    const std::string path = Put("styles.bin", xlsb::StylesPart({{u"Budget", 1, false}, {u"Title 3", 3, false}}));
    const XlsbFileState before = State(path);
    try {
        PruneCellStylesBin(path);
        FAIL() << "an all-custom list was pruned";
    } catch (const NoBuiltInStyleError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find(path), std::string::npos) << text;
        EXPECT_NE(text.find("holds no built-in style"), std::string::npos) << text;
        EXPECT_NE(text.find("left as it is"), std::string::npos) << text;
    }
    EXPECT_TRUE(State(path) == before);
    EXPECT_TRUE(popUps_.boxes.empty());
}

TEST_F(PruneCellStylesBinFileTest, RefusesAnOversizedPartUnread)
{
    const std::string path = Put("styles.bin", "");
    fs::resize_file(path, kMaxStyleSheetBytes + 1); // sparse: no disk space used
    EXPECT_THROW(PruneCellStylesBin(path), StyleSheetTooLargeError);
    EXPECT_EQ(fs::file_size(path), kMaxStyleSheetBytes + 1);
    EXPECT_TRUE(popUps_.boxes.empty());
}

// The package handling with this pruner, as an .xlsb is cleaned in place.
class PruneCellStylesBinPackageTest : public PruneCellStylesBinFileTest {
protected:
    void CleanWorkbook(const std::string& path)
    {
        scripting::FileSystemObject runsFileSystem;
        CleanPackageStylePart(runsFileSystem, path, BinaryStylePart());
    }

    ole::ScopedObjectFactory shellApplication_{shell::kShellApplicationProgId,
                                               [] { return shell::CreateZipShellApplication(); }};
    ole::ScopedObjectFactory pauses_{excel::kExcelApplicationProgId,
                                     [] { return excel::CreateExcelApplication(); }};
};

TEST_F(PruneCellStylesBinPackageTest, CleansTheWorkbookInPlace)
{
    const std::string book = (scratch_.Path() / "Book.xlsb").string();
    testing::WriteZip(book, xlsb::WorkbookParts());

    CleanWorkbook(book);

    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : xlsb::WorkbookParts(xlsb::PrunedSampleStylesPart()))
        expected[name] = bytes;
    std::map<std::string, std::string> actual;
    for (const auto& [name, bytes] : testing::ReadZipEntries(book))
        actual[name] = bytes;
    EXPECT_EQ(actual, expected);
    ASSERT_EQ(popUps_.boxes.size(), 2u);
    EXPECT_EQ(popUps_.boxes[0].text, u"Đã Xóa Xong:  3 styles Rác");
    EXPECT_EQ(popUps_.boxes[1].text, u"Đã Thực Hiện Xong");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.Path()), fs::directory_iterator()), 1)
        << "something was left beside the workbook";
}

TEST_F(PruneCellStylesBinPackageTest, LeavesAWorkbookWithoutBuiltInStyleAsItWas)
{
    const std::string book = (scratch_.Path() / "Book.xlsb").string();
    testing::WriteZip(book, xlsb::WorkbookParts(xlsb::StylesPart({{u"Budget", 1, false}})));
    const std::string before = ReadBytes(book);

    try {
        CleanWorkbook(book);
        FAIL() << "an all-custom list was cleaned";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("holds no built-in style"), std::string::npos) << error.what();
    }
    EXPECT_EQ(testing::ReadZipEntry(book, xlsb::kStylesEntry), xlsb::StylesPart({{u"Budget", 1, false}}));
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.Path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(popUps_.boxes.empty());
}

// --- LibreOffice reads the cleaned workbook --------------------------------

// The names of the style list of an xlsx's xl/styles.xml, as written.
std::vector<std::string> CellStyleNames(const std::string& stylesXml)
{
    std::vector<std::string> names;
    const size_t listBegin = stylesXml.find("<cellStyles");
    const size_t listEnd = stylesXml.find("</cellStyles>");
    if (listBegin == std::string::npos || listEnd == std::string::npos)
        return names;
    const std::string list = stylesXml.substr(listBegin, listEnd - listBegin);
    const std::string marker = " name=\"";
    for (size_t at = list.find(marker); at != std::string::npos; at = list.find(marker, at)) {
        at += marker.size();
        names.push_back(list.substr(at, list.find('"', at) - at));
    }
    return names;
}

// The texts of the <si> items of xl/sharedStrings.xml.
std::vector<std::string> SharedStrings(const std::string& xml)
{
    std::vector<std::string> strings;
    for (size_t at = xml.find("<si>"); at != std::string::npos; at = xml.find("<si>", at + 1)) {
        const size_t end = xml.find("</si>", at);
        std::string text;
        for (size_t t = xml.find("<t", at); t != std::string::npos && t < end; t = xml.find("<t", t + 1)) {
            const size_t open = xml.find('>', t) + 1;
            text += xml.substr(open, xml.find("</t>", open) - open);
        }
        strings.push_back(text);
    }
    return strings;
}

// A cell's value as shown in the sheet: numbers as written, shared strings looked up.
std::string CellValue(const std::string& sheetXml, const std::vector<std::string>& strings, const std::string& ref)
{
    const size_t cell = sheetXml.find("<c r=\"" + ref + "\"");
    if (cell == std::string::npos)
        return "<no cell " + ref + ">";
    const size_t tagEnd = sheetXml.find('>', cell);
    const std::string tag = sheetXml.substr(cell, tagEnd - cell);
    const size_t valueBegin = sheetXml.find("<v>", tagEnd) + 3;
    const std::string value = sheetXml.substr(valueBegin, sheetXml.find("</v>", valueBegin) - valueBegin);
    if (tag.find("t=\"s\"") == std::string::npos)
        return value;
    const size_t index = std::stoul(value);
    return index < strings.size() ? strings[index] : "<no string " + value + ">";
}

struct ConvertedWorkbook {
    std::vector<std::string> styleNames;
    std::map<std::string, std::string> values; // cell reference -> value
};

ConvertedWorkbook ReadConverted(const fs::path& xlsx)
{
    const std::vector<std::string> strings = SharedStrings(testing::ReadZipEntry(xlsx, "xl/sharedStrings.xml"));
    const std::string sheet = testing::ReadZipEntry(xlsx, "xl/worksheets/sheet1.xml");
    ConvertedWorkbook workbook{CellStyleNames(testing::ReadZipEntry(xlsx, "xl/styles.xml")), {}};
    for (const char* ref : {"A1", "B1", "A2", "B2", "A3"})
        workbook.values[ref] = CellValue(sheet, strings, ref);
    return workbook;
}

TEST(PruneCellStylesBinWithLibreOffice, OpensTheCleanedWorkbookWithItsValuesAndNoCustomStyle)
{
    if (!testing::HaveSoffice())
        GTEST_SKIP() << "soffice is not installed";

    ScratchFolder scratch;
    const fs::path original = scratch.Path() / "Original.xlsb";
    const fs::path cleaned = scratch.Path() / "Cleaned.xlsb";
    testing::WriteZip(original, xlsb::WorkbookParts());
    testing::WriteZip(cleaned, xlsb::WorkbookParts());
    const BinaryStylePruning pruning = PruneCellStylesBinBytes(testing::ReadZipEntry(cleaned, xlsb::kStylesEntry));
    ASSERT_EQ(pruning.removedCount, 3u);
    testing::ReplaceZipEntry(cleaned, xlsb::kStylesEntry, pruning.bytes);

    const fs::path out = scratch.Path() / "out";
    const testing::SofficeRun run = testing::ConvertWithSoffice({original, cleaned}, "xlsx", out);
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_TRUE(fs::exists(out / "Original.xlsx")) << run.output;
    ASSERT_TRUE(fs::exists(out / "Cleaned.xlsx")) << run.output;

    const std::map<std::string, std::string> expectedValues{
        {"A1", "42"}, {"B1", "Hello"}, {"A2", "3.5"}, {"B2", "inline text"}, {"A3", "7"}};
    const ConvertedWorkbook before = ReadConverted(out / "Original.xlsx");
    const ConvertedWorkbook after = ReadConverted(out / "Cleaned.xlsx");
    EXPECT_EQ(before.values, expectedValues);
    EXPECT_EQ(after.values, expectedValues);
    // The custom styles are in the uncleaned workbook and gone from the cleaned
    // one; every other style (Normal, the changed Good, LibreOffice's own) stays.
    const std::vector<std::string> customs{"Budget", "Title 3", "Ngân sách"};
    const auto contains = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::vector<std::string> expectedNames;
    for (const std::string& name : before.styleNames)
        if (!contains(customs, name))
            expectedNames.push_back(name);
    for (const std::string& custom : customs)
        EXPECT_TRUE(contains(before.styleNames, custom)) << custom << " missing from the uncleaned workbook";
    EXPECT_EQ(after.styleNames, expectedNames);
    EXPECT_TRUE(contains(after.styleNames, "Normal"));
}

} // namespace
} // namespace quendrel
