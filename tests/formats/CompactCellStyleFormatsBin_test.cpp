#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "formats/CompactCellStyleFormatsBin.h"
#include "formats/PruneCellStylesBin.h"
#include "cleaning/XlsbFixture.h"

namespace quendrel::formats {
namespace {

namespace xlsb = testing::xlsb;
using namespace xlsb::record;

// --- An independent resolver --------------------------------------------------

struct ReadRecord {
    uint32_t type;
    std::string body;
};

uint32_t SevenBitAt(const std::string& part, size_t& pos)
{
    uint32_t value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(part.at(pos++));
        value |= static_cast<uint32_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return value;
    }
}

std::vector<ReadRecord> Records(const std::string& part)
{
    std::vector<ReadRecord> records;
    for (size_t pos = 0; pos < part.size();) {
        const uint32_t type = SevenBitAt(part, pos);
        const uint32_t size = SevenBitAt(part, pos);
        records.push_back({type, part.substr(pos, size)});
        pos += size;
    }
    return records;
}

uint32_t Little(const std::string& body, size_t width)
{
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(body[i])) << (8 * i);
    return value;
}

// Each cell format and style record, less its index, with the whole style
// format it names; and the count the format list claims.
std::vector<std::string> Resolved(const std::string& part, uint32_t* claimedCount = nullptr)
{
    std::vector<std::string> formats;
    std::vector<std::string> resolved;
    uint32_t list = 0;
    for (const ReadRecord& record : Records(part)) {
        if (record.type == kBeginCellStyleXfs || record.type == kBeginCellXfs || record.type == kBeginStyles) {
            list = record.type;
            if (record.type == kBeginCellStyleXfs && claimedCount != nullptr)
                *claimedCount = Little(record.body, 4);
        } else if (record.type == kEndCellStyleXfs || record.type == kEndCellXfs || record.type == kEndStyles) {
            list = 0;
        } else if (list == kBeginCellStyleXfs && record.type == kXf) {
            formats.push_back(record.body);
        } else if ((list == kBeginCellXfs && record.type == kXf) || (list == kBeginStyles && record.type == kStyle)) {
            const size_t width = record.type == kXf ? 2 : 4;
            const uint32_t parent = Little(record.body, width);
            const std::string own = record.body.substr(width);
            resolved.push_back(own + "->" + (parent == 0xFFFF ? "none" : parent < formats.size() ? formats[parent] : "?"));
        }
    }
    return resolved;
}

size_t FormatCount(const std::string& part)
{
    size_t count = 0;
    uint32_t list = 0;
    for (const ReadRecord& record : Records(part)) {
        if (record.type == kBeginCellStyleXfs || record.type == kEndCellStyleXfs)
            list = record.type;
        else if (list == kBeginCellStyleXfs && record.type == kXf)
            ++count;
    }
    return count;
}

// A style part: one style format per font index given, cell formats with
// the given parents, style records naming the given formats.
std::string Part(const std::vector<uint16_t>& formatFonts, const std::vector<uint16_t>& parents,
                 const std::vector<uint32_t>& styleFormats)
{
    std::string out = xlsb::Record(kBeginStyleSheet);
    out += xlsb::Record(kBeginCellStyleXfs, xlsb::U32(static_cast<uint32_t>(formatFonts.size())));
    for (uint16_t font : formatFonts)
        out += xlsb::XfRecord(0xFFFF, font, 0);
    out += xlsb::Record(kEndCellStyleXfs);
    out += xlsb::Record(kBeginCellXfs, xlsb::U32(static_cast<uint32_t>(parents.size())));
    for (size_t i = 0; i < parents.size(); ++i)
        out += xlsb::XfRecord(parents[i], static_cast<uint16_t>(i), 1);
    out += xlsb::Record(kEndCellXfs);
    std::vector<xlsb::StyleEntry> styles;
    for (size_t i = 0; i < styleFormats.size(); ++i)
        styles.push_back({u"S" + std::u16string(1, static_cast<char16_t>(u'0' + i)), styleFormats[i], i == 0, 0});
    return out + xlsb::StyleList(styles) + xlsb::Record(kEndStyleSheet);
}

