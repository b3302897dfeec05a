/*
 * Checks that merging identical cell formats in a spreadsheet's style sheet, and renumbering the
 * sheets to match, leaves every referenced format looking as it did. Small builders assemble style
 * sheets and worksheets as text, and tables of cases pair an input with the exact bytes, position
 * map or refusal it must give. A scanner first collects the positions a sheet uses, the merge
 * turns those into a smaller style sheet and a map from old to new positions, and a renumberer
 * applies that map to the sheet. The last merge test runs this whole path. A separate reader made
 * of plain searches confirms the results without relying on the code under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "formats/FormatError.h"
#include "formats/MergeCellFormats.h"

namespace quendrel::formats {
namespace {

// --- Style sheets -------------------------------------------------------------------

const std::string kFont0 = "<font><sz val=\"11\"/><name val=\"Calibri\"/></font>";
const std::string kBold = "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font>";
const std::string kItalic = "<font><i/><sz val=\"11\"/><name val=\"Calibri\"/></font>";
// Fills 0 and 1 hold places reserved by the file format, so the none and gray125 patterns open the
// fill list in each style sheet built from Lists.
const std::string kNoFill = "<fill><patternFill patternType=\"none\"/></fill>";
const std::string kGray = "<fill><patternFill patternType=\"gray125\"/></fill>";
const std::string kRed = "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFF0000\"/></patternFill></fill>";
const std::string kBorder0 = "<border><left/><right/><top/><bottom/><diagonal/></border>";
const std::string kThin = "<border><left style=\"thin\"/><right/><top/><bottom/><diagonal/></border>";

// The count attribute comes from the entries themselves. An expected sheet with fewer entries thus
// carries a smaller count, and the byte comparison fails if the merge removes entries without
// rewriting that number.
std::string List(const std::string& name, const std::vector<std::string>& entries)
{
    std::string out = "<" + name + " count=\"" + std::to_string(entries.size()) + "\">";
    for (const std::string& entry : entries)
        out += entry;
    return out + "</" + name + ">";
}

// What varies between the style sheets under test. The defaults hold one spare font, kBold: a case
// whose formats do not name font 1 must expect it to be removed, or set fonts to leave it out.
struct Lists {
    std::vector<std::string> cellFormats;
    std::vector<std::string> fonts = {kFont0, kBold};
    std::vector<std::string> fills = {kNoFill, kGray};
    std::vector<std::string> borders = {kBorder0};
    std::vector<std::string> numberFormats;
    // Raw text and not a vector, because a differential format carries its own number format
    // inline and the merge has to honour the id named there.
    std::string dxfs = "<dxfs count=\"0\"/>";
};

// Builds both the input and the expected result of a case, so the comparison is byte for byte and
// anything outside the lists must come through untouched. The numFmts element is left out
// altogether when there are no custom number formats.
std::string Sheet(const Lists& lists)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           + (lists.numberFormats.empty() ? std::string() : List("numFmts", lists.numberFormats))
           + List("fonts", lists.fonts) + List("fills", lists.fills) + List("borders", lists.borders)
           + "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
           + List("cellXfs", lists.cellFormats)
           + "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
           + lists.dxfs + "</styleSheet>";
}

// A cell format with every id written out, and what follows them.
std::string Xf(int numFmt, int font, int fill, int border, const std::string& rest = "")
{
    // The text stops inside the start tag. The caller's rest has to add any further attributes and
    // close the element, with "/>" or with ">", children and "</xf>".
    return "<xf numFmtId=\"" + std::to_string(numFmt) + "\" fontId=\"" + std::to_string(font) + "\" fillId=\""
           + std::to_string(fill) + "\" borderId=\"" + std::to_string(border) + "\" xfId=\"0\"" + rest;
}

CellFormatIndices Indices(const std::vector<std::uint32_t>& positions)
{
    CellFormatIndices indices;
    for (const std::uint32_t position : positions)
        indices.Insert(position);
    return indices;
}

// Stands in newPosition for a format that has no place in the merged list.
constexpr std::uint32_t kGone = kDroppedCellFormat;

// One row of the merge table. An expected value with no cell formats, written {}, means that the
// merge must report no change. newPosition has one entry for each input format, indexed by its old
// position.
struct MergeCase {
    const char* name;
    Lists input;
    // Positions the sheets use. Format 0 survives even when it is not listed here.
    std::vector<std::uint32_t> referenced;
    Lists expected; // what the part becomes
    std::vector<std::uint32_t> newPosition;
    // Names number format ids in use outside the style sheet, which must survive although nothing
    // inside it mentions them.
    MergeOptions options = {};
};

// GoogleTest finds this overload by argument lookup and prints the case name in failures instead
// of a dump of the object's bytes.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

// Globals in one source file are initialised in the order they are written. This has to stay below
// the font, fill and border strings it copies and above the constants that call With, or they
// would be built from strings that do not exist yet.
const Lists kBase;

// Takes the lists by value, so a case can alter its own copy and kBase stays as it is for the next
// one.
Lists With(std::vector<std::string> cellFormats, Lists lists = kBase)
{
    lists.cellFormats = std::move(cellFormats);
    return lists;
}

const std::string kPlain = Xf(0, 0, 0, 0, "/>");
const std::string kBoldXf = Xf(0, 1, 0, 0, " applyFont=\"1\"/>");

// Reading the first row: formats 0 and 3 are plain, 1 and 2 are bold, and 1, 2 and 3 are in use.
// The first of each kind stays, which leaves two formats and the map {0, 1, 1, 0}. Cases that need
// other fonts, fills or borders build their lists in a lambda called on the spot.
const MergeCase kMergeCases[] = {
    {"IdenticalFormatsBecomeTheFirstOfThem",
     With({kPlain, kBoldXf, kBoldXf, kPlain}), {1, 2, 3},
     With({kPlain, kBoldXf}), {0, 1, 1, 0}},
    {"DefaultsWrittenOutOrLeftOutAreTheSame",
     With({kPlain, "<xf fontId=\"1\" applyFont=\"true\"/>",
           Xf(0, 1, 0, 0, " applyFont=\"1\" quotePrefix=\"0\"><alignment horizontal=\"general\"/></xf>"),
           Xf(0, 1, 0, 0, " applyFont=\"1\"><alignment vertical=\"bottom\" wrapText=\"false\"/>"
                          "<protection locked=\"true\"/></xf>")}),
     {1, 2, 3},
     With({kPlain, "<xf fontId=\"1\" applyFont=\"true\"/>"}), {0, 1, 1, 1}},
    {"FontsAreComparedByContent",
     [] {
         // Format 2 names font 2, which spells bold as b val="1" where font 1 has a bare b. Both
         // mean the same, so font 2 goes, format 2 comes to name font 1 and is then identical to
         // format 1.
         Lists lists = With({kPlain, kBoldXf, Xf(0, 2, 0, 0, " applyFont=\"1\"/>")});
         lists.fonts = {kFont0, kBold, "<font><b val=\"1\"/><sz val=\"11\"/><name val=\"Calibri\"/></font>"};
         return lists;
     }(),
     {1, 2},
     With({kPlain, kBoldXf}), {0, 1, 1}},
    {"UnusedFormatsGoAndTheFontsAreRenumbered",
     [] {
         // Only format 2 is in use. Format 1 goes and takes the bold font with it, so the italic
         // font moves from 2 to 1 and the surviving format has to be rewritten with fontId 1.
         Lists lists = With({kPlain, kBoldXf, Xf(0, 2, 0, 0, " applyFont=\"1\"/>")});
         lists.fonts = {kFont0, kBold, kItalic};
         return lists;
     }(),
     {2},
     [] {
         Lists lists = With({kPlain, Xf(0, 1, 0, 0, " applyFont=\"1\"/>")});
         lists.fonts = {kFont0, kItalic};
         return lists;
     }(),
     {0, kGone, 1}},
    {"FormatZeroStaysWhenNothingNamesIt",
     With({kBoldXf, kPlain, kBoldXf}), {},
     [] {
         // Format 2 has the same content as format 0, but nothing references it, so it maps to
         // kGone and not to 0. Unused formats are dropped, not matched.
         Lists lists = With({kBoldXf});
         lists.fonts = {kFont0, kBold}; // format 0 keeps its font
         return lists;
     }(),
     {0, kGone, kGone}},
    {"AFormatIdenticalToFormatZeroBecomesZero",
     With({kBoldXf, kPlain, kBoldXf}), {1, 2},
     With({kBoldXf, kPlain}), {0, 1, 0}},
    {"TheReservedFillsStayAndOnlyThemselves",
     [] {
         // Formats 2 and 3 are in use and name fills 3 and 4. Format 1, the one user of fill 2,
         // goes, and fill 2 with it, so fills 3 and 4 become 2 and 3.
         Lists lists = With({kPlain, Xf(0, 0, 2, 0, " applyFill=\"1\"/>"), Xf(0, 0, 3, 0, " applyFill=\"1\"/>"),
                             Xf(0, 0, 4, 0, " applyFill=\"1\"/>")});
         lists.fills = {kNoFill, kGray, kRed, kNoFill, kRed};
         return lists;
     }(),
     {2, 3},
     [] {
         Lists lists = With({kPlain, Xf(0, 0, 2, 0, " applyFill=\"1\"/>"), Xf(0, 0, 3, 0, " applyFill=\"1\"/>")});
         // The none fill at position 2 equals fill 0 in content and is still kept apart. The
         // reserved fills are not merged with later ones, in either direction.
         lists.fills = {kNoFill, kGray, kNoFill, kRed};
         lists.fonts = {kFont0}; // the bold font nothing names goes too
         return lists;
     }(),
     {0, kGone, 1, 2}},
    {"BordersByContentAndBooleansInEitherSpelling",
     [] {
         // Border 2 differs from kThin in spelling alone: outline="true" and a right style of
         // "none" are the defaults, and an empty left element equals a self-closed one. It folds
         // into border 1, which makes format 2 the same as format 1.
         Lists lists = With({kPlain, Xf(0, 0, 0, 1, "/>"), Xf(0, 0, 0, 2, "/>")});
         lists.borders = {kBorder0, kThin,
                          "<border outline=\"true\"><left style=\"thin\"></left><right style=\"none\"/><top/>"
                          "<bottom/><diagonal/></border>"};
         return lists;
     }(),
     {1, 2},
     [] {
         Lists lists = With({kPlain, Xf(0, 0, 0, 1, "/>")});
         lists.borders = {kBorder0, kThin};
         lists.fonts = {kFont0};
         return lists;
     }(),
     {0, 1, 1}},
    {"NumberFormatsByCodeAndTheUnnamedOnesGo",
     [] {
         // Codes are compared after entities are decoded, so 164 and 165 both read "$"0.00 and
         // format 2 becomes format 1. Id 166 goes with the unused format 3, and 167 goes because
         // nothing names it. Id 169 stays for the dxf and 168 for the MergeOptions at the end of
         // the case. Surviving number formats keep their ids, unlike fonts, fills and borders,
         // which are renumbered by position.
         Lists lists = With({kPlain, Xf(164, 0, 0, 0, "/>"), Xf(165, 0, 0, 0, "/>"), Xf(166, 0, 0, 0, "/>")});
         lists.numberFormats = {"<numFmt numFmtId=\"164\" formatCode=\"&quot;$&quot;0.00\"/>",
                                "<numFmt numFmtId=\"165\" formatCode='\"$\"0.00'/>",
                                "<numFmt numFmtId=\"166\" formatCode=\"0.000\"/>",
                                "<numFmt numFmtId=\"167\" formatCode=\"0.0\"/>",
                                "<numFmt numFmtId=\"168\" formatCode=\"0.0%\"/>",
                                "<numFmt numFmtId=\"169\" formatCode=\"0%\"/>"};
         lists.dxfs = "<dxfs count=\"1\"><dxf><numFmt numFmtId=\"169\" formatCode=\"0%\"/></dxf></dxfs>";
         return lists;
     }(),
     {1, 2},
     [] {
         Lists lists = With({kPlain, Xf(164, 0, 0, 0, "/>")});
         lists.numberFormats = {"<numFmt numFmtId=\"164\" formatCode=\"&quot;$&quot;0.00\"/>",
                                "<numFmt numFmtId=\"168\" formatCode=\"0.0%\"/>",
                                "<numFmt numFmtId=\"169\" formatCode=\"0%\"/>"};
         lists.dxfs = "<dxfs count=\"1\"><dxf><numFmt numFmtId=\"169\" formatCode=\"0%\"/></dxf></dxfs>";
         lists.fonts = {kFont0};
         return lists;
     }(),
     {0, 1, 1, kGone},
     MergeOptions{{168}}},
    {"ABuiltInNumberFormatIsNoCustomOneWithItsCode",
     [] {
         // Id 14 is built in, and a reader may show it by its own locale whatever code is written
         // here. Id 170 has the same code but is custom, so the two formats must not be merged.
         Lists lists = With({kPlain, Xf(14, 0, 0, 0, "/>"), Xf(170, 0, 0, 0, "/>")});
         lists.numberFormats = {"<numFmt numFmtId=\"14\" formatCode=\"m/d/yyyy\"/>",
                                "<numFmt numFmtId=\"170\" formatCode=\"m/d/yyyy\"/>"};
         // Without this line the default bold font would be unused and removed, and the part would
         // change although the case expects it not to.
         lists.fonts = {kFont0};
         return lists;
     }(),
     {1, 2}, {}, {0, 1, 2}},
    {"FormatsThatDifferStay",
     With({kPlain,
           Xf(0, 1, 0, 0, "/>"),                                // apply flag left out
           Xf(0, 1, 0, 0, " applyFont=\"0\"/>"),               // written off
           kBoldXf,                                             // written on
           "<xf numFmtId=\"0\" fontId=\"1\" xfId=\"1\" applyFont=\"1\"/>", // another parent
           Xf(0, 1, 0, 0, " applyFont=\"1\"><alignment horizontal=\"center\"/></xf>"),
           Xf(0, 1, 0, 0, " applyFont=\"1\"><protection locked=\"0\"/></xf>"),
           Xf(0, 1, 0, 0, " applyFont=\"1\" quotePrefix=\"1\"/>")}),
     {1, 2, 3, 4, 5, 6, 7}, {}, {0, 1, 2, 3, 4, 5, 6, 7}},
    {"WhatCannotBeJudgedStaysAFormatOfItsOwn",
     [] {
         // Five kinds of format that stay distinct even when listed twice with the same text: an
         // extension list, an attribute with an unknown prefix, a flag that is no boolean, a
         // reference to an undeclared entity, and a repeated child element. Keeping a duplicate
         // costs a little space, while a wrong merge would change how cells look.
         const std::string extension = Xf(0, 1, 0, 0, "><extLst><ext uri=\"{X}\"/></extLst></xf>");
         const std::string unknown = Xf(0, 1, 0, 0, " x14ac:flag=\"1\"/>");
         const std::string oddFlag = Xf(0, 1, 0, 0, " applyFont=\"yes\"/>");
         const std::string reference = Xf(0, 1, 0, 0, "><alignment horizontal=\"&center;\"/></xf>");
         const std::string twice = Xf(0, 1, 0, 0, "><alignment/><alignment/></xf>");
         // Formats 11 to 14 name fonts 2 to 5, one each. If any two of those fonts were merged,
         // two of these formats would become equal and the identity map expected below would
         // break.
         Lists lists = With({kPlain, extension, extension, unknown, unknown, oddFlag, oddFlag, reference, reference,
                             twice, twice, Xf(0, 2, 0, 0, "/>"), Xf(0, 3, 0, 0, "/>"), Xf(0, 4, 0, 0, "/>"),
                             Xf(0, 5, 0, 0, "/>")});
         const std::string entity = "<font><name val=\"&calibri;\"/></font>";
         // No character, and the character that stands for one: both read as U+FFFD.
         lists.fonts = {kFont0, kBold, entity, entity, "<font><name val=\"&#0;\"/></font>",
                        "<font><name val=\"&#xFFFD;\"/></font>"};
         return lists;
     }(),
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    {"EveryFormatInUseAndDistinct", With({kPlain, kBoldXf}), {0, 1}, {}, {0, 1}},
};

class MergeTable : public ::testing::TestWithParam<MergeCase> {};

// Checks the bytes, the map and the reported counts separately, so a correct part with a wrong
// report still fails.
TEST_P(MergeTable, GivesThePartAndTheMap)
{
    const MergeCase& c = GetParam();
    const CellFormatMerge merge = MergeStyleSheet(Sheet(c.input), Indices(c.referenced), c.options);
    // Stops here on a refusal, since a refused merge has no bytes and no map for the checks below.
    ASSERT_EQ(merge.refusal, MergeRefusal::None) << merge.reason;
    if (c.expected.cellFormats.empty())
        EXPECT_FALSE(merge.Changed()) << merge.bytes;
    else
        EXPECT_EQ(merge.bytes, Sheet(c.expected));
    EXPECT_EQ(merge.newPosition, c.newPosition);
    // In a case that expects no change, the counts after the merge must equal those of the input.
    const Lists& after = c.expected.cellFormats.empty() ? c.input : c.expected;
    EXPECT_EQ(merge.cellFormats.before, c.input.cellFormats.size());
    EXPECT_EQ(merge.cellFormats.after, after.cellFormats.size());
    EXPECT_EQ(merge.fonts.before, c.input.fonts.size());
    EXPECT_EQ(merge.fonts.after, after.fonts.size());
    EXPECT_EQ(merge.fills.after, after.fills.size());
    EXPECT_EQ(merge.borders.after, after.borders.size());
    EXPECT_EQ(merge.numberFormats.after, after.numberFormats.size());
}

// GoogleTest builds the test names from the case names, which must therefore be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(StyleSheets, MergeTable, ::testing::ValuesIn(kMergeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The byte order mark, the x: prefix, single quotes, blanks inside quotes and the comment must all
// survive. Fonts 0 and 2 stay, so fontId '2' becomes '1' while the blank before "/>" remains.
// Formats 2 and 3 differ just in the blanks around the id and merge into position 1. A removed
// entry takes the whitespace in front of it, which leaves the closing tag of the list at its own
// indentation.
TEST(MergeStyleSheet, KeepsPrefixesLayoutAndCommentsAndTakesTheWhitespaceOfWhatGoes)
{
    const std::string sheet = "\xEF\xBB\xBF<x:styleSheet xmlns:x=\"m\">\r\n"
                              "  <x:fonts count='3'>\r\n    <x:font><x:sz val='11'/></x:font>\r\n"
                              "    <x:font><x:b/></x:font>\r\n    <x:font><x:i/></x:font>\r\n  </x:fonts>\r\n"
                              "  <x:cellXfs count = ' 4 '>\r\n    <x:xf fontId='0'/>\r\n"
                              "    <x:xf fontId='1'/>\r\n    <!-- kept -->\r\n    <x:xf fontId='2' />\r\n"
                              "    <x:xf fontId=' 2 '/>\r\n  </x:cellXfs>\r\n</x:styleSheet>\r\n";
    const CellFormatMerge merge = MergeStyleSheet(sheet, Indices({2, 3}));
    ASSERT_EQ(merge.refusal, MergeRefusal::None) << merge.reason;
    EXPECT_EQ(merge.bytes, "\xEF\xBB\xBF<x:styleSheet xmlns:x=\"m\">\r\n"
                           "  <x:fonts count='2'>\r\n    <x:font><x:sz val='11'/></x:font>\r\n"
                           "    <x:font><x:i/></x:font>\r\n  </x:fonts>\r\n"
                           "  <x:cellXfs count = ' 2 '>\r\n    <x:xf fontId='0'/>\r\n"
                           "    <!-- kept -->\r\n    <x:xf fontId='1' />\r\n  </x:cellXfs>\r\n</x:styleSheet>\r\n");
    EXPECT_EQ(merge.newPosition, (std::vector<std::uint32_t>{0, kGone, 1, 1}));
}

// A style sheet that the merge has to turn down, with the kind of refusal expected.
struct RefusalCase {
    const char* name;
    std::string sheet;
    std::vector<std::uint32_t> referenced;
    MergeRefusal refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class MergeRefusals : public ::testing::TestWithParam<RefusalCase> {};

// A refusal is reported in the result and not thrown. It comes with a reason, but bytes and
// newPosition are empty, so a caller has to look at refusal before using either.
TEST_P(MergeRefusals, LeaveThePartAndSayWhy)
{
    const CellFormatMerge merge = MergeStyleSheet(GetParam().sheet, Indices(GetParam().referenced));
    EXPECT_EQ(merge.refusal, GetParam().refusal);
    EXPECT_FALSE(merge.reason.empty());
    EXPECT_TRUE(merge.bytes.empty());
    EXPECT_TRUE(merge.newPosition.empty());
}

// Positions count from 0, so in the first case a list of two formats makes position 2 dangling.
// The check covers the style formats too: fillId 3 is refused with a single fill even though no
// sheet references anything. A document type is not understood because its entities could expand
// into markup, such as a whole xf element. Lists inside AlternateContent are refused because which
// branch counts depends on the reader.
INSTANTIATE_TEST_SUITE_P(
    StyleSheets, MergeRefusals,
    ::testing::Values(
        RefusalCase{"ASheetNamesAFormatBeyondTheList", Sheet(With({kPlain, kBoldXf})), {2},
                    MergeRefusal::DanglingReference},
        RefusalCase{"AFormatNamesAFontBeyondTheList", Sheet(With({kPlain, Xf(0, 7, 0, 0, "/>")})), {1},
                    MergeRefusal::DanglingReference},
        RefusalCase{"AStyleFormatNamesAFillBeyondTheList",
                    "<styleSheet><fonts><font/></fonts><fills><fill/></fills><borders><border/></borders>"
                    "<cellStyleXfs><xf fillId='3'/></cellStyleXfs><cellXfs><xf/></cellXfs></styleSheet>",
                    {}, MergeRefusal::DanglingReference},
        RefusalCase{"ARepeatedId", Sheet(With({kPlain, Xf(0, 0, 0, 0, " fontId=\"1\"/>")})), {1},
                    MergeRefusal::Malformed},
        RefusalCase{"AFontIdThatIsNoNumber",
                    "<styleSheet><fonts><font/></fonts><cellXfs><xf fontId='a'/></cellXfs></styleSheet>", {},
                    MergeRefusal::Malformed},
        RefusalCase{"ADocumentType", "<!DOCTYPE s [<!ENTITY x \"<xf/>\">]>" + Sheet(With({kPlain})), {},
                    MergeRefusal::NotUnderstood},
        RefusalCase{"AListInsideAlternateContent",
                    "<styleSheet xmlns:mc='mc'><mc:AlternateContent><mc:Choice Requires='x14'><fonts/>"
                    "</mc:Choice></mc:AlternateContent><cellXfs><xf/></cellXfs></styleSheet>",
                    {}, MergeRefusal::NotUnderstood},
        RefusalCase{"AnElementThatIsNotClosed", "<styleSheet><cellXfs><xf/></styleSheet>", {},
                    MergeRefusal::Malformed},
        RefusalCase{"SomethingElseInTheList", "<styleSheet><cellXfs><xf/><font/></cellXfs></styleSheet>", {},
                    MergeRefusal::Malformed}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Every referenced format reads as before -------------------------------------------

// An independent reader: every entry of a list, whole, found by plain
// searches (a pattern over a long list recurses too deep for a sanitizer's stack).
std::vector<std::string> Entries(const std::string& sheet, const std::string& list, const std::string& entry)
{
    // The first match has to be the list itself. That holds for cellXfs although cellStyleXfs
    // comes earlier in the sheet, because the two names part after "cell".
    const std::size_t open = sheet.find("<" + list);
    if (open == std::string::npos)
        return {};
    const std::size_t begin = sheet.find('>', open) + 1;
    const std::string content = sheet.substr(begin, sheet.find("</" + list + ">", begin) - begin);
    std::vector<std::string> entries;
    for (std::size_t at = 0; (at = content.find("<" + entry, at)) != std::string::npos;) {
        // The character after the name tells a whole name from a mere beginning: a search for
        // "font" must not stop at "<fonts". On such a match the search moves on by one character.
        const char after = content[at + 1 + entry.size()];
        if (after != ' ' && after != '/' && after != '>') {
            ++at;
            continue;
        }
        const std::size_t tagEnd = content.find('>', at);
        const std::string close = "</" + entry + ">";
        // A slash just before the end of the start tag means the entry has no content and ends
        // there. Otherwise it runs through its closing tag. This relies on entries that do not
        // contain an element of their own name and have no ">" inside an attribute of the start
        // tag.
        const std::size_t end =
            content[tagEnd - 1] == '/' ? tagEnd + 1 : content.find(close, tagEnd) + close.size();
        entries.push_back(content.substr(at, end - at));
        // Continues behind the whole entry, so its children are not searched.
        at = end;
    }
    return entries;
}

// Every cell format with the font, fill and border it names written in.
std::vector<std::string> Resolved(const std::string& sheet)
{
    // Two formats that name different fonts with the same text resolve to the same string. That
    // lets sheets be compared before and after a merge, although their font, fill and border ids
    // differ.
    std::vector<std::string> resolved;
    const auto fonts = Entries(sheet, "fonts", "font");
    const auto fills = Entries(sheet, "fills", "fill");
    const auto borders = Entries(sheet, "borders", "border");
    for (const std::string& format : Entries(sheet, "cellXfs", "xf")) {
        std::string text = format;
        for (const auto& [id, entries] : {std::pair{"fontId", &fonts}, std::pair{"fillId", &fills},
                                          std::pair{"borderId", &borders}}) {
            std::smatch found;
            // Ids are read from the untouched format, not from the text being filled in. A format
            // without one of the ids gives a single entry that says so, so the caller's comparison
            // fails with a readable message. Formats built by Xf write all of them, in double
            // quotes.
            if (!std::regex_search(format, found, std::regex(std::string(id) + "=\"(\\d+)\"")))
                return {"no " + std::string(id) + " in " + format};
            text = std::regex_replace(text, std::regex(std::string(id) + "=\"\\d+\""),
                                      entries->at(std::stoul(found[1])));
        }
        resolved.push_back(text);
    }
    return resolved;
}

TEST(MergeStyleSheet, EveryReferencedFormatOfAGeneratedPartReadsAsBefore)
{
    // 400 formats drawn from few fonts, fills and borders, each listed twice.
    Lists lists;
    // Fonts 3 and 4 repeat 1 and 2, fill 3 repeats 2 and border 2 repeats 1, so 3 fonts, 3 fills
    // and 2 borders remain. With two endings per format that makes at most 3 * 3 * 2 * 2 = 36
    // distinct formats among the 400.
    lists.fonts = {kFont0, kBold, kItalic, kBold, kItalic};
    lists.fills = {kNoFill, kGray, kRed, kRed};
    lists.borders = {kBorder0, kThin, kThin};
    std::uint32_t seed = 12345;
    const auto draw = [&](std::uint32_t below) {
        // A linear congruential generator with a fixed seed, so a failure can be repeated.
        // Unsigned arithmetic wraps, and the result is taken from the upper 16 bits because the
        // low bits of such a generator repeat after a short period.
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % below);
    };
    std::vector<std::uint32_t> referenced;
    for (int i = 0; i < 400; ++i) {
        // C++ leaves open in which order these arguments draw, so the formats may differ between
        // compilers. The number of formats expected below is worked out from what was drawn and is
        // not fixed.
        lists.cellFormats.push_back(Xf(0, draw(5), draw(4), draw(3), draw(2) == 0 ? "/>" : " applyFont=\"1\"/>"));
        // About two formats in three are referenced, which leaves unused ones to drop and also
        // duplicates to merge.
        if (draw(3) != 0)
            referenced.push_back(static_cast<std::uint32_t>(i));
    }
    const std::string before = Sheet(lists);
    const CellFormatMerge merge = MergeStyleSheet(before, Indices(referenced));
    ASSERT_EQ(merge.refusal, MergeRefusal::None) << merge.reason;
    ASSERT_TRUE(merge.Changed());
    const std::vector<std::string> old = Resolved(before);
    const std::vector<std::string> merged = Resolved(merge.bytes);
    // Format 0 counts whether or not it was drawn as referenced, because the merge keeps it.
    std::set<std::string> distinct{old.at(0)};
    for (const std::uint32_t i : referenced) {
        // Guards the indexing on the next line: a referenced format without a valid new position
        // ends the test here.
        ASSERT_LT(merge.newPosition[i], merged.size());
        EXPECT_EQ(merged[merge.newPosition[i]], old[i]) << "format " << i;
        distinct.insert(old[i]);
    }
    // Equality shows that the merge is complete: a leftover duplicate or unused format would make
    // the count larger, and a wrong merge would make it smaller. The next line counts the entries
    // in the bytes, so the reported number is not taken on trust.
    EXPECT_EQ(merge.cellFormats.after, distinct.size());
    EXPECT_EQ(Entries(merge.bytes, "cellXfs", "xf").size(), distinct.size());
    EXPECT_EQ(merge.fonts.after, 3u);
    EXPECT_EQ(merge.fills.after, 3u);
    EXPECT_EQ(merge.borders.after, 2u);
    // Merged once, nothing more to merge.
    CellFormatIndices all;
    // With all remaining formats referenced, a second merge must find nothing to do, which shows
    // that the first one left no duplicates or unused entries.
    for (std::uint32_t i = 0; i < merge.cellFormats.after; ++i)
        all.Insert(i);
    EXPECT_FALSE(MergeStyleSheet(merge.bytes, all).Changed());
}

// --- Sheets, streamed -------------------------------------------------------------------------

const std::vector<std::uint32_t> kMap = {0, 1, 1, kGone, 2, 0, 17};

std::string Worksheet(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           + body + "</worksheet>";
}

// Sheets here are renumbered through kMap, whose index is the old position: s="4" becomes 2, 5
// becomes 0 and 6 becomes 17, while 0 and 1 stay as they are. Position 3 is dropped, and 7 is the
// first one beyond the map.
struct RenumberCase {
    const char* name;
    std::string body;
    std::string expected;
    // The old positions the scanner must find in body. They include those that map to themselves,
    // had the case any, since the scanner knows no map.
    std::set<std::uint32_t> used;
};

void PrintTo(const RenumberCase& c, std::ostream* os) { *os << c.name; }

// Positions are read from s on cells and rows and from style on columns, and only where the sheet
// keeps its own. A c inside sheetPr, inside another cell's text or in an extension list stays as
// it is, and so do x:s and ss. Lookalikes in text, comments, CDATA and processing instructions are
// left alone too, and the ">" inside r="a>b" must not end the tag.
const RenumberCase kRenumberCases[] = {
    {"CellsRowsAndColumns",
     "<cols><col min=\"1\" max=\"2\" style=\"2\" width=\"9\"/></cols><sheetData>"
     "<row r=\"1\" s=\"4\" customFormat=\"1\"><c r=\"A1\" s=\"5\"><v>1</v></c><c r=\"B1\" s=\"6\" t=\"s\"><v>0</v></c>"
     "<c r=\"C1\"><v>2</v></c></row></sheetData>",
     "<cols><col min=\"1\" max=\"2\" style=\"1\" width=\"9\"/></cols><sheetData>"
     "<row r=\"1\" s=\"2\" customFormat=\"1\"><c r=\"A1\" s=\"0\"><v>1</v></c><c r=\"B1\" s=\"17\" t=\"s\"><v>0</v></c>"
     "<c r=\"C1\"><v>2</v></c></row></sheetData>",
     {2, 4, 5, 6}},
    {"PrefixesQuotesAndBlanks",
     "<x:sheetData><x:row r='1'><x:c r='A1' s = ' 2 '/><x:c s=\"4\"\r\n r='B1'></x:c></x:row></x:sheetData>",
     "<x:sheetData><x:row r='1'><x:c r='A1' s = ' 1 '/><x:c s=\"2\"\r\n r='B1'></x:c></x:row></x:sheetData>",
     {2, 4}},
    {"OnlyTheSheetsOwnCellsRowsAndColumns",
     "<sheetPr><c s=\"2\"/></sheetPr><sheetData><row><c s=\"2\"><is><c s=\"4\"/></is></c></row></sheetData>"
     "<extLst><ext><row s=\"4\"/><col style=\"4\"/></ext></extLst>",
     "<sheetPr><c s=\"2\"/></sheetPr><sheetData><row><c s=\"1\"><is><c s=\"4\"/></is></c></row></sheetData>"
     "<extLst><ext><row s=\"4\"/><col style=\"4\"/></ext></extLst>",
     {2}},
    {"OtherAttributesAndTextStay",
     "<sheetData><row><c r=\"A1\" x:s=\"2\" ss=\"4\" t=\"inlineStr\"><is><t>s=\"2\" &amp; &lt;c s=\"2\"/></t></is>"
     "</c></row></sheetData>",
     "<sheetData><row><c r=\"A1\" x:s=\"2\" ss=\"4\" t=\"inlineStr\"><is><t>s=\"2\" &amp; &lt;c s=\"2\"/></t></is>"
     "</c></row></sheetData>",
     {}},
    {"CommentsSectionsAndInstructionsStay",
     "<!-- <sheetData><row><c s=\"2\"/> --><?pi <c s=\"2\"/> ?><sheetData><row><c s=\"4\" r=\"a>b\">"
     "<f><![CDATA[<c s=\"2\"/>]]></f></c></row></sheetData>",
     "<!-- <sheetData><row><c s=\"2\"/> --><?pi <c s=\"2\"/> ?><sheetData><row><c s=\"2\" r=\"a>b\">"
     "<f><![CDATA[<c s=\"2\"/>]]></f></c></row></sheetData>",
     {4}},
};

class RenumberTable : public ::testing::TestWithParam<RenumberCase> {};

// Feeds the sheet in pieces of the given size, the last one possibly shorter, and collects the
// output of Feed and Finish in one string. The chunk size must not be 0, or the loop would not
// advance. Changed is read after Finish, when the whole sheet has been seen.
std::string RenumberedInChunks(const std::string& sheet, std::size_t chunk, bool* changed = nullptr)
{
    SheetCellFormatRenumberer renumberer(kMap);
    std::string out;
    for (std::size_t at = 0; at < sheet.size(); at += chunk)
        renumberer.Feed(std::string_view(sheet).substr(at, chunk), out);
    renumberer.Finish(out);
    if (changed != nullptr)
        *changed = renumberer.Changed();
    return out;
}

std::set<std::uint32_t> ScannedInChunks(const std::string& sheet, std::size_t chunk)
{
    SheetCellFormatScanner scanner;
    for (std::size_t at = 0; at < sheet.size(); at += chunk)
        scanner.Feed(std::string_view(sheet).substr(at, chunk));
    scanner.Finish();
    std::set<std::uint32_t> used;
    // 64 covers the positions used in the table. The size check below catches any position outside
    // that range that the scanner reports by mistake.
    for (std::uint32_t i = 0; i < 64; ++i)
        if (scanner.Used().Contains(i))
            used.insert(i);
    EXPECT_EQ(used.size(), scanner.Used().Size());
    return used;
}

// Chunks of one byte cut the sheet at every possible place, and the largest size passes it whole.
// The output and the positions found must not depend on where the cuts fall.
TEST_P(RenumberTable, GivesTheSameBytesInChunksOfEverySize)
{
    const std::string sheet = Worksheet(GetParam().body);
    const std::string expected = Worksheet(GetParam().expected);
    for (std::size_t chunk = 1; chunk <= sheet.size(); ++chunk) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        bool changed = false;
        // An assertion, so that a broken case stops at the first chunk size that fails instead of
        // repeating the same failure for hundreds more.
        ASSERT_EQ(RenumberedInChunks(sheet, chunk, &changed), expected);
        // Changed must be true exactly when the bytes differ, so it stays false for the case where
        // no attribute is rewritten.
        EXPECT_EQ(changed, sheet != expected);
        ASSERT_EQ(ScannedInChunks(sheet, chunk), GetParam().used);
    }
}

INSTANTIATE_TEST_SUITE_P(Sheets, RenumberTable, ::testing::ValuesIn(kRenumberCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first piece ends inside the value 4, which could still continue as 40 or 41, so the whole
// unfinished tag is held back. The second piece completes it, and the tag comes out renumbered
// together with the text behind it. Nothing is left for Finish.
TEST(SheetCellFormatRenumberer, FeedReturnsOnlyCompleteBytesAndHoldsACutTag)
{
    SheetCellFormatRenumberer renumberer(kMap);
    EXPECT_EQ(renumberer.Feed("<worksheet><sheetData><row><c s=\"4"), "<worksheet><sheetData><row>");
    EXPECT_EQ(renumberer.Feed("\"/>text"), "<c s=\"2\"/>text");
    EXPECT_EQ(renumberer.Feed("</row></sheetData></worksheet>"), "</row></sheetData></worksheet>");
    EXPECT_EQ(renumberer.Finish(), "");
}

struct StreamFault {
    const char* name;
    std::string sheet;
};

void PrintTo(const StreamFault& c, std::ostream* os) { *os << c.name; }

class StreamFaults : public ::testing::TestWithParam<StreamFault> {};

// The error may come from Feed or, when the input just ends too early, from Finish. The helper
// runs both, so the test does not depend on which one throws.
TEST_P(StreamFaults, ThrowInEveryChunking)
{
    const std::string& sheet = GetParam().sheet;
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, sheet.size()}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        EXPECT_THROW(RenumberedInChunks(sheet, chunk), FormatError);
    }
}

// kMap has seven entries, so s="7" is one too far, and row style 3 is dropped by it. 4294967296 is
// 2^32, one more than 32 bits hold; if it wrapped, it would pass for position 0. The reference
// &#49; stands for the digit 1 and is still refused, as positions have to be written in plain
// digits.
INSTANTIATE_TEST_SUITE_P(
    Sheets, StreamFaults,
    ::testing::Values(StreamFault{"BeyondTheMap", Worksheet("<sheetData><row><c s=\"7\"/></row></sheetData>")},
                      StreamFault{"AFormatTheMergeDropped", Worksheet("<sheetData><row s=\"3\"/></sheetData>")},
                      StreamFault{"NotANumber", Worksheet("<cols><col style=\"a\"/></cols>")},
                      StreamFault{"AReference", Worksheet("<sheetData><row><c s=\"&#49;\"/></row></sheetData>")},
                      StreamFault{"Repeated", Worksheet("<sheetData><row><c s=\"1\" s=\"2\"/></row></sheetData>")},
                      StreamFault{"BeyondAnyList",
                                  Worksheet("<sheetData><row><c s=\"4294967296\"/></row></sheetData>")},
                      StreamFault{"ADocumentType",
                                  "<!DOCTYPE w [<!ENTITY c '<c s=\"2\"/>'>]>" + Worksheet("<sheetData/>")},
                      StreamFault{"CutShortInATag", "<worksheet><sheetData><row><c s=\"1\""},
                      StreamFault{"CutShortInAnElement", "<worksheet><sheetData>"},
                      StreamFault{"AnEndTagTooMany", "<worksheet></worksheet></worksheet>"},
                      StreamFault{"NoRoot", "<!-- nothing -->"}),
    [](const auto& info) { return std::string(info.param.name); });

// The position fits in 32 bits but lies far beyond any real list. A flat bitmap reaching that far
// would take about 500 MB, for a sheet that uses two formats.
TEST(SheetCellFormatScanner, KeepsFarPositionsWithoutTheirMemory)
{
    SheetCellFormatScanner scanner;
    scanner.Feed(Worksheet("<sheetData><row><c s=\"4000000000\"/><c s=\"3\"/></row></sheetData>"));
    scanner.Finish();
    EXPECT_TRUE(scanner.Used().Contains(4000000000u));
    EXPECT_TRUE(scanner.Used().Contains(3));
    EXPECT_EQ(scanner.Used().Largest(), 4000000000u);
    EXPECT_EQ(scanner.Used().Size(), 2u);
    // kMap drops position 3 and ends long before the other one. The answer is still yes, so a
    // sheet like this goes on to the renumberer, which throws for such positions, and is not
    // passed over as unchanged.
    EXPECT_TRUE(RenumbersAny(kMap, scanner.Used()));
}

// Positions 0 and 1 map to themselves, so a sheet that uses just these can be copied as it is.
// Position 2 maps to 1, and one such position is enough to need a rewrite.
TEST(RenumbersAny, SaysWhetherASheetNeedsRewriting)
{
    EXPECT_FALSE(RenumbersAny(kMap, Indices({})));
    EXPECT_FALSE(RenumbersAny(kMap, Indices({0, 1})));
    EXPECT_TRUE(RenumbersAny(kMap, Indices({0, 2})));
}

// Here numFmtId counts on whatever element it appears. The ids matter because the merge removes
// custom number formats that nothing names, and pivot tables name theirs outside the style sheet.
TEST(NumberFormatIdScanner, CollectsTheIdsOfEveryElement)
{
    NumberFormatIdScanner scanner;
    scanner.Feed("<pivotTableDefinition><dataFields><dataField fld=\"1\" numFmtId=\"166\"/></dataFields>"
                 "<pivotFields><pivotField numFmtId=\"14\"/></pivotFields></pivotTableDefinition>");
    scanner.Finish();
    EXPECT_EQ(scanner.Used().Size(), 2u);
    EXPECT_TRUE(scanner.Used().Contains(166));
    EXPECT_TRUE(scanner.Used().Contains(14));
}

// --- Scanning, merging and renumbering together ------------------------------------------

TEST(MergeCellFormats, ASheetReadsTheSameFormatsAfterTheMerge)
{
    // The sheet uses formats 1, 2, 3 and 5. Formats 3 and 5 fold into the bold format 1, 2 folds
    // into 0, and 4 is unused and takes the italic font with it, which gives the map {0, 1, 0, 1,
    // kGone, 1}.
    Lists lists = With({kPlain, kBoldXf, kPlain, kBoldXf, Xf(0, 2, 0, 0, "/>"), kBoldXf});
    lists.fonts = {kFont0, kBold, kItalic};
    const std::string styles = Sheet(lists);
    const std::string sheet = Worksheet("<cols><col min=\"1\" max=\"1\" style=\"3\"/></cols><sheetData>"
                                        "<row r=\"1\"><c r=\"A1\" s=\"1\"/><c r=\"B1\" s=\"2\"/><c r=\"C1\" s=\"5\"/>"
                                        "</row></sheetData>");
    SheetCellFormatScanner scanner;
    scanner.Feed(sheet);
    scanner.Finish();
    // The order is fixed: the scan has to be finished before the merge, because a position missing
    // from Used may be dropped, and the renumberer needs the finished map.
    const CellFormatMerge merge = MergeStyleSheet(styles, scanner.Used());
    ASSERT_EQ(merge.refusal, MergeRefusal::None) << merge.reason;
    EXPECT_EQ(merge.cellFormats.before, 6u);
    EXPECT_EQ(merge.cellFormats.after, 2u);
    EXPECT_EQ(merge.fonts.after, 2u);
    ASSERT_TRUE(RenumbersAny(merge.newPosition, scanner.Used()));
    SheetCellFormatRenumberer renumberer(merge.newPosition);
    std::string renumbered = renumberer.Feed(sheet);
    renumbered += renumberer.Finish();
    EXPECT_EQ(renumbered, Worksheet("<cols><col min=\"1\" max=\"1\" style=\"1\"/></cols><sheetData>"
                                    "<row r=\"1\"><c r=\"A1\" s=\"1\"/><c r=\"B1\" s=\"0\"/><c r=\"C1\" s=\"1\"/>"
                                    "</row></sheetData>"));
    const std::vector<std::string> old = Resolved(styles);
    const std::vector<std::string> merged = Resolved(merge.bytes);
    // Looks up each used position before and after, and compares the formats by content. The pairs
    // are written out by hand and do not come from newPosition.
    for (const auto& [before, after] : std::map<std::size_t, std::size_t>{{1, 1}, {2, 0}, {3, 1}, {5, 1}})
        EXPECT_EQ(merged.at(after), old.at(before));
}

// --- Which parts hold cell formats ------------------------------------------------------------

struct PartCase {
    const char* partName;
    const char* contentType;
    CellFormatHolding holding;
    bool namesNumberFormats;
};

TEST(PartHoldsCellFormatIndices, ByContentTypeAndForGenericXmlByName)
{
    const PartCase cases[] = {
        {"/xl/worksheets/sheet1.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml",
         CellFormatHolding::Yes, false},
        {"xl/macrosheets/sheet1.xml", "application/vnd.ms-excel.macrosheet+xml", CellFormatHolding::Yes, false},
        {"xl/worksheets/sheet1.xml",
         "Application/VND.openxmlformats-officedocument.spreadsheetml.Worksheet+XML; charset=utf-8",
         CellFormatHolding::Yes, false},
        {"xl/chartsheets/sheet1.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml",
         CellFormatHolding::No, false},
        {"xl/tables/table1.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml",
         CellFormatHolding::No, false},
        {"xl/pivotTables/pivotTable1.xml",
         "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotTable+xml", CellFormatHolding::No, true},
        {"xl/pivotCache/pivotCacheDefinition1.xml",
         "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml",
         CellFormatHolding::No, true},
        {"xl/metadata.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml",
         CellFormatHolding::No, false},
        {"/customXml/item1.xml", "application/xml", CellFormatHolding::No, false},
        {"xl/xmlMaps.xml", "application/xml", CellFormatHolding::No, false},
        {"xl/media/image1.png", "image/png", CellFormatHolding::No, false},
        {"xl/revisions/revisionLog1.xml",
         "application/vnd.openxmlformats-officedocument.spreadsheetml.revisionLog+xml", CellFormatHolding::Unknown,
         false},
        {"xl/worksheets/binaryIndex1.bin", "application/vnd.ms-excel.binIndexWs", CellFormatHolding::Unknown, false},
        {"xl/addin/data.xml", "application/xml", CellFormatHolding::Unknown, false},
        {"xl/unknown.bin", "application/vnd.example.formats", CellFormatHolding::Unknown, false},
    };
    for (const PartCase& c : cases) {
        SCOPED_TRACE(c.partName);
        const PartCellFormatUse use = PartHoldsCellFormatIndices(c.partName, c.contentType);
        EXPECT_EQ(use.holding, c.holding);
        // Separate from holding: pivot parts have no cell formats but do name number formats,
        // which the merge must then keep.
        EXPECT_EQ(use.namesNumberFormats, c.namesNumberFormats);
        // A reason is expected with every answer, Yes and No included.
        EXPECT_FALSE(use.why.empty());
    }
}

} // namespace
} // namespace quendrel::formats
