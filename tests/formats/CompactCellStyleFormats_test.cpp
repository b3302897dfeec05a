#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "formats/CompactCellStyleFormats.h"
#include "formats/Utf.h"
#include "ui/Catalog.h"
#include "formats/PruneCellStyles.h"
#include "support/DebianPython.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"
#include "support/Soffice.h"
#include "support/StyledSpreadsheet.h"
#include "support/ZipArchive.h"

namespace quendrel::formats {
namespace {

// What the run says of a compaction, in English.
std::string Message(const CellStyleFormatCompaction& compaction, std::size_t sizeBefore)
{
    SetRunLanguage(Language::English);
    const std::string message = Utf8FromUtf16(text::Compaction(compaction, sizeBefore));
    SetRunLanguage(Language::Vietnamese);
    return message;
}


// --- An independent resolver ------------------------------------------------

// The text of every entry of the first list `listName` (any prefix), each
// element whole with its children.
std::vector<std::string> ListEntries(const std::string& sheet, const std::string& listName,
                                     const std::string& entryName)
{
    const std::regex list("<(\\w+:)?" + listName + "\\b[^>]*?(/>|>([\\s\\S]*?)</(\\w+:)?" + listName + ">)");
    std::smatch found;
    if (!std::regex_search(sheet, found, list))
        return {};
    const std::string content = found[3];
    const std::regex entry("<(\\w+:)?" + entryName + "\\b[^>]*?(/>|>[\\s\\S]*?</(\\w+:)?" + entryName + ">)");
    std::vector<std::string> entries;
    for (auto it = std::sregex_iterator(content.begin(), content.end(), entry); it != std::sregex_iterator(); ++it)
        entries.push_back(it->str());
    return entries;
}

int XfId(const std::string& entry)
{
    std::smatch found;
    const std::regex xfId("\\sxfId\\s*=\\s*[\"']\\s*(\\d+)\\s*[\"']");
    return std::regex_search(entry, found, xfId) ? std::stoi(found[1]) : 0;
}

std::string WithoutXfId(const std::string& entry)
{
    return std::regex_replace(entry, std::regex("\\sxfId\\s*=\\s*[\"'][^\"']*[\"']"), "");
}

// What every cell format and every named style stands for: its own text
// (less the reference) and the whole cell-style format it refers to.
std::vector<std::string> Resolved(const std::string& sheet)
{
    const auto formats = ListEntries(sheet, "cellStyleXfs", "xf");
    std::vector<std::string> resolved;
    for (const auto& [listName, entryName] : {std::pair{"cellXfs", "xf"}, std::pair{"cellStyles", "cellStyle"}})
        for (const std::string& entry : ListEntries(sheet, listName, entryName)) {
            const auto parent = static_cast<size_t>(XfId(entry));
            resolved.push_back(WithoutXfId(entry) + " -> " + (parent < formats.size() ? formats[parent] : "?"));
        }
    return resolved;
}

// Cell formats whose style format no named style refers to.
size_t NamelessParents(const std::string& sheet)
{
    std::vector<bool> named(ListEntries(sheet, "cellStyleXfs", "xf").size(), false);
    for (const std::string& style : ListEntries(sheet, "cellStyles", "cellStyle"))
        if (static_cast<size_t>(XfId(style)) < named.size())
            named[static_cast<size_t>(XfId(style))] = true;
    size_t count = 0;
    for (const std::string& cell : ListEntries(sheet, "cellXfs", "xf"))
        count += static_cast<size_t>(XfId(cell)) >= named.size() || !named[static_cast<size_t>(XfId(cell))];
    return count;
}

std::string Sheet(const std::string& formats, const std::string& cellFormats, const std::string& styles)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<fonts count=\"1\"><font><sz val=\"11\"/></font></fonts>"
           + formats + cellFormats + styles + "<dxfs count=\"0\"/></styleSheet>";
}

std::string Formats(const std::vector<std::string>& fonts)
{
    std::string out = "<cellStyleXfs count=\"" + std::to_string(fonts.size()) + "\">";
    for (const std::string& font : fonts)
        out += "<xf numFmtId=\"0\" fontId=\"" + font + "\"/>";
    return out + "</cellStyleXfs>";
}

std::string CellFormats(const std::vector<int>& parents)
{
    std::string out = "<cellXfs count=\"" + std::to_string(parents.size()) + "\">";
    for (size_t i = 0; i < parents.size(); ++i)
        out += "<xf numFmtId=\"" + std::to_string(i) + "\" xfId=\"" + std::to_string(parents[i]) + "\"/>";
    return out + "</cellXfs>";
}

std::string Styles(const std::vector<int>& formats)
{
    std::string out = "<cellStyles count=\"" + std::to_string(formats.size()) + "\">";
    for (size_t i = 0; i < formats.size(); ++i)
        out += "<cellStyle name=\"S" + std::to_string(i) + "\" xfId=\"" + std::to_string(formats[i]) + "\""
               + (i == 0 ? " builtinId=\"0\"" : "") + "/>";
    return out + "</cellStyles>";
}

// --- Compaction keeps every reference's meaning -------------------------------

struct CompactionCase {
    const char* name;
    std::string sheet;
    size_t removed;
    std::vector<std::string> keptFonts; // fontId of each format left, in order; empty: not checked
};

void PrintTo(const CompactionCase& c, std::ostream* os) { *os << c.name; }

class CompactionTable : public ::testing::TestWithParam<CompactionCase> {};

TEST_P(CompactionTable, RemovesTheUnusedFormatsAndResolvesEveryReferenceAsBefore)
{
    const CompactionCase& c = GetParam();
    const CellStyleFormatCompaction compacted = CompactCellStyleFormatsText(c.sheet);
    ASSERT_EQ(compacted.refusal, CompactionRefusal::None) << compacted.reason;
    EXPECT_EQ(compacted.removedCount, c.removed);
    const std::string& out = c.removed == 0 ? c.sheet : compacted.bytes;
    EXPECT_EQ(compacted.size, out.size());
    EXPECT_EQ(Resolved(out), Resolved(c.sheet));
    const auto formats = ListEntries(out, "cellStyleXfs", "xf");
    EXPECT_EQ(ListEntries(out, "cellXfs", "xf").size(), ListEntries(c.sheet, "cellXfs", "xf").size());
    if (!c.keptFonts.empty()) {
        std::vector<std::string> fonts;
        for (const auto& format : formats)
            fonts.push_back(std::regex_replace(format, std::regex(".*fontId=\"(\\w+)\".*"), "$1"));
        EXPECT_EQ(fonts, c.keptFonts);
    }
    if (c.removed == 0)
        EXPECT_TRUE(compacted.bytes.empty()) << "a part that keeps its formats is not copied";
    else
        EXPECT_NE(out.find("<cellStyleXfs count=\"" + std::to_string(formats.size()) + "\">"), std::string::npos);
    // A second pass finds nothing more.
    EXPECT_EQ(CompactCellStyleFormatsText(out).removedCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    StyleSheets, CompactionTable,
    ::testing::Values(
        CompactionCase{"OrphansAtTheStart", Sheet(Formats({"a", "b", "c", "d"}), CellFormats({0, 3, 3}), Styles({0, 3})),
                       2, {"a", "d"}},
        CompactionCase{"OrphansInTheMiddle", Sheet(Formats({"a", "b", "c", "d", "e"}), CellFormats({0, 1, 4}), Styles({0, 1, 4})),
                       2, {"a", "b", "e"}},
        CompactionCase{"OrphansAtTheEnd", Sheet(Formats({"a", "b", "c", "d"}), CellFormats({0, 1}), Styles({0, 1})), 2,
                       {"a", "b"}},
        CompactionCase{"StyleAndCellFormatShareAParent",
                       Sheet(Formats({"a", "b", "c"}), CellFormats({0, 2, 2}), Styles({0, 2})), 1, {"a", "c"}},
        CompactionCase{"OnlyAStyleRefersToAFormat", Sheet(Formats({"a", "b", "c"}), CellFormats({0}), Styles({0, 2})),
                       1, {"a", "c"}},
        CompactionCase{"TheFirstFormatStaysUnreferenced",
                       Sheet(Formats({"a", "b", "c"}), CellFormats({2}), Styles({2})), 1, {"a", "c"}},
        CompactionCase{"EveryFormatInUse", Sheet(Formats({"a", "b"}), CellFormats({0, 1}), Styles({0, 1})), 0, {}},
        CompactionCase{"AnEmptyList", Sheet("<cellStyleXfs count=\"0\"/>", "<cellXfs count=\"1\"><xf/></cellXfs>", ""),
                       0, {}},
        CompactionCase{"NoListAtAll", Sheet("", "", ""), 0, {}},
        CompactionCase{"ReversedReferences",
                       Sheet(Formats({"a", "b", "c", "d", "e"}), CellFormats({4, 3, 0}), Styles({0, 4, 3})), 2,
                       {"a", "d", "e"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Bytes as found -----------------------------------------------------------

struct ExactCase {
    const char* name;
    std::string sheet;
    std::string expected;
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class ExactCompaction : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactCompaction, KeepsPrefixesAttributeOrderAndLayout)
{
    const CellStyleFormatCompaction compacted = CompactCellStyleFormatsText(GetParam().sheet);
    ASSERT_EQ(compacted.refusal, CompactionRefusal::None) << compacted.reason;
    EXPECT_EQ(compacted.bytes, GetParam().expected);
    EXPECT_EQ(Resolved(compacted.bytes), Resolved(GetParam().sheet));
}

INSTANTIATE_TEST_SUITE_P(
    StyleSheets, ExactCompaction,
    ::testing::Values(
        ExactCase{"Prefixed",
                  "<x:styleSheet xmlns:x=\"m\"><x:cellStyleXfs count='3'><x:xf fontId='0'/><x:xf fontId='1'/>"
                  "<x:xf fontId='2'/></x:cellStyleXfs><x:cellXfs count='1'><x:xf xfId='2' fontId='2'/></x:cellXfs>"
                  "<x:cellStyles count='1'><x:cellStyle name='N' xfId = \" 2 \" builtinId='0'/></x:cellStyles>"
                  "</x:styleSheet>",
                  "<x:styleSheet xmlns:x=\"m\"><x:cellStyleXfs count='2'><x:xf fontId='0'/>"
                  "<x:xf fontId='2'/></x:cellStyleXfs><x:cellXfs count='1'><x:xf xfId='1' fontId='2'/></x:cellXfs>"
                  "<x:cellStyles count='1'><x:cellStyle name='N' xfId = \" 1 \" builtinId='0'/></x:cellStyles>"
                  "</x:styleSheet>"},
        ExactCase{"LaidOutOnLines",
                  "<styleSheet>\r\n  <cellStyleXfs count=\"3\">\r\n    <xf fontId=\"0\"/>\r\n    <xf fontId=\"1\"/>\r\n"
                  "    <!-- kept -->\r\n    <xf fontId=\"2\"/>\r\n  </cellStyleXfs>\r\n"
                  "  <cellXfs count=\"1\">\r\n    <xf xfId=\"2\"/>\r\n  </cellXfs>\r\n"
                  "  <cellStyles count=\"1\">\r\n    <cellStyle name=\"Normal\" xfId=\"2\" builtinId=\"0\"/>\r\n"
                  "  </cellStyles>\r\n</styleSheet>\r\n",
                  "<styleSheet>\r\n  <cellStyleXfs count=\"2\">\r\n    <xf fontId=\"0\"/>\r\n"
                  "    <!-- kept -->\r\n    <xf fontId=\"2\"/>\r\n  </cellStyleXfs>\r\n"
                  "  <cellXfs count=\"1\">\r\n    <xf xfId=\"1\"/>\r\n  </cellXfs>\r\n"
                  "  <cellStyles count=\"1\">\r\n    <cellStyle name=\"Normal\" xfId=\"1\" builtinId=\"0\"/>\r\n"
                  "  </cellStyles>\r\n</styleSheet>\r\n"},
        ExactCase{"EntriesWithChildrenMoveWhole",
                  "<styleSheet><cellStyleXfs><xf><alignment wrapText=\"1\"/></xf>"
                  "<xf><extLst><ext uri=\"u\"><y:xf/></ext></extLst></xf><xf fontId=\"3\"><protection/></xf>"
                  "</cellStyleXfs><cellXfs><xf xfId=\"2\"><alignment/></xf></cellXfs>"
                  "<cellStyles><cellStyle name=\"A\" xfId=\"2\"><extLst/></cellStyle></cellStyles></styleSheet>",
                  "<styleSheet><cellStyleXfs><xf><alignment wrapText=\"1\"/></xf>"
                  "<xf fontId=\"3\"><protection/></xf>"
                  "</cellStyleXfs><cellXfs><xf xfId=\"1\"><alignment/></xf></cellXfs>"
                  "<cellStyles><cellStyle name=\"A\" xfId=\"1\"><extLst/></cellStyle></cellStyles></styleSheet>"},
        ExactCase{"AByteOrderMarkAndACellFormatWithoutParent",
                  "\xEF\xBB\xBF<styleSheet><cellStyleXfs count=\"2\"><xf/><xf/></cellStyleXfs>"
                  "<cellXfs count=\"1\"><xf numFmtId=\"0\"/></cellXfs>"
                  "<cellStyles><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>",
                  "\xEF\xBB\xBF<styleSheet><cellStyleXfs count=\"1\"><xf/></cellStyleXfs>"
                  "<cellXfs count=\"1\"><xf numFmtId=\"0\"/></cellXfs>"
                  "<cellStyles><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Cell formats whose style was removed -------------------------------------

// Normal's format, then the format of a removed style; the first cell format
// is in Normal, the second in the removed style.
std::string OrphanSheet(const std::string& normal, const std::string& orphan, const std::string& cell,
                        const std::string& styles = "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>")
{
    return "<styleSheet><cellStyleXfs count=\"2\">" + normal + orphan + "</cellStyleXfs><cellXfs count=\"2\">"
           "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>" + cell
           + "</cellXfs><cellStyles count=\"1\">" + styles + "</cellStyles></styleSheet>";
}

// The same after re-basing: the orphan gone, the cell format (as given) in Normal.
std::string ReparentedSheet(const std::string& normal, const std::string& cell,
                            const std::string& styles = "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>")
{
    return "<styleSheet><cellStyleXfs count=\"1\">" + normal + "</cellStyleXfs><cellXfs count=\"2\">"
           "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>" + cell
           + "</cellXfs><cellStyles count=\"1\">" + styles + "</cellStyles></styleSheet>";
}

const std::string kNormal = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>";
const std::string kAllSix = " applyNumberFormat=\"1\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" "
                            "applyAlignment=\"1\" applyProtection=\"1\"";

struct ReparentCase {
    const char* name;
    std::string normal;   // Normal's format
    std::string orphan;   // the removed style's format
    std::string cell;     // the cell format in the removed style
    std::string rebased;  // the same in Normal, with what it took from the removed style stated
    bool differing;
};

void PrintTo(const ReparentCase& c, std::ostream* os) { *os << c.name; }

class Reparenting : public ::testing::TestWithParam<ReparentCase> {};

TEST_P(Reparenting, PinsThenTakesNormalAsTheParent)
{
    const ReparentCase& c = GetParam();
    const std::string sheet = OrphanSheet(c.normal, c.orphan, c.cell);
    const CellStyleFormatCompaction compacted = CompactCellStyleFormatsText(sheet);
    ASSERT_EQ(compacted.refusal, CompactionRefusal::None) << compacted.reason;
    EXPECT_EQ(compacted.bytes, ReparentedSheet(c.normal, c.rebased));
    EXPECT_EQ(compacted.reparentedCount, 1u);
    EXPECT_EQ(compacted.removedCount, 1u);
    EXPECT_TRUE(compacted.Changed());
    const bool pinned = c.rebased != std::regex_replace(c.cell, std::regex("xfId=\"1\""), "xfId=\"0\"");
    EXPECT_EQ(compacted.pinning.pinnedFormats, pinned ? 1u : 0u);
    EXPECT_EQ(compacted.pinning.differingFormats,
              c.differing ? std::vector<std::uint32_t>{1} : std::vector<std::uint32_t>{});
    EXPECT_FALSE(CompactCellStyleFormatsText(compacted.bytes).Changed()) << "a second pass finds nothing";
}

INSTANTIATE_TEST_SUITE_P(
    StyleSheets, Reparenting,
    ::testing::Values(
        // What the removed style holds with Normal's value needs no flag.
        ReparentCase{"ACopyOfNormal", kNormal, kNormal,
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>",
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>", false},
        ReparentCase{"NumberFormatAppliedFillInherited", kNormal,
                     "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"2\" borderId=\"0\"/>",
                     "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"2\" borderId=\"0\" xfId=\"1\" applyNumberFormat=\"1\" "
                     "applyFill=\"0\"/>",
                     "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\" "
                     "applyFill=\"1\"/>",
                     false},
        ReparentCase{"AnAlignmentTheCellFormatLacks", kNormal,
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"><alignment horizontal=\"center\"/></xf>",
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>",
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\"/>", true},
        ReparentCase{"ProtectionApplied", kNormal,
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"><protection locked=\"0\"/></xf>",
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyProtection=\"1\">"
                     "<protection locked=\"0\"/></xf>",
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyProtection=\"1\">"
                     "<protection locked=\"0\"/></xf>",
                     false},
        ReparentCase{"FontAppliedWithAnotherValue", kNormal,
                     "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\"/>",
                     "<xf numFmtId=\"0\" fontId=\"5\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyFont=\"true\"/>",
                     "<xf numFmtId=\"0\" fontId=\"5\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"true\"/>", true},
        // LibreOffice spells out the defaults in Normal and leaves alignment and
        // protection out of its own styles; a group the old parent left out but
        // Normal includes with the cell's value is stated, so LibreOffice keeps
        // it the cell's own instead of inheriting it.
        ReparentCase{"LibreOfficeStyles",
                     "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyFont=\"true\"><alignment "
                     "horizontal=\"general\" vertical=\"bottom\" textRotation=\"0\" wrapText=\"false\" indent=\"0\" "
                     "shrinkToFit=\"false\"/><protection locked=\"true\" hidden=\"false\"/></xf>",
                     "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyAlignment=\"false\" "
                     "applyProtection=\"false\"></xf>",
                     "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyAlignment=\"false\">"
                     "<alignment vertical=\"bottom\"/><protection locked=\"1\"/></xf>",
                     "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\" "
                     "applyProtection=\"1\"><alignment vertical=\"bottom\"/><protection locked=\"1\"/></xf>",
                     false},
        // A value differing from Normal's LibreOffice keeps as the cell's own.
        ReparentCase{"AGroupTheOldParentLeftOutWithAnotherValue", kNormal,
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyBorder=\"0\"/>",
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"1\"/>",
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\"/>", false},
        // Where Normal leaves a group out, the style's value is stated even when it is Normal's.
        ReparentCase{"NormalLeavingAGroupOut",
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"0\"/>", kNormal,
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>",
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>",
                     false},
        ReparentCase{"AGroupBothParentsLeaveOut",
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyFont=\"0\"/>",
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"0\" applyFont=\"0\"/>",
                     "<xf numFmtId=\"0\" fontId=\"5\" fillId=\"2\" borderId=\"0\" xfId=\"1\"/>",
                     "<xf numFmtId=\"0\" fontId=\"5\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFill=\"1\"/>", false},
        ReparentCase{"AnIdLeftOutIsZero", kNormal, "<xf numFmtId=\"0\" fillId=\"0\" borderId=\"0\"/>",
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>",
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>", false},
        // What cannot be judged is not pinned, but takes Normal all the same.
        ReparentCase{"AFlagOfNoKnownMeaning", kNormal, "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\"/>",
                     "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyFont=\"yes\"/>",
                     "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"yes\"/>", false},
        ReparentCase{"AnEntityInAValue", kNormal, kNormal,
                     "<xf numFmtId=\"0\" fontId=\"&#48;\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>",
                     "<xf numFmtId=\"0\" fontId=\"&#48;\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>", false},
        ReparentCase{"TwoAlignments", kNormal, kNormal,
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"><alignment/><alignment/></xf>",
                     "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"><alignment/><alignment/></xf>",
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// Without exactly one Normal the cell formats are pinned but keep their parent.
TEST(Reparenting, NeedsExactlyOneNormal)
{
    const std::string cell = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>";
    const std::string pinned = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"" + kAllSix + "/>";
    for (const std::string& styles : {std::string("<cellStyle name=\"Good\" xfId=\"0\" builtinId=\"26\"/>"),
                                     std::string("<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
                                                 "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>")}) {
        SCOPED_TRACE(styles);
        const CellStyleFormatCompaction compacted = CompactCellStyleFormatsText(OrphanSheet(kNormal, kNormal, cell, styles));
        EXPECT_TRUE(compacted.Changed());
        EXPECT_EQ(compacted.reparentedCount, 0u);
        EXPECT_EQ(compacted.removedCount, 0u);
        EXPECT_EQ(compacted.pinning.pinnedFormats, 1u);
        EXPECT_EQ(compacted.bytes, OrphanSheet(kNormal, kNormal, pinned, styles));
        EXPECT_FALSE(CompactCellStyleFormatsText(compacted.bytes).Changed());
    }
    // Normal need not be first: here it is the removed style's neighbour,
    // which is its copy and needs no flag.
    const std::string sheet =
        "<styleSheet><cellStyleXfs count=\"3\"><xf fontId=\"9\"/>" + kNormal + kNormal
        + "</cellStyleXfs><cellXfs count=\"2\"><xf xfId=\"0\" fontId=\"9\"/>"
          "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"2\"/></cellXfs><cellStyles count=\"2\">"
          "<cellStyle name=\"Good\" xfId=\"0\" builtinId=\"26\"/><cellStyle name=\"Normal\" xfId=\" 1\" builtinId=\" 0 \"/>"
          "</cellStyles></styleSheet>";
    EXPECT_EQ(CompactCellStyleFormatsText(sheet).bytes,
              "<styleSheet><cellStyleXfs count=\"2\"><xf fontId=\"9\"/>" + kNormal
                  + "</cellStyleXfs><cellXfs count=\"2\"><xf xfId=\"0\" fontId=\"9\"/>"
                    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/></cellXfs>"
                    "<cellStyles count=\"2\"><cellStyle name=\"Good\" xfId=\"0\" builtinId=\"26\"/>"
                    "<cellStyle name=\"Normal\" xfId=\" 1\" builtinId=\" 0 \"/></cellStyles></styleSheet>");
}

// Every cell format of a nameless format moves, whatever it takes from it,
// those orphaned before this run and one without xfId (in the first format)
// among them; the formats left unused go and the rest are renumbered.
TEST(Reparenting, EveryCellFormatOfANamelessFormatTakesNormal)
{
    const std::string sheet =
        "<styleSheet><cellStyleXfs count=\"4\"><xf fontId=\"1\"/>" + kNormal
        + "<xf fontId=\"2\" applyFont=\"0\"/><xf fontId=\"3\"/></cellStyleXfs>"
          "<cellXfs count=\"4\"><xf fontId=\"1\"/><xf fontId=\"0\" xfId=\"1\"/><xf fontId=\"7\" xfId=\"2\"/>"
          "<xf fontId=\"3\" xfId=\"3\" applyFont=\"1\"/></cellXfs><cellStyles count=\"2\">"
          "<cellStyle name=\"Normal\" xfId=\"1\" builtinId=\"0\"/><cellStyle name=\"Good\" xfId=\"3\" builtinId=\"26\"/>"
          "</cellStyles></styleSheet>";
    const CellStyleFormatCompaction compacted = CompactCellStyleFormatsText(sheet);
    ASSERT_EQ(compacted.refusal, CompactionRefusal::None) << compacted.reason;
    EXPECT_EQ(compacted.reparentedCount, 2u);
    EXPECT_EQ(compacted.removedCount, 1u);
    EXPECT_EQ(compacted.pinning.pinnedFormats, 1u);
    EXPECT_TRUE(compacted.pinning.differingFormats.empty());
    // Only the first differs from Normal in a group its format includes; the
    // third's font, which its format left out, differs from Normal's as well.
    EXPECT_EQ(compacted.bytes,
              "<styleSheet><cellStyleXfs count=\"3\"><xf fontId=\"1\"/>" + kNormal
                  + "<xf fontId=\"3\"/></cellStyleXfs><cellXfs count=\"4\"><xf fontId=\"1\" applyFont=\"1\""
                    " xfId=\"1\"/><xf fontId=\"0\" xfId=\"1\"/><xf fontId=\"7\" xfId=\"1\"/>"
                    "<xf fontId=\"3\" xfId=\"2\" applyFont=\"1\"/></cellXfs><cellStyles count=\"2\">"
                    "<cellStyle name=\"Normal\" xfId=\"1\" builtinId=\"0\"/><cellStyle name=\"Good\" xfId=\"2\" "
                    "builtinId=\"26\"/></cellStyles></styleSheet>");
    EXPECT_EQ(Message(compacted, sheet.size()),
              "Removed 1 unused cell-style format; 2 cell formats whose style was removed are now based on Normal; "
              "the style part went from "
                  + std::to_string(sheet.size()) + " to " + std::to_string(compacted.bytes.size()) + " bytes.");
    EXPECT_FALSE(CompactCellStyleFormatsText(compacted.bytes).Changed());
}

// --- Left as it was -------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::string sheet;
    CompactionRefusal refusal;
    const char* reason; // a part of the reason
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedCompaction : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedCompaction, LeavesTheBytesAndSaysWhy)
{
    const RefusalCase& c = GetParam();
    const CellStyleFormatCompaction compacted = CompactCellStyleFormatsText(c.sheet);
    EXPECT_EQ(compacted.refusal, c.refusal);
    EXPECT_EQ(compacted.removedCount, 0u);
    EXPECT_TRUE(compacted.bytes.empty());
    EXPECT_EQ(compacted.size, c.sheet.size());
    EXPECT_NE(compacted.reason.find(c.reason), std::string::npos) << compacted.reason;
    EXPECT_NE(Message(compacted, c.sheet.size()).find(c.reason), std::string::npos);
}

const std::string kTwoFormats = "<cellStyleXfs count=\"2\"><xf/><xf/></cellStyleXfs>";

INSTANTIATE_TEST_SUITE_P(
    StyleSheets, RefusedCompaction,
    ::testing::Values(
        RefusalCase{"DanglingCellFormat", Sheet(kTwoFormats, CellFormats({0, 5}), ""),
                    CompactionRefusal::DanglingReference,
                    "cell format 1 refers to cell-style format 5, but the list holds 2"},
        RefusalCase{"DanglingStyle", Sheet(kTwoFormats, CellFormats({0}), Styles({0, 2})),
                    CompactionRefusal::DanglingReference, "named style 1 refers to cell-style format 2"},
        RefusalCase{"ReferenceWithoutList", Sheet("", CellFormats({1}), ""), CompactionRefusal::DanglingReference,
                    "the list holds 0"},
        RefusalCase{"NotANumber", Sheet(kTwoFormats, "<cellXfs><xf xfId=\"-1\"/></cellXfs>", ""),
                    CompactionRefusal::Malformed, "not a number"},
        RefusalCase{"Huge", Sheet(kTwoFormats, "<cellXfs><xf xfId=\"99999999999999999999\"/></cellXfs>", ""),
                    CompactionRefusal::Malformed, "beyond"},
        RefusalCase{"RepeatedReference", Sheet(kTwoFormats, "<cellXfs><xf xfId=\"0\" xfId=\"1\"/></cellXfs>", ""),
                    CompactionRefusal::Malformed, "repeated xfId"},
        RefusalCase{"ForeignEntry", Sheet("<cellStyleXfs><xf/><dxf/><xf/></cellStyleXfs>", CellFormats({0}), ""),
                    CompactionRefusal::Malformed, "other than xf in the cellStyleXfs"},
        RefusalCase{"SecondList", Sheet(kTwoFormats + kTwoFormats, CellFormats({0}), ""), CompactionRefusal::Malformed,
                    "a second cellStyleXfs"},
        RefusalCase{"UnclosedTag", "<styleSheet><cellStyleXfs><xf", CompactionRefusal::Malformed, "not closed"},
        RefusalCase{"MismatchedEndTag", "<styleSheet><cellStyleXfs><xf></cellStyleXfs></styleSheet>",
                    CompactionRefusal::Malformed, "does not match"},
        RefusalCase{"UnclosedElement", "<styleSheet><cellStyleXfs><xf/><xf/>", CompactionRefusal::Malformed,
                    "not closed"},
        RefusalCase{"DocumentType", "<!DOCTYPE s [<!ENTITY e \"<xf/>\">]><styleSheet/>", CompactionRefusal::Malformed,
                    "document type"},
        RefusalCase{"NotXml", "PK\x03\x04 binary", CompactionRefusal::Malformed, "outside the root element"},
        RefusalCase{"Empty", "", CompactionRefusal::Malformed, "no root element"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Message, CountsAndSizes)
{
    const std::string sheet = Sheet(Formats({"a", "b", "c"}), CellFormats({0}), Styles({0}));
    const CellStyleFormatCompaction compacted = CompactCellStyleFormatsText(sheet);
    EXPECT_EQ(Message(compacted, sheet.size()),
              "Removed 2 unused cell-style formats; the style part went from " + std::to_string(sheet.size())
                  + " to " + std::to_string(compacted.bytes.size()) + " bytes.");
    EXPECT_EQ(Message(CompactCellStyleFormatsText(compacted.bytes), compacted.bytes.size()),
              "No cell-style format was left unused; the style part went from " + std::to_string(compacted.bytes.size())
                  + " to " + std::to_string(compacted.bytes.size()) + " bytes.");
}

// --- A workbook LibreOffice wrote ---------------------------------------------

// The document as LibreOffice reads it, less what changes from run to run.
std::string AsRead(const std::filesystem::path& fods)
{
    return std::regex_replace(testing::ReadBytes(fods), std::regex("<office:meta>[\\s\\S]*?</office:meta>"), "");
}

TEST(CompactedWorkbook, LibreOfficeReadsItAsBefore)
{
    if (!testing::HaveSoffice())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    testing::ScratchFolder folder;
    const std::string rows =
        "<table:table-row><table:table-cell table:style-name=\"Budget\" office:value-type=\"float\" "
        "office:value=\"12.5\"><text:p>12.5</text:p></table:table-cell><table:table-cell "
        "office:value-type=\"string\"><text:p>plain</text:p></table:table-cell></table:table-row>\n";
    testing::WriteBytes(folder / "Book.fods", testing::StyledSpreadsheetFods("Budget", "Shaded", rows));
    const auto written = testing::ConvertWithSoffice({folder / "Book.fods"}, "xlsx", folder.Path());
    ASSERT_EQ(written.status, 0) << written.output;

    // The plain clean, then the same with compaction after it.
    const std::string original = testing::ReadZipEntry(folder / "Book.xlsx", "xl/styles.xml");
    const CellStylePruning pruned = PruneCellStylesText(original);
    ASSERT_GT(pruned.removedCount, 0u);
    const CellStyleFormatCompaction compacted = CompactCellStyleFormatsText(pruned.text);
    ASSERT_EQ(compacted.refusal, CompactionRefusal::None) << compacted.reason;
    EXPECT_GT(compacted.removedCount, 0u);
    EXPECT_EQ(NamelessParents(pruned.text), 1u) << "the plain clean leaves a cell format in a nameless format";
    EXPECT_EQ(NamelessParents(compacted.bytes), 0u);
    std::filesystem::create_directory(folder / "in");
    for (const auto& [name, styles] : {std::pair{"Plain", pruned.text}, std::pair{"Compact", compacted.bytes}}) {
        std::filesystem::copy_file(folder / "Book.xlsx", folder / "in" / (std::string(name) + ".xlsx"));
        testing::ReplaceZipEntry(folder / "in" / (std::string(name) + ".xlsx"), "xl/styles.xml", styles);
    }
    std::filesystem::create_directory(folder / "out");
    const auto read = testing::ConvertWithSoffice({folder / "in" / "Plain.xlsx", folder / "in" / "Compact.xlsx"},
                                                  "fods", folder / "out");
    ASSERT_EQ(read.status, 0) << read.output;
    const std::string plain = AsRead(folder / "out" / "Plain.fods");
    ASSERT_NE(plain.find("fo:font-weight=\"bold\""), std::string::npos); // the cell keeps its look
    EXPECT_EQ(AsRead(folder / "out" / "Compact.fods"), plain);
}

// --- A workbook openpyxl wrote and reads ---------------------------------------

// openpyxl finds a cell's named style by the position of its parent format:
// after a plain clean the removed styles' formats shift the positions.
constexpr const char* kWriteWorkbook = R"(
import copy, sys
from openpyxl import Workbook
from openpyxl.styles import Font, NamedStyle
wb = Workbook()
ws = wb.active
normal = wb._named_styles["Normal"]
for name in ("Normal 2", "Style 1"):
    style = NamedStyle(name=name)
    style.font, style.fill, style.border = copy.copy(normal.font), copy.copy(normal.fill), copy.copy(normal.border)
    wb.add_named_style(style)
ws["A1"] = 1; ws["A1"].style = "Normal 2"
ws["A2"] = 2; ws["A2"].style = "Style 1"; ws["A2"].font = Font(italic=True)
ws["A3"] = 3; ws["A3"].style = "Good"
ws["A4"] = 4
wb.save(sys.argv[1])
)";

constexpr const char* kReadStyles = R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
for row in ("A1", "A2", "A3", "A4"):
    try:
        print(row, ws[row].style, ws[row].font.i)
    except IndexError:
        print(row, "IndexError")
)";

TEST(CompactedWorkbook, OpenpyxlNamesEveryCellsStyle)
{
    if (!testing::HavePythonModules({"openpyxl"}))
        GTEST_SKIP() << "Debian's python3-openpyxl is not installed";
    testing::ScratchFolder folder;
    testing::RunPython(kWriteWorkbook, {(folder / "Book.xlsx").string()});
    const std::string original = testing::ReadZipEntry(folder / "Book.xlsx", "xl/styles.xml");
    const CellStylePruning pruned = PruneCellStylesText(original);
    ASSERT_EQ(pruned.removedCount, 2u);
    const CellStyleFormatCompaction compacted = CompactCellStyleFormatsText(pruned.text);
    ASSERT_EQ(compacted.refusal, CompactionRefusal::None) << compacted.reason;
    EXPECT_EQ(compacted.reparentedCount, 2u);
    EXPECT_EQ(compacted.removedCount, 2u);
    for (const auto& [name, styles] : {std::pair{"Plain", pruned.text}, std::pair{"Compact", compacted.bytes}}) {
        std::filesystem::copy_file(folder / "Book.xlsx", folder / (std::string(name) + ".xlsx"));
        testing::ReplaceZipEntry(folder / (std::string(name) + ".xlsx"), "xl/styles.xml", styles);
    }
    // The plain clean shows the fault this mends; compaction leaves every
    // cell in Normal or its built-in style, with its own font.
    EXPECT_NE(testing::RunPython(kReadStyles, {(folder / "Plain.xlsx").string()}).find("IndexError"),
              std::string::npos);
    EXPECT_EQ(testing::RunPython(kReadStyles, {(folder / "Compact.xlsx").string()}),
              "A1 Normal False\nA2 Normal True\nA3 Good False\nA4 Normal False\n");
}

} // namespace
} // namespace quendrel::formats