// --- Compaction keeps every reference's meaning ---------------------------------

struct BinCase {
    const char* name;
    std::string part;
    size_t removed;
    size_t reparented = 0;
};

void PrintTo(const BinCase& c, std::ostream* os) { *os << c.name; }

std::vector<BinCase> BinCases()
{
    const BinaryStylePruning sample = PruneCellStylesBinBytes(xlsb::StylesPart(xlsb::SampleStyles()));
    return {
        // Budget's cell format takes Normal's format, which holds the same.
        {"SampleAfterPruning", sample.bytes, 3, 1},
        {"OrphansAtTheStart", Part({0, 1, 2, 3}, {0, 3}, {0, 3}), 2},
        {"OrphansInTheMiddle", Part({0, 1, 2, 3, 4}, {1, 4}, {0, 1, 4}), 2},
        {"OrphansAtTheEnd", Part({0, 1, 2, 3}, {0, 1}, {0, 1}), 2},
        {"StyleAndCellFormatShareAParent", Part({0, 1, 2}, {2, 2}, {0, 2}), 1},
        {"CellFormatsWithoutParent", Part({0, 1, 2}, {0xFFFF, 2}, {0, 2}), 1},
        {"EveryFormatInUse", Part({0, 1}, {1}, {0, 1}), 0},
        {"AnEmptyList", Part({}, {0xFFFF}, {}), 0},
        {"NoListAtAll", xlsb::Record(kBeginStyleSheet) + xlsb::Record(kEndStyleSheet), 0},
    };
}

class BinCompaction : public ::testing::TestWithParam<BinCase> {};

TEST_P(BinCompaction, RemovesTheUnusedFormatsAndResolvesEveryReferenceAsBefore)
{
    const BinCase& c = GetParam();
    const CellStyleFormatCompaction compacted = CompactCellStyleFormatsBinBytes(c.part);
    ASSERT_EQ(compacted.refusal, CompactionRefusal::None) << compacted.reason;
    EXPECT_EQ(compacted.removedCount, c.removed);
    EXPECT_EQ(compacted.reparentedCount, c.reparented);
    const std::string& out = compacted.Changed() ? compacted.bytes : c.part;
    EXPECT_EQ(compacted.size, out.size());
    EXPECT_EQ(Resolved(out), Resolved(c.part));
    EXPECT_EQ(FormatCount(out), FormatCount(c.part) - c.removed);
    if (c.removed == 0) {
        EXPECT_TRUE(compacted.bytes.empty()) << "a part that keeps its formats is not copied";
    } else {
        uint32_t claimed = 0;
        Resolved(out, &claimed);
        EXPECT_EQ(claimed, FormatCount(out));
        EXPECT_EQ(out.size(), c.part.size() - c.removed * xlsb::XfRecord(0xFFFF, 0, 0).size());
    }
    EXPECT_FALSE(CompactCellStyleFormatsBinBytes(out).Changed());
}

