// Pinning in the .xlsb pruner: the cell formats of a removed style state the
// property groups they took from it, in their used-attribute bits, before the
// style goes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cleaning/XlsbFixture.h"
#include "formats/PruneCellStylesBin.h"

namespace quendrel::formats {
namespace {

namespace xlsb = testing::xlsb;
namespace used = xlsb::used;
using xlsb::XfFields;

// The second field is the position of the style's format, the third whether it is built in:
// built-in styles are kept, the others removed. Good shares format 1 with Budget, so a list
// holding both leaves that format a name after Budget goes.
const xlsb::StyleEntry kNormal{u"Normal", 0, true, 0};
const xlsb::StyleEntry kBudget{u"Budget", 1, false};
const xlsb::StyleEntry kGoodOnBudgetsFormat{u"Good", 1, true, 26};

// 0x1000 locks the cell, 0x0010 aligns to the bottom and 0x0002 centres.
constexpr uint16_t kCentredBottomLocked = 0x1012;

// Budget's style format: a number format, font, fill, border and centring of its own.
XfFields BudgetFormat(uint16_t leftOut = 0)
{
    // The last field is read in opposite ways: a bit set in a style format leaves that group out,
    // a bit set in a cell format states it. With 0 here the style includes all the groups.
    return {0xFFFF, 164, 1, 2, 1, 0, 0, kCentredBottomLocked, leftOut};
}

// A cell format of Budget with Budget's values, as Excel writes it.
XfFields OfBudget(uint16_t usedAttributes, const std::function<void(XfFields&)>& change = {})
{
    // Starting from the style's own values means nothing differs by default. The change runs last
    // so that a case can override any field.
    XfFields cell = BudgetFormat(usedAttributes);
    cell.parent = 1;
    if (change)
        change(cell);
    return cell;
}

const XfFields kNormalFormat{};
// Its parent is style format 0, Normal's, which the pruning keeps.
const XfFields kNormalCell{0};

struct PinCase {
    const char* name;
    std::vector<XfFields> styleFormats;
    std::vector<XfFields> cellFormats;
    std::vector<XfFields> expectedCellFormats;
    std::vector<xlsb::StyleEntry> styles;
    // How many cell formats gain at least one bit; one that states every included group already
    // does not count.
    size_t pinned;
    // Positions in the cell format list, from 0, of formats whose value differs from the style's
    // in a group the style includes, pinned or not.
    std::vector<uint32_t> differing;
};

// GoogleTest finds this by argument lookup and prints the name in place of a dump of the object's
// bytes.
void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }

std::vector<PinCase> PinCases()
{
    const std::vector<XfFields> formats{kNormalFormat, BudgetFormat()};
    const std::vector<xlsb::StyleEntry> styles{kNormal, kBudget};
    const auto fontZero = [](XfFields& xf) { xf.font = 0; };
    const auto fillZero = [](XfFields& xf) { xf.fill = 0; };
    // 0x0012 is Budget's 0x1012 without the locked bit, so the alignment stays equal and only
    // border and protection differ, the two groups its style format leaves out.
    const auto noBorderUnlocked = [](XfFields& xf) {
        xf.border = 0;
        xf.alignmentAndProtection = 0x0012;
    };
    // In SeveralCellFormats, positions 1, 2 and 5 lack bits and are pinned, which makes 3.
    // Positions 2 and 4 differ in font and fill, so they are listed, although 4 gains no bit.
    // Position 3 does not belong to Budget and stays as it is.
    return {
        {"AsExcelWritesThem", formats, {kNormalCell, OfBudget(0)}, {kNormalCell, OfBudget(used::kAll)}, styles, 1, {}},
        {"SomeGroupsStatedAlready", formats, {kNormalCell, OfBudget(used::kFont | used::kFill)},
         {kNormalCell, OfBudget(used::kAll)}, styles, 1, {}},
        {"DifferingValueKeptAndCounted", formats, {kNormalCell, OfBudget(0, fontZero)},
         {kNormalCell, OfBudget(used::kAll, fontZero)}, styles, 1, {1}},
        {"StyleLeavesGroupsOut", {kNormalFormat, BudgetFormat(used::kBorder | used::kProtection)},
         {kNormalCell, OfBudget(0, noBorderUnlocked)},
         {kNormalCell, OfBudget(used::kAll & ~(used::kBorder | used::kProtection), noBorderUnlocked)}, styles, 1, {}},
        {"StatesEverythingAlready", formats, {kNormalCell, OfBudget(used::kAll)}, {kNormalCell, OfBudget(used::kAll)},
         styles, 0, {}},
        {"StatesEverythingWithAnotherValue", formats, {kNormalCell, OfBudget(used::kAll, fontZero)},
         {kNormalCell, OfBudget(used::kAll, fontZero)}, styles, 0, {1}},
        {"KeptStyleSharesTheFormat", formats, {kNormalCell, OfBudget(0)}, {kNormalCell, OfBudget(0)},
         {kNormal, kBudget, kGoodOnBudgetsFormat}, 0, {}},
        {"SeveralCellFormats", formats,
         {kNormalCell, OfBudget(0), OfBudget(0, fontZero), XfFields{}, OfBudget(used::kAll, fillZero), OfBudget(0)},
         {kNormalCell, OfBudget(used::kAll), OfBudget(used::kAll, fontZero), XfFields{},
          OfBudget(used::kAll, fillZero), OfBudget(used::kAll)},
         styles, 3, {2, 4}},
        // A format no style named before this run is compaction's to re-base.
        {"FormatNamelessBeforeIsLeftAlone", {kNormalFormat, BudgetFormat(), BudgetFormat()},
         {kNormalCell, XfFields{2}}, {kNormalCell, XfFields{2}}, styles, 0, {}},
    };
}

class BinPinning : public ::testing::TestWithParam<PinCase> {};

TEST_P(BinPinning, StatesWhatTheRemovedStyleGaveAndChangesNothingElse)
{
    const PinCase& c = GetParam();
    // The expected style list is derived by the rule itself: built-in entries stay, in their
    // order.
    std::vector<xlsb::StyleEntry> kept;
    for (const xlsb::StyleEntry& style : c.styles)
        if (style.builtIn)
            kept.push_back(style);

    const BinaryStylePruning pruned = PruneCellStylesBinBytes(xlsb::StylesPartOf(c.styleFormats, c.cellFormats, c.styles));

    // Comparing with a part built afresh covers every byte: the style formats, the bits added and
    // the shortened style list.
    EXPECT_EQ(pruned.bytes, xlsb::StylesPartOf(c.styleFormats, c.expectedCellFormats, kept));
    EXPECT_EQ(pruned.removedCount, c.styles.size() - kept.size());
    EXPECT_EQ(pruned.pinning.pinnedFormats, c.pinned);
    EXPECT_EQ(pruned.pinning.differingFormats, c.differing);
}

// The case names become test names unchanged, so they may hold only letters, digits and
// underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(Parts, BinPinning, ::testing::ValuesIn(PinCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BinPinning, NothingRemovedLeavesEveryByte)
{
    // Format 1 has no style naming it from the start and the cell format states nothing, yet
    // without a removal there is nothing to pin.
    const std::string part = xlsb::StylesPartOf({kNormalFormat, BudgetFormat()}, {kNormalCell, OfBudget(0)}, {kNormal});
    const BinaryStylePruning pruned = PruneCellStylesBinBytes(part);
    EXPECT_EQ(pruned.removedCount, 0u);
    EXPECT_EQ(pruned.bytes, part);
    EXPECT_FALSE(pruned.pinning.Pinned());
    EXPECT_TRUE(pruned.pinning.differingFormats.empty());
}

// The format lists after the style list: pinning writes where pruning moves the bytes.
TEST(BinPinning, FindsTheCellFormatsAfterTheStyleList)
{
    using namespace xlsb;
    // Input and expected output come from the same builder and differ only in the style list and
    // in the bits of the second cell format.
    const auto part = [](const std::vector<StyleEntry>& styles, uint16_t budgetCellAttributes) {
        return StyleList(styles) + Record(record::kBeginCellStyleXfs, U32(2)) + XfRecord(kNormalFormat)
               + XfRecord(BudgetFormat()) + Record(record::kEndCellStyleXfs) + Record(record::kBeginCellXfs, U32(2))
               + XfRecord(kNormalCell) + XfRecord(OfBudget(budgetCellAttributes)) + Record(record::kEndCellXfs);
    };
    const BinaryStylePruning pruned = PruneCellStylesBinBytes(part({kNormal, kBudget}, 0));
    EXPECT_EQ(pruned.bytes, part({kNormal}, used::kAll));
    EXPECT_EQ(pruned.pinning.pinnedFormats, 1u);
}

// --- Which field belongs to which group ---------------------------------------

struct FieldCase {
    const char* name;
    // Applied to the cell format only, so the style keeps Budget's value and the two differ in
    // this one field.
    std::function<void(XfFields&)> change;
    uint16_t group; // 0: the field belongs to no group
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

std::vector<FieldCase> FieldCases()
{
    // Toggling rather than setting makes sure the value differs from Budget's: 0x0007 turns the
    // horizontal 2 into 5, and 0x1000 clears the locked bit.
    const auto flip = [](uint16_t bits) {
        return [bits](XfFields& xf) { xf.alignmentAndProtection ^= bits; };
    };
    return {
        {"NumberFormat", [](XfFields& xf) { xf.numberFormat = 0; }, used::kNumberFormat},
        {"Font", [](XfFields& xf) { xf.font = 0; }, used::kFont},
        {"Fill", [](XfFields& xf) { xf.fill = 0; }, used::kFill},
        {"Border", [](XfFields& xf) { xf.border = 0; }, used::kBorder},
        {"Rotation", [](XfFields& xf) { xf.rotation = 90; }, used::kAlignment},
        {"Indent", [](XfFields& xf) { xf.indent = 2; }, used::kAlignment},
        {"Horizontal", flip(0x0007), used::kAlignment},
        {"Vertical", flip(0x0008), used::kAlignment},
        {"Wrap", flip(0x0040), used::kAlignment},
        {"JustifyLastLine", flip(0x0080), used::kAlignment},
        {"ShrinkToFit", flip(0x0100), used::kAlignment},
        {"ReadingOrder", flip(0x0800), used::kAlignment},
        {"Locked", flip(0x1000), used::kProtection},
        {"Hidden", flip(0x2000), used::kProtection},
        {"Merged", flip(0x0200), 0},
        {"QuotePrefix", flip(0x8000), 0},
    };
}

// Each field is tried alone, which shows the group it is compared under.
class BinGroupOfAField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(BinGroupOfAField, DiffersOnlyWhereTheStyleIncludesItsGroup)
{
    const FieldCase& c = GetParam();
    const std::vector<xlsb::StyleEntry> styles{kNormal, kBudget};
    const std::vector<XfFields> cells{kNormalCell, OfBudget(0, c.change)};
    // First the style includes every group, then it leaves out the field's own. For a field of no
    // group both rounds run with 0.
    for (const uint16_t leftOut : {uint16_t{0}, c.group}) {
        SCOPED_TRACE(leftOut);
        const std::vector<XfFields> formats{kNormalFormat, BudgetFormat(leftOut)};
        const BinaryStylePruning pruned = PruneCellStylesBinBytes(xlsb::StylesPartOf(formats, cells, styles));
        const bool differs = c.group != 0 && leftOut == 0;
        EXPECT_EQ(pruned.pinning.differingFormats, differs ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
        // The bits stated follow from what the style includes, whether or not the value differs:
        // with the font left out, the other five groups.
        const uint16_t stated = used::kAll & ~leftOut;
        EXPECT_EQ(pruned.bytes, xlsb::StylesPartOf(formats, {kNormalCell, OfBudget(stated, c.change)}, {kNormal}));
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, BinGroupOfAField, ::testing::ValuesIn(FieldCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Records too short to pin -------------------------------------------------

TEST(BinPinning, RefusesACellFormatOfARemovedStyleTooShortForItsGroups)
{
    using namespace xlsb;
    // The XF record has only 4 bytes, the parent and one more 16-bit value, and ends before the
    // font and the fields after it.
    const auto part = [&](uint16_t parent) {
        std::string cells = Record(record::kBeginCellXfs, U32(1)) + Record(record::kXf, U16(parent) + U16(0))
                            + Record(record::kEndCellXfs);
        return Record(record::kBeginCellStyleXfs, U32(2)) + XfRecord(kNormalFormat) + XfRecord(BudgetFormat())
               + Record(record::kEndCellStyleXfs) + cells + StyleList({kNormal, kBudget});
    };
    // One of a kept style is not read, as before.
    EXPECT_EQ(PruneCellStylesBinBytes(part(0)).removedCount, 1u);
    // Caught by hand because the message matters too, not just the exception's type.
    try {
        (void)PruneCellStylesBinBytes(part(1));
        FAIL() << "a cell format that cannot state its groups was accepted";
    } catch (const StylePartFormatError& error) {
        EXPECT_NE(std::string(error.what()).find("too short for its properties"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace quendrel::formats
