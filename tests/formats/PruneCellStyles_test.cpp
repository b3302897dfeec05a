#include "formats/PruneCellStyles.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "formats/StyleSheetCases.h"

namespace quendrel::formats {
namespace {

using namespace std::string_literals;
using quendrel::testing::kHead;
using quendrel::testing::kPruneCases;
using quendrel::testing::kTail;
using quendrel::testing::PruneCase;

class PruneCellStylesTextTest : public ::testing::TestWithParam<PruneCase> {};

TEST_P(PruneCellStylesTextTest, KeepsBuiltInEntriesAndEveryByteAroundThem)
{
    const PruneCase& c = GetParam();
    const CellStylePruning pruned = PruneCellStylesText(kHead + c.input + kTail);
    EXPECT_EQ(pruned.removedCount, c.removedCount);
    EXPECT_EQ(pruned.text, c.head + c.expected + kTail);
}

INSTANTIATE_TEST_SUITE_P(Cases, PruneCellStylesTextTest, ::testing::ValuesIn(kPruneCases));

// The names of what goes, as a reader shows them; markup in a comment, a CDATA
// section or a processing instruction is text.
TEST(PruneCellStylesTextTest, NamesTheStylesItRemovesAndReadsNoListInAComment)
{
    struct Case {
        const char* what;
        std::string list;
        std::vector<std::string> names;
        std::string expected;
    } cases[] = {
        {"entities and character references",
         "<cellStyles count='3'><cellStyle name='Good &amp; Bad' xfId='1'/><cellStyle name='N' builtinId='0'/>"
         "<cellStyle name='&#272;&#xE0; N&#7861;ng &lt;2&gt; &bogus;'/></cellStyles>",
         {"Good & Bad", "Đà Nẵng <2> &bogus;"},
         "<cellStyles count='1'><cellStyle name='N' builtinId='0'/></cellStyles>"},
        {"a list commented out before the real one",
         "<!-- <cellStyles count='1'><cellStyle name='Old' builtinId='0'/></cellStyles> -->"
         "<cellStyles count='2'><cellStyle name='N' builtinId='0'/><cellStyle name='Budget'/></cellStyles>",
         {"Budget"},
         "<!-- <cellStyles count='1'><cellStyle name='Old' builtinId='0'/></cellStyles> -->"
         "<cellStyles count='1'><cellStyle name='N' builtinId='0'/></cellStyles>"},
        {"a list in CDATA", "<![CDATA[<cellStyles><cellStyle name='X'/></cellStyles>]]>", {},
         "<![CDATA[<cellStyles><cellStyle name='X'/></cellStyles>]]>"},
        {"'!' and '?' in text and values before the list, a list name in a processing instruction",
         "<numFmts><numFmt formatCode='0!?'/>!?<?cellStyles <!-- ?></numFmts>"
         "<cellStyles count='2'><cellStyle name='N' builtinId='0'/><cellStyle name='A'/></cellStyles>",
         {"A"},
         "<numFmts><numFmt formatCode='0!?'/>!?<?cellStyles <!-- ?></numFmts>"
         "<cellStyles count='1'><cellStyle name='N' builtinId='0'/></cellStyles>"},
        {"a comment not closed before the list", "<!-- <cellStyles count='1'><cellStyle name='A'/></cellStyles>", {},
         "<!-- <cellStyles count='1'><cellStyle name='A'/></cellStyles>"},
        {"a processing instruction and CDATA inside the list, with a quote and markup in them",
         "<cellStyles count='3'><cellStyle name='N' builtinId='0'/><?keep don't ?><cellStyle name='A'/>"
         "<![CDATA[ /><cellStyle name='Z'/> ]]><cellStyle name='B'/></cellStyles>",
         {"A", "B"},
         "<cellStyles count='1'><cellStyle name='N' builtinId='0'/><?keep don't ?>"
         "<![CDATA[ /><cellStyle name='Z'/> ]]></cellStyles>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CellStylePruning pruned = PruneCellStylesText(kHead + c.list + kTail);
        EXPECT_EQ(pruned.removedNames, c.names);
        EXPECT_EQ(pruned.removedCount, c.names.size());
        EXPECT_EQ(pruned.text, kHead + c.expected + kTail);
        // Without the names, the same edit and count.
        const CellStylePruning unnamed = PruneCellStylesText(kHead + c.list + kTail, false);
        EXPECT_TRUE(unnamed.removedNames.empty());
        EXPECT_EQ(unnamed.removedCount, pruned.removedCount);
        EXPECT_EQ(unnamed.text, pruned.text);
    }
}

TEST(PruneCellStylesTextTest, OnlyTheFirstListIsEdited)
{
    const std::string sheet = "<cellStyles count=\"2\"><cellStyle name=\"N\" builtinId=\"0\"/><cellStyle name=\"A\"/>"
                              "</cellStyles><cellStyles><cellStyle name=\"B\"/></cellStyles>";
    EXPECT_EQ(PruneCellStylesText(sheet).text, "<cellStyles count=\"1\"><cellStyle name=\"N\" builtinId=\"0\"/>"
                                               "</cellStyles><cellStyles><cellStyle name=\"B\"/></cellStyles>");
}

// Generated lists against the rule written out plainly: each entry with the
// whitespace before it stays when built-in, the whitespace before the end
// tag stays, the count follows, a list left empty goes.
TEST(PruneCellStylesTextTest, GeneratedListsFollowThePlainRule)
{
    std::mt19937 random(20261222);
    const char* const spaces[] = {"", "", "\n", "\r\n  ", "\n\t\t", " "};
    const char* const entries[][2] = {
        {"<cellStyle name=\"S\" xfId=\"1\"/>", "<cellStyle name=\"N\" xfId=\"0\" builtinId=\"0\"/>"},
        {"<cellStyle name='S 2' xfId='2'></cellStyle>", "<cellStyle name='H' builtinId='16' customBuiltin='1'/>"},
        {"<cellStyle name=\"a>b\"><extLst><ext/></extLst></cellStyle>",
         "<cellStyle name=\"G\" builtinId=\"26\"><extLst/></cellStyle>"},
    };
    auto pick = [&](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); };
    for (int round = 0; round < 300; ++round) {
        const size_t entryCount = 1 + pick(8);
        std::string body, keptBody;
        size_t kept = 0;
        for (size_t i = 0; i < entryCount; ++i) {
            const std::string piece = std::string(spaces[pick(std::size(spaces))]) + entries[pick(3)][pick(2)];
            body += piece;
            if (piece.find("builtinId") != std::string::npos) {
                keptBody += piece;
                ++kept;
            }
        }
        const std::string closing = std::string(spaces[pick(std::size(spaces))]) + "</cellStyles>";
        const std::string input = kHead + "<cellStyles count=\"9\">" + body + closing + kTail;
        SCOPED_TRACE(input);
        const CellStylePruning pruned = PruneCellStylesText(input);
        EXPECT_EQ(pruned.removedCount, entryCount - kept);
        if (kept == entryCount)
            EXPECT_EQ(pruned.text, input);
        else if (kept == 0)
            EXPECT_EQ(pruned.text, kHead + kTail);
        else
            EXPECT_EQ(pruned.text,
                      kHead + "<cellStyles count=\"" + std::to_string(kept) + "\">" + keptBody + closing + kTail);
    }
}

// --- Pinning the cell formats of removed styles ------------------------------

const std::string kNormalFormat = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>";
const std::string kNormalStyle = "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>";

// Normal's format, then the format of the custom style "Budget"; the first
// cell format is in Normal, the second in Budget.
std::string BudgetSheet(const std::string& budgetFormat, const std::string& cellFormat,
                        const std::string& styles = "<cellStyles count=\"2\">" + kNormalStyle
                                                    + "<cellStyle name=\"Budget\" xfId=\"1\"/></cellStyles>",
                        const std::string& normalFormat = kNormalFormat)
{
    return "<styleSheet><cellStyleXfs count=\"2\">" + normalFormat + budgetFormat
           + "</cellStyleXfs><cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\" xfId=\"0\"/>" + cellFormat + "</cellXfs>" + styles + "</styleSheet>";
}

const std::string kNormalOnly = "<cellStyles count=\"1\">" + kNormalStyle + "</cellStyles>";

struct PinCase {
    const char* what;
    std::string budgetFormat; // the removed style's format
    std::string cellFormat;   // a cell format in it
    std::string pinned;       // that cell format after pruning
    bool differing;
    std::string keptStyles = kNormalStyle;     // the named styles beside Budget, all kept
    std::string normalFormat = kNormalFormat;  // the first format, which they name
};

void PrintTo(const PinCase& c, std::ostream* out) { *out << c.what; }

class PinningTest : public ::testing::TestWithParam<PinCase> {};

TEST_P(PinningTest, StatesWhatTheCellFormatTookFromTheRemovedStyle)
{
    const PinCase& c = GetParam();
    size_t kept = 0;
    for (size_t at = c.keptStyles.find("<cellStyle "); at != std::string::npos; at = c.keptStyles.find("<cellStyle ", at + 1))
        ++kept;
    const std::string styles = "<cellStyles count=\"" + std::to_string(kept + 1) + "\">" + c.keptStyles
                               + "<cellStyle name=\"Budget\" xfId=\"1\"/></cellStyles>";
    const std::string keptList = "<cellStyles count=\"" + std::to_string(kept) + "\">" + c.keptStyles + "</cellStyles>";
    const CellStylePruning pruned = PruneCellStylesText(BudgetSheet(c.budgetFormat, c.cellFormat, styles, c.normalFormat));
    EXPECT_EQ(pruned.removedCount, 1u);
    EXPECT_EQ(pruned.text, BudgetSheet(c.budgetFormat, c.pinned, keptList, c.normalFormat));
    EXPECT_EQ(pruned.pinning.pinnedFormats, c.pinned == c.cellFormat ? 0u : 1u);
    EXPECT_EQ(pruned.pinning.differingFormats, c.differing ? std::vector<std::uint32_t>{1} : std::vector<std::uint32_t>{});
}

const std::string kAllSix = " applyNumberFormat=\"1\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" "
                            "applyAlignment=\"1\" applyProtection=\"1\"";

INSTANTIATE_TEST_SUITE_P(
    Cases, PinningTest,
    ::testing::Values(
        PinCase{"as Excel writes them: values equal, no flags",
                "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"2\" borderId=\"0\" applyNumberFormat=\"0\" applyBorder=\"0\" "
                "applyAlignment=\"0\" applyProtection=\"0\"/>",
                "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"2\" borderId=\"0\" xfId=\"1\"/>",
                "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"2\" borderId=\"0\" xfId=\"1\" applyFont=\"1\" applyFill=\"1\"/>",
                false},
        PinCase{"as LibreOffice writes them: flags false, values equal, the quotes kept",
                "<xf numFmtId=\"164\" fontId=\"4\" fillId=\"0\" borderId=\"0\" applyFont=\"true\" applyBorder=\"false\" "
                "applyAlignment=\"false\" applyProtection=\"false\"></xf>",
                "<xf numFmtId=\"164\" fontId=\"4\" fillId=\"0\" borderId=\"0\" applyFont='false' applyBorder=\"false\" "
                "applyAlignment=\"false\" applyProtection=\"false\" xfId=\"1\"></xf>",
                "<xf numFmtId=\"164\" fontId=\"4\" fillId=\"0\" borderId=\"0\" applyFont='1' applyBorder=\"false\" "
                "applyAlignment=\"false\" applyProtection=\"false\" xfId=\"1\" applyNumberFormat=\"1\"></xf>",
                false},
        PinCase{"a differing value keeps the cell format's own",
                "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"0\" borderId=\"0\"/>",
                "<xf numFmtId=\"0\" fontId=\"5\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>",
                "<xf numFmtId=\"0\" fontId=\"5\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyFont=\"1\"/>", true},
        PinCase{"a group applied already with another value is differing, its flag stays",
                "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"0\" borderId=\"0\"/>",
                "<xf numFmtId=\"0\" fontId=\"5\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyFont=\" true \"/>",
                "<xf numFmtId=\"0\" fontId=\"5\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyFont=\" true \"/>", true},
        PinCase{"a group the style leaves out is neither pinned nor compared",
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"0\" applyFill=\"0\" applyNumberFormat=\"false\" "
                "applyFont=\"0\" applyBorder=\"0\" applyProtection=\"0\"><alignment horizontal=\"left\"/></xf>",
                "<xf numFmtId=\"9\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"><alignment horizontal=\"left\"/></xf>",
                "<xf numFmtId=\"9\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyAlignment=\"1\">"
                "<alignment horizontal=\"left\"/></xf>",
                false},
        PinCase{"a cell format applying everything already is left alone",
                "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"0\" borderId=\"0\"/>",
                "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyNumberFormat=\"1\" "
                "applyFont=\"true\" applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\" applyProtection=\"1\"/>",
                "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyNumberFormat=\"1\" "
                "applyFont=\"true\" applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\" applyProtection=\"1\"/>",
                false},
        PinCase{"an id left out is 0; children by their meaning, defaults and spellings alike",
                "<xf fontId=\"0\" fillId=\"0\" borderId=\"0\"><alignment horizontal=\"center\" wrapText=\"true\"/>"
                "<protection locked=\"1\"/></xf>",
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"><alignment wrapText=\"1\" "
                "vertical=\"bottom\" horizontal=\"center\"/></xf>",
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyAlignment=\"1\">"
                "<alignment wrapText=\"1\" vertical=\"bottom\" horizontal=\"center\"/></xf>",
                false},
        PinCase{"an alignment the cell format lacks is differing",
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"><alignment horizontal=\"center\"/></xf>",
                "<x:xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\" />",
                "<x:xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyAlignment=\"1\" />", true},
        // Ids are compared as written, blanks around them aside.
        PinCase{"an id with a leading zero is another id",
                "<xf numFmtId=\"1\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>",
                "<xf numFmtId=\"01\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>",
                "<xf numFmtId=\"01\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyNumberFormat=\"1\"/>",
                true},
        PinCase{"blanks around an id", "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"0\" borderId=\"0\"/>",
                "<xf numFmtId=\"0\" fontId=\" 3 \" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>",
                "<xf numFmtId=\"0\" fontId=\" 3 \" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyFont=\"1\"/>", false},
        PinCase{"a comment among the cell formats", "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"0\" borderId=\"0\"/>",
                "<!-- <xf/> --><xf numFmtId=\"0\" fontId=\"5\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>",
                "<!-- <xf/> --><xf numFmtId=\"0\" fontId=\"5\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyFont=\"1\"/>",
                true},
        PinCase{"a cell format without attributes", "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\"/>",
                "<xf xfId=\"1\"></xf>", "<xf xfId=\"1\" applyFont=\"1\"></xf>", true},
        // A group the style holds with Normal's value needs no flag: without
        // the style's name LibreOffice takes it from Normal, the same.
        PinCase{"groups with Normal's value take no flag", "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"2\" borderId=\"0\"/>",
                "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"2\" borderId=\"0\" xfId=\"1\"/>",
                "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"2\" borderId=\"0\" xfId=\"1\" applyNumberFormat=\"1\" "
                "applyFill=\"1\"/>",
                false},
        PinCase{"a copy of Normal takes none", kNormalFormat,
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyFont=\"0\"/>",
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyFont=\"0\"/>", false},
        PinCase{"Normal's alignment and protection compared by their meaning",
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"><alignment horizontal=\"center\"/>"
                "<protection locked=\"0\"/></xf>",
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"><alignment horizontal=\"center\"/>"
                "<protection locked=\"0\"/></xf>",
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyProtection=\"1\">"
                "<alignment horizontal=\"center\"/><protection locked=\"0\"/></xf>",
                false, kNormalStyle,
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"><alignment vertical=\"bottom\" "
                "horizontal=\"center\"/><protection locked=\"true\"/></xf>"},
        // Where Normal's format leaves the group out, LibreOffice's default
        // style need not hold that value: flagged.
        PinCase{"Normal leaving a group out", kNormalFormat,
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>",
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyFont=\"1\"/>", false,
                kNormalStyle, "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyFont=\"false\"/>"},
        // No one Normal to compare with: every group the style includes.
        PinCase{"no style with builtinId 0", kNormalFormat,
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>",
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"" + kAllSix + "/>", false,
                "<cellStyle name=\"Comma\" xfId=\"0\" builtinId=\"3\"/>"},
        PinCase{"two styles with builtinId 0", kNormalFormat,
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>",
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"" + kAllSix + "/>", false,
                kNormalStyle + "<cellStyle name=\"Normal 2\" xfId=\"0\" builtinId=\" 0 \"/>"},
        PinCase{"Normal's format not to be judged", kNormalFormat,
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>",
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"" + kAllSix + "/>", false,
                kNormalStyle, "<xf numFmtId=\"0\" fontId=\"&#48;\" fillId=\"0\" borderId=\"0\"/>"},
        // What cannot be judged is not pinned; the style goes all the same.
        PinCase{"an entity in a value", "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>",
                "<xf numFmtId=\"0\" fontId=\"&#48;\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>",
                "<xf numFmtId=\"0\" fontId=\"&#48;\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>", false},
        PinCase{"a flag of no known meaning", "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>",
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyFont=\"yes\"/>",
                "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyFont=\"yes\"/>", false},
        PinCase{"a repeated flag", "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>",
                "<xf numFmtId=\"0\" xfId=\"1\" applyFont=\"0\" applyFont=\"1\"/>",
                "<xf numFmtId=\"0\" xfId=\"1\" applyFont=\"0\" applyFont=\"1\"/>", false},
        PinCase{"a style format with an entity", "<xf numFmtId=\"0\" fontId=\"&#51;\"/>",
                "<xf numFmtId=\"0\" fontId=\"3\" xfId=\"1\"/>", "<xf numFmtId=\"0\" fontId=\"3\" xfId=\"1\"/>", false}),
    [](const auto& info) {
        std::string name;
        for (const char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Where no format is left nameless by the pruning, the output is the
// pruning's as it always was, byte for byte.
// Other elements named cellStyles, after the list or before it: the list
// pruned is the first one found from the front, pinned only where it is the
// style sheet's own list, the only one, and nothing so named comes before it.
TEST(PinningTest, TheListPrunedIsTheFirstNamedSoFromTheFront)
{
    const std::string budgetFormat = "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"0\" borderId=\"0\"/>";
    const std::string cellFormat = "<xf numFmtId=\"0\" fontId=\"5\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>";
    const std::string pinnedFormat =
        "<xf numFmtId=\"0\" fontId=\"5\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyFont=\"1\"/>";
    const auto placed = [](std::string sheet, const std::string& before, const std::string& after) {
        sheet.insert(sheet.size() - std::string("</styleSheet>").size(), after);
        return sheet.insert(std::string("<styleSheet>").size(), before);
    };
    const std::string pinned = BudgetSheet(budgetFormat, pinnedFormat, kNormalOnly);
    const std::string nested = "<x:cellStyles count=\"1\"><x:cellStyle name=\"Old\" xfId=\"1\"/></x:cellStyles>";
    struct Case {
        const char* what;
        std::string before, after; // beside the lists
        std::string expected;      // the sheet after pruning
        size_t removed;
        size_t pinnedFormats;
    } cases[] = {
        {"a second list after the first: the sheet is not read with certainty, nothing pinned", "",
         "<cellStyles><cellStyle name=\"B\" xfId=\"1\"/></cellStyles>",
         placed(BudgetSheet(budgetFormat, cellFormat, kNormalOnly), "",
                "<cellStyles><cellStyle name=\"B\" xfId=\"1\"/></cellStyles>"),
         1, 0},
        {"a list in a comment at the end", "", "<!-- <cellStyles count=\"0\"></cellStyles> -->",
         placed(pinned, "", "<!-- <cellStyles count=\"0\"></cellStyles> -->"), 1, 1},
        {"a nested list before the sheet's own: it is the one pruned, nothing pinned",
         "<extLst>" + nested + "</extLst>", "",
         placed(BudgetSheet(budgetFormat, cellFormat), "<extLst></extLst>", ""), 1, 0},
        {"an empty nested list before it: no list", "<extLst><x:cellStyles/></extLst>", "",
         placed(BudgetSheet(budgetFormat, cellFormat), "<extLst><x:cellStyles/></extLst>", ""), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool inPlace : {false, true}) {
            std::string text = placed(BudgetSheet(budgetFormat, cellFormat), c.before, c.after);
            size_t removed = 0;
            size_t pinnedFormats = 0;
            if (inPlace) {
                const CellStylesRemoved result = PruneCellStylesInPlace(text, false);
                removed = result.removedCount;
                pinnedFormats = result.pinning.pinnedFormats;
            } else {
                const CellStylePruning result = PruneCellStylesText(text);
                text = result.text;
                removed = result.removedCount;
                pinnedFormats = result.pinning.pinnedFormats;
            }
            EXPECT_EQ(text, c.expected);
            EXPECT_EQ(removed, c.removed);
            EXPECT_EQ(pinnedFormats, c.pinnedFormats);
        }
    }
}

TEST(PinningTest, NothingIsPinnedWhereNoStyleFormatLosesItsLastName)
{
    const std::string budget = "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"0\" borderId=\"0\"/>";
    const std::string cell = "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>";
    struct Case {
        const char* what;
        std::string sheet;
        std::string expected;
    } cases[] = {
        {"a kept style names the format too",
         BudgetSheet(budget, cell, "<cellStyles count=\"3\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
                                   "<cellStyle name=\"Budget\" xfId=\" 1 \"/><cellStyle name=\"Good\" xfId=\"1\" "
                                   "builtinId=\"26\"/></cellStyles>"),
         BudgetSheet(budget, cell, "<cellStyles count=\"2\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
                                   "<cellStyle name=\"Good\" xfId=\"1\" builtinId=\"26\"/></cellStyles>")},
        {"a kept style's format cannot be told",
         BudgetSheet(budget, cell, "<cellStyles count=\"2\"><cellStyle name=\"Normal\" xfId=\"&#48;\" builtinId=\"0\"/>"
                                   "<cellStyle name=\"Budget\" xfId=\"1\"/></cellStyles>"),
         BudgetSheet(budget, cell, "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"&#48;\" builtinId=\"0\"/>"
                                   "</cellStyles>")},
        {"the removed style has no format",
         BudgetSheet(budget, cell, "<cellStyles count=\"2\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
                                   "<cellStyle name=\"Budget\"/></cellStyles>"),
         BudgetSheet(budget, cell, kNormalOnly)},
        {"the removed style's format is beyond the list",
         BudgetSheet(budget, cell, "<cellStyles count=\"2\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
                                   "<cellStyle name=\"Budget\" xfId=\"7\"/></cellStyles>"),
         BudgetSheet(budget, cell, kNormalOnly)},
        // The lists cannot be read with certainty: pruned as before, nothing pinned.
        {"a document type", "<!DOCTYPE s>" + BudgetSheet(budget, cell), "<!DOCTYPE s>" + BudgetSheet(budget, cell, kNormalOnly)},
        {"markup after the root element", BudgetSheet(budget, cell) + "<cellXfs/>",
         BudgetSheet(budget, cell, kNormalOnly) + "<cellXfs/>"},
        {"an unclosed tag after the list", BudgetSheet(budget, cell) + "<a", BudgetSheet(budget, cell, kNormalOnly) + "<a"},
        {"the pruned list is not the root's",
         "<styleSheet><x><cellStyles count=\"2\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
         "<cellStyle name=\"Budget\" xfId=\"1\"/></cellStyles></x><cellStyleXfs>" + budget + budget
             + "</cellStyleXfs><cellXfs>" + cell + "</cellXfs><cellStyles/></styleSheet>",
         "<styleSheet><x><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
         "</cellStyles></x><cellStyleXfs>" + budget + budget + "</cellStyleXfs><cellXfs>" + cell
             + "</cellXfs><cellStyles/></styleSheet>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CellStylePruning pruned = PruneCellStylesText(c.sheet);
        EXPECT_EQ(pruned.removedCount, 1u);
        EXPECT_EQ(pruned.text, c.expected);
        EXPECT_FALSE(pruned.pinning.Pinned());
        EXPECT_TRUE(pruned.pinning.differingFormats.empty());
    }
}

// Several cell formats of several removed styles, the list left empty, a
// cell format without xfId in the first format: the differing ones by
// position, ascending.
TEST(PinningTest, CountsEveryCellFormatOnceAndListsTheDifferingInOrder)
{
    const std::string sheet =
        "<x:styleSheet xmlns:x=\"m\">\n  <x:cellStyleXfs count=\"2\">\n    <x:xf fontId=\"1\"/>\n"
        "    <x:xf fontId=\"2\" applyNumberFormat=\"0\" applyFill=\"0\" applyBorder=\"0\" applyAlignment=\"0\" "
        "applyProtection=\"0\"/>\n  </x:cellStyleXfs>\n  <x:cellXfs count=\"5\">\n    <x:xf fontId=\"1\"/>\n"
        "    <x:xf fontId=\"9\" xfId=\"0\"/>\n    <x:xf fontId=\"2\" xfId=\"1\"/>\n"
        "    <x:xf fontId=\"7\" xfId=\"1\" applyFont=\"1\"/>\n    <x:xf fontId=\"2\" xfId=\"1\" applyFont=\"1\"/>\n"
        "  </x:cellXfs>\n  <x:cellStyles count=\"2\">\n    <x:cellStyle name=\"A\" xfId=\"0\"/>\n"
        "    <x:cellStyle xfId=\"1\" name=\"B\"/>\n  </x:cellStyles>\n</x:styleSheet>\n";
    const CellStylePruning pruned = PruneCellStylesText(sheet);
    EXPECT_EQ(pruned.removedNames, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(pruned.pinning.pinnedFormats, 3u);
    EXPECT_EQ(pruned.pinning.differingFormats, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(pruned.text,
              "<x:styleSheet xmlns:x=\"m\">\n  <x:cellStyleXfs count=\"2\">\n    <x:xf fontId=\"1\"/>\n"
              "    <x:xf fontId=\"2\" applyNumberFormat=\"0\" applyFill=\"0\" applyBorder=\"0\" applyAlignment=\"0\" "
              "applyProtection=\"0\"/>\n  </x:cellStyleXfs>\n  <x:cellXfs count=\"5\">\n    <x:xf fontId=\"1\"" + kAllSix
                  + "/>\n    <x:xf fontId=\"9\" xfId=\"0\"" + kAllSix + "/>\n"
                  "    <x:xf fontId=\"2\" xfId=\"1\" applyFont=\"1\"/>\n"
                  "    <x:xf fontId=\"7\" xfId=\"1\" applyFont=\"1\"/>\n    <x:xf fontId=\"2\" xfId=\"1\" applyFont=\"1\"/>\n"
                  "  </x:cellXfs>\n  \n</x:styleSheet>\n");
}

// Formats written alike, as bloated style sheets write them over and over,
// are each read on their own: where its xfId has more or fewer digits than
// the one before, and where it differs from it after them.
TEST(PinningTest, ReadsEachOfFormatsWrittenAlike)
{
    const std::string format = "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"0\" borderId=\"0\"/>";
    std::string formats = kNormalFormat, styles = kNormalStyle;
    for (int i = 1; i <= 11; ++i) {
        formats += format;
        styles += "<cellStyle name=\"S" + std::to_string(i) + "\" xfId=\"" + std::to_string(i) + "\"/>";
    }
    const auto sheet = [&](const std::string& cellFormats, const std::string& styleList) {
        return "<styleSheet><cellStyleXfs count=\"12\">" + formats + "</cellStyleXfs><cellXfs count=\"4\">"
               + cellFormats + "</cellXfs>" + styleList + "</styleSheet>";
    };
    const CellStylePruning pruned =
        PruneCellStylesText(sheet("<xf xfId=\"11\" fontId=\"3\"/><xf xfId=\"2\" fontId=\"3\"/>"
                                  "<xf xfId=\"3\" fontId=\"5\"/><xf xfId=\"4\" fontId=\"3\" applyFont=\"1\"/>",
                                  "<cellStyles count=\"12\">" + styles + "</cellStyles>"));
    EXPECT_EQ(pruned.removedCount, 11u);
    EXPECT_EQ(pruned.text, sheet("<xf xfId=\"11\" fontId=\"3\" applyFont=\"1\"/><xf xfId=\"2\" fontId=\"3\" "
                                 "applyFont=\"1\"/><xf xfId=\"3\" fontId=\"5\" applyFont=\"1\"/>"
                                 "<xf xfId=\"4\" fontId=\"3\" applyFont=\"1\"/>",
                                 kNormalOnly));
    EXPECT_EQ(pruned.pinning.pinnedPositions, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(pruned.pinning.differingFormats, (std::vector<std::uint32_t>{2}));
}

// --- Pruning within the buffer ------------------------------------------------

// The style sheet is edited within its own buffer: what the pruning takes
// away moves the rest towards the front, and what pinning or a longer count
// adds moves it towards the back, each stretch to its place. The bytes it
// says stayed as they were (its new checksum is made after them only) are
// the text's first ones up to its first edit, never more.
TEST(PruneCellStylesInPlaceTest, MovesEveryStretchToItsPlaceWithinTheBuffer)
{
    const std::string applyFont = " applyFont=\"1\"";
    struct Case {
        const char* what;
        std::string sheet;
        std::string expected;
        std::size_t removed;
    } cases[] = {
        {"shorter: the entries go and the count shrinks",
         "<styleSheet><cellStyles count=\"10\"><cellStyle name=\"A\"/><cellStyle name=\"N\" builtinId=\"0\"/>"
         "<cellStyle name=\"B\"/></cellStyles><dxfs/></styleSheet>",
         "<styleSheet><cellStyles count=\"1\"><cellStyle name=\"N\" builtinId=\"0\"/></cellStyles><dxfs/></styleSheet>",
         2},
        {"a longer count before the entries that go",
         "<styleSheet><cellStyles count=\"\"><cellStyle name=\"N\" builtinId=\"0\"/><cellStyle name=\"A\"/>"
         "<cellStyle name=\"M\" builtinId=\"1\"/></cellStyles></styleSheet>",
         "<styleSheet><cellStyles count=\"2\"><cellStyle name=\"N\" builtinId=\"0\"/>"
         "<cellStyle name=\"M\" builtinId=\"1\"/></cellStyles></styleSheet>",
         1},
        {"longer: the pinning adds more than the pruning takes away",
         "<styleSheet><cellStyleXfs count=\"2\"><xf fontId=\"0\"/><xf fontId=\"3\"/></cellStyleXfs>"
         "<cellXfs count=\"4\"><xf fontId=\"0\"/><xf fontId=\"3\" xfId=\"1\"/><xf fontId=\"3\" xfId=\"1\" "
         "applyFont=\"0\"/><xf fontId=\"3\" xfId=\"1\"/></cellXfs><cellStyles count=\"2\">"
         "<cellStyle name=\"N\" xfId=\"0\" builtinId=\"0\"/><cellStyle name=\"B\" xfId=\"1\"/></cellStyles></styleSheet>",
         "<styleSheet><cellStyleXfs count=\"2\"><xf fontId=\"0\"/><xf fontId=\"3\"/></cellStyleXfs>"
         "<cellXfs count=\"4\"><xf fontId=\"0\"/><xf fontId=\"3\" xfId=\"1\"" + applyFont + "/><xf fontId=\"3\" "
         "xfId=\"1\" applyFont=\"1\"/><xf fontId=\"3\" xfId=\"1\"" + applyFont + "/></cellXfs><cellStyles count=\"1\">"
         "<cellStyle name=\"N\" xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>",
         1},
    };
    for (const Case& c : cases) {
        std::string text = c.sheet;
        const char* const buffer = text.data();
        const CellStylesRemoved removed = PruneCellStylesInPlace(text);
        EXPECT_EQ(removed.removedCount, c.removed) << c.what;
        EXPECT_EQ(text, c.expected) << c.what;
        const std::size_t firstDifference = static_cast<std::size_t>(
            std::mismatch(c.sheet.begin(), c.sheet.end(), c.expected.begin(), c.expected.end()).first - c.sheet.begin());
        EXPECT_LE(removed.unchangedBytes, firstDifference) << c.what;
        EXPECT_GE(removed.unchangedBytes + 3, firstDifference) << c.what << ": up to the edit's start";
        if (c.expected.size() <= c.sheet.size())
            EXPECT_EQ(text.data(), buffer) << c.what << ": no new buffer";
    }
}

} // namespace
} // namespace quendrel::formats