INSTANTIATE_TEST_SUITE_P(Parts, BinCompaction, ::testing::ValuesIn(BinCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Every cell format gets a named parent -------------------------------------

using xlsb::XfFields;
namespace used = xlsb::used;

const XfFields kNormalFormat{};
// A custom style's format: a number format, font, fill, border and centring of its own.
XfFields CustomFormat(uint16_t leftOut = 0)
{
    return {0xFFFF, 164, 1, 2, 1, 0, 0, 0x1012, leftOut};
}
// A cell format with the custom format's values, as Excel writes it.
XfFields CellOfCustom(uint16_t parent, uint16_t usedAttributes, uint16_t font = 1)
{
    XfFields cell = CustomFormat(usedAttributes);
    cell.parent = parent;
    cell.font = font;
    return cell;
}

struct RebaseCase {
    const char* name;
    std::string part;
    std::string expected;
    size_t removed;
    size_t reparented;
    size_t pinned;
    std::vector<uint32_t> differing;
};

void PrintTo(const RebaseCase& c, std::ostream* os) { *os << c.name; }

std::vector<RebaseCase> RebaseCases()
{
    using xlsb::StylesPartOf;
    const xlsb::StyleEntry normal{u"Normal", 0, true, 0};
    const xlsb::StyleEntry normalOnSecond{u"Normal", 1, true, 0};
    const xlsb::StyleEntry good{u"Good", 2, true, 26};
    const xlsb::StyleEntry goodOnFirst{u"Good", 0, true, 26};
    const xlsb::StyleEntry goodOnSecond{u"Good", 1, true, 26};
    const XfFields normalCell{0};
    return {
        {"NamelessBeforeThisRun", StylesPartOf({kNormalFormat, CustomFormat()}, {normalCell, CellOfCustom(1, 0)}, {normal}),
         StylesPartOf({kNormalFormat}, {normalCell, CellOfCustom(0, used::kAll)}, {normal}), 1, 1, 1, {}},
        {"DifferingValueKeptAndCounted",
         StylesPartOf({kNormalFormat, CustomFormat()}, {normalCell, CellOfCustom(1, 0, 0)}, {normal}),
         StylesPartOf({kNormalFormat}, {normalCell, CellOfCustom(0, used::kAll, 0)}, {normal}), 1, 1, 1, {1}},
        {"StyleLeavesAGroupOut", StylesPartOf({kNormalFormat, CustomFormat(used::kFont)}, {CellOfCustom(1, 0, 0)}, {normal}),
         StylesPartOf({kNormalFormat}, {CellOfCustom(0, used::kAll & ~used::kFont, 0)}, {normal}), 1, 1, 1, {}},
        {"StatesEverythingAlready", StylesPartOf({kNormalFormat, CustomFormat()}, {CellOfCustom(1, used::kAll)}, {normal}),
         StylesPartOf({kNormalFormat}, {CellOfCustom(0, used::kAll)}, {normal}), 1, 1, 0, {}},
        {"BesideNamedFormats",
         StylesPartOf({kNormalFormat, CustomFormat(), kNormalFormat}, {normalCell, CellOfCustom(1, 0), XfFields{2}},
                      {normal, good}),
         StylesPartOf({kNormalFormat, kNormalFormat}, {normalCell, CellOfCustom(0, used::kAll), XfFields{1}},
                      {normal, goodOnSecond}),
         1, 1, 1, {}},
        // The first format stays all the same: readers fall back to it.
        {"FirstFormatNameless", StylesPartOf({CustomFormat(), kNormalFormat}, {CellOfCustom(0, 0)}, {normalOnSecond}),
         StylesPartOf({CustomFormat(), kNormalFormat}, {CellOfCustom(1, used::kAll)}, {normalOnSecond}), 0, 1, 1, {}},
        {"NoNormalPinsOnly", StylesPartOf({kNormalFormat, CustomFormat()}, {CellOfCustom(1, 0)}, {goodOnFirst}),
         StylesPartOf({kNormalFormat, CustomFormat()}, {CellOfCustom(1, used::kAll)}, {goodOnFirst}), 0, 0, 1, {}},
    };
}

class BinRebasing : public ::testing::TestWithParam<RebaseCase> {};

TEST_P(BinRebasing, PinsThenTakesNormalAndRemovesWhatNothingUses)
{
    const RebaseCase& c = GetParam();
    const CellStyleFormatCompaction compacted = CompactCellStyleFormatsBinBytes(c.part);
    ASSERT_EQ(compacted.refusal, CompactionRefusal::None) << compacted.reason;
    ASSERT_TRUE(compacted.Changed());
    EXPECT_EQ(compacted.bytes, c.expected);
    EXPECT_EQ(compacted.size, compacted.bytes.size());
    EXPECT_EQ(compacted.removedCount, c.removed);
    EXPECT_EQ(compacted.reparentedCount, c.reparented);
    EXPECT_EQ(compacted.pinning.pinnedFormats, c.pinned);
    EXPECT_EQ(compacted.pinning.differingFormats, c.differing);
    EXPECT_FALSE(CompactCellStyleFormatsBinBytes(compacted.bytes).Changed());
}

INSTANTIATE_TEST_SUITE_P(Parts, BinRebasing, ::testing::ValuesIn(RebaseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Left as it was -------------------------------------------------------------

struct BinRefusalCase {
    const char* name;
    std::string part;
    CompactionRefusal refusal;
    const char* reason;
};

void PrintTo(const BinRefusalCase& c, std::ostream* os) { *os << c.name; }

std::vector<BinRefusalCase> BinRefusalCases()
{
    const std::string good = Part({0, 1}, {0}, {0});
    const std::string formatsOpening = xlsb::Record(kBeginCellStyleXfs, xlsb::U32(1));
    const std::string foreign = xlsb::Record(kBeginStyleSheet) + formatsOpening + xlsb::XfRecord(0xFFFF, 0, 0)
                                + xlsb::Record(kFont) + xlsb::Record(kEndCellStyleXfs);
    return {
        {"DanglingParent", Part({0, 1}, {0, 2}, {0}), CompactionRefusal::DanglingReference,
         "refers to cell-style format 2, but the list holds 2"},
        {"DanglingStyle", Part({0, 1}, {0}, {0, 7}), CompactionRefusal::DanglingReference, "the style record"},
        {"Truncated", good.substr(0, 20), CompactionRefusal::Malformed, "longer than the rest"},
        {"ListNotClosed", xlsb::Record(kBeginStyleSheet) + formatsOpening + xlsb::XfRecord(0xFFFF, 0, 0),
         CompactionRefusal::Malformed, "not closed"},
        {"ForeignRecordAmongFormats", foreign, CompactionRefusal::Malformed, "other than a format"},
        {"SecondList", good + formatsOpening + xlsb::Record(kEndCellStyleXfs), CompactionRefusal::Malformed,
         "a second"},
        {"ClosingWithoutOpening", xlsb::Record(kEndCellXfs), CompactionRefusal::Malformed, "without its opening"},
        {"ShortCellFormatOfANamelessFormat",
         xlsb::Record(kBeginCellStyleXfs, xlsb::U32(2)) + xlsb::XfRecord(0xFFFF, 0, 0) + xlsb::XfRecord(0xFFFF, 1, 0)
             + xlsb::Record(kEndCellStyleXfs) + xlsb::Record(kBeginCellXfs, xlsb::U32(1))
             + xlsb::Record(kXf, xlsb::U16(1) + xlsb::U16(0)) + xlsb::Record(kEndCellXfs)
             + xlsb::StyleList({{u"Normal", 0, true, 0}}),
         CompactionRefusal::Malformed, "too short for its properties"},
        {"ShortStyleRecord",
         xlsb::Record(kBeginStyles, xlsb::U32(1)) + xlsb::Record(kStyle, "\x01") + xlsb::Record(kEndStyles),
         CompactionRefusal::Malformed, "too short"},
    };
}

class BinRefusal : public ::testing::TestWithParam<BinRefusalCase> {};

TEST_P(BinRefusal, LeavesTheBytesAndSaysWhy)
{
    const BinRefusalCase& c = GetParam();
    const CellStyleFormatCompaction compacted = CompactCellStyleFormatsBinBytes(c.part);
    EXPECT_EQ(compacted.refusal, c.refusal);
    EXPECT_EQ(compacted.removedCount, 0u);
    EXPECT_TRUE(compacted.bytes.empty());
    EXPECT_EQ(compacted.size, c.part.size());
    EXPECT_NE(compacted.reason.find(c.reason), std::string::npos) << compacted.reason;
}

INSTANTIATE_TEST_SUITE_P(Parts, BinRefusal, ::testing::ValuesIn(BinRefusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quendrel::formats
