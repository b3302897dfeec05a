#include "formats/PruneStyleRecords.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "formats/PruneCellStylesBin.h"
#include "cleaning/XlsFixture.h"

namespace quendrel::formats {
namespace {

namespace xls = testing::xls;
using ::testing::HasSubstr;

std::string Stream(std::vector<std::string> styles, int extraRows = 0)
{
    xls::WorkbookLayout layout;
    layout.styleRecords = std::move(styles);
    layout.extraRows = extraRows;
    return xls::WorkbookStream(layout);
}

// The expected output is the same workbook laid out without the removed
// records, so every sheet, string and row block position must have moved with
// them.
TEST(PruneStyleRecordsTest, CustomStylesGoWithWhatBelongsToThem)
{
    const std::string normal = xls::BuiltInStyle(0, 0);
    const std::string budget = xls::CustomStyle(1, "Budget");
    const std::string stray = xls::Record(xls::record::kStyleExt, "\x01");
    const struct {
        const char* what;
        std::vector<std::string> before;
        std::vector<std::string> after;
    } cases[] = {
        {"the sample mix", xls::SampleStyles(), xls::SampleBuiltInStyles()},
        {"a custom style with its continuation",
         {normal, xls::CustomStyle(1, "Split") + xls::Continue("ting name")}, {normal}},
        {"a custom style with its extension and its continuation",
         {normal, budget + xls::StyleExtension(false, "Budget") + xls::ContinueFrt("props")}, {normal}},
        {"a style marked built-in by its extension stays, with the extension",
         {normal, xls::CustomStyle(3, "Check Cell") + xls::StyleExtension(true, "Check Cell", 23), budget},
         {normal, xls::CustomStyle(3, "Check Cell") + xls::StyleExtension(true, "Check Cell", 23)}},
        {"a custom style before the built-in one", {budget, normal}, {normal}},
        {"a stray extension after a removed one stays where it was",
         {normal, budget + xls::StyleExtension(false, "Budget") + stray}, {normal + stray}},
        {"Normal written as four zero bytes, without its built-in bit, stays",
         {xls::Record(xls::record::kStyle, std::string(4, '\0')), budget},
         {xls::Record(xls::record::kStyle, std::string(4, '\0'))}},
        {"an extension after a kept style is not taken by the next custom one",
         {normal + xls::StyleExtension(true, "Normal", 0), budget}, {normal + xls::StyleExtension(true, "Normal", 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int extraRows : {0, 100}) {
            const StyleRecordPruning pruned = PruneStyleRecords(Stream(c.before, extraRows));
            EXPECT_EQ(pruned.bytes, Stream(c.after, extraRows));
            EXPECT_EQ(pruned.removedCount, c.before.size() - c.after.size());
            EXPECT_EQ(PruneStyleRecords(pruned.bytes).removedCount, 0u);
        }
    }
}

// The older layouts: 8-bit style names, INDEX positions after 4 + 2 + 2
// bytes, the Excel 5.0/95 sheet list; a custom STYLEEXT-like record is no
// extension there and stays.
TEST(PruneStyleRecordsTest, OlderVersionsLoseTheirCustomStylesWithEveryPositionMoved)
{
    namespace legacy = xls::legacy;
    const std::string stray = xls::Record(xls::record::kStyleExt, std::string(16, '\0'));
    for (const int biff : {3, 4, 5}) {
        SCOPED_TRACE(biff);
        for (int extraRows : {0, 100}) {
            legacy::Layout before{biff, legacy::SampleStyles(), extraRows};
            legacy::Layout after{biff, legacy::SampleBuiltInStyles(), extraRows};
            const StyleRecordPruning pruned = PruneStyleRecords(legacy::Stream(before));
            EXPECT_EQ(pruned.bytes, legacy::Stream(after));
            EXPECT_EQ(pruned.removedCount, 2u);
            EXPECT_EQ(pruned.version, biff == 3 ? BiffVersion::Biff3 : biff == 4 ? BiffVersion::Biff4 : BiffVersion::Biff5);

            before.styleRecords = {xls::BuiltInStyle(0, 0), legacy::CustomStyle(1, "Budget") + stray};
            after.styleRecords = {xls::BuiltInStyle(0, 0) + stray};
            EXPECT_EQ(PruneStyleRecords(legacy::Stream(before)).bytes, legacy::Stream(after));
        }
    }
    const std::string biff2 = legacy::Stream({2, {}, 40});
    const StyleRecordPruning pruned = PruneStyleRecords(biff2);
    EXPECT_EQ(pruned.removedCount, 0u);
    EXPECT_EQ(pruned.bytes, biff2);
    EXPECT_EQ(pruned.version, BiffVersion::Biff2);
}

// The names of what goes: 8- or 16-bit in BIFF8, 8-bit (Windows-1252) before.
TEST(PruneStyleRecordsTest, NamesTheStylesItRemoves)
{
    const std::string wide = xls::Record(xls::record::kStyle, xls::U16(2) + xls::U16(2) + xls::U8(1) + std::string("\x1D\x01\xE0\x00", 4));
    const StyleRecordPruning biff8 = PruneStyleRecords(Stream({xls::BuiltInStyle(0, 0), xls::CustomStyle(1, "Budget"), wide}, 0));
    EXPECT_EQ(biff8.removedNames, (std::vector<std::string>{"Budget", "ĝà"}));
    const StyleRecordPruning biff5 =
        PruneStyleRecords(xls::legacy::Stream({5, {xls::BuiltInStyle(0, 0), xls::legacy::CustomStyle(1, "Caf\xE9 \x80")}, 0}));
    EXPECT_EQ(biff5.removedNames, (std::vector<std::string>{"Café €"}));
}

TEST(PruneStyleRecordsTest, ABookWithNothingToRemoveComesBackAsItWas)
{
    for (const auto& styles : {xls::SampleBuiltInStyles(), std::vector<std::string>{}}) {
        xls::WorkbookLayout layout;
        layout.styleRecords = styles;
        layout.padTo = 4096; // Excel pads short streams with zeros
        const std::string stream = xls::WorkbookStream(layout);
        const StyleRecordPruning pruned = PruneStyleRecords(stream);
        EXPECT_EQ(pruned.removedCount, 0u);
        EXPECT_EQ(pruned.bytes, stream);
    }
}

TEST(PruneStyleRecordsTest, StreamsItCannotWalkAreRefused)
{
    const std::string sound = Stream(xls::SampleStyles());
    auto sheetPositionAt = [&] { return sound.find(std::string("\x85\x00", 2)) + 4; };
    const struct {
        const char* what;
        std::function<std::string()> make;
        const char* reason;
    } cases[] = {
        {"empty", [] { return std::string(); }, "cut off"},
        {"cut inside a record", [&] { return sound.substr(0, sound.size() - 6); }, "claims"},
        {"no BOF first", [&] { return sound.substr(sound.find(std::string("\x42\x00", 2))); }, "BOF"},
        {"an unknown version", [] {
             xls::WorkbookLayout layout;
             layout.version = 0x0400;
             return xls::WorkbookStream(layout);
         }, "known Excel version"},
        {"an Excel 4.0 workbook of several sheets", [] {
             return xls::Record(0x0409, xls::U16(0) + xls::U16(0x0100) + xls::U16(0)) + xls::Record(xls::record::kEof, "");
         }, "several sheets"},
        {"an Excel 3.0 chart", [] {
             return xls::Record(0x0209, xls::U16(0) + xls::U16(0x0020) + xls::U16(0)) + xls::Record(xls::record::kEof, "");
         }, "chart or macro sheet"},
        {"no EOF at the end", [&] { return sound.substr(0, sound.size() - 4); }, "ends inside"},
        {"a sheet position that misses its sheet", [&] {
             std::string bad = sound;
             bad[sheetPositionAt()] = static_cast<char>(bad[sheetPositionAt()] + 1);
             return bad;
         }, "no sheet begins"},
        {"garbage after the last sheet", [&] { return sound + "\x01\x02\x03"; }, "cut off"},
        {"a style record without its format", [&] {
             return Stream({xls::BuiltInStyle(0, 0), xls::Record(xls::record::kStyle, "\x01")});
         }, "too short"},
        {"a cell format record too short to pin", [] {
             xls::WorkbookLayout layout;
             layout.styleRecords = {xls::BuiltInStyle(0, 0), xls::CustomStyle(1, "Budget")};
             layout.xfRecords = xls::XfRecords(8, {xls::StyleXf(0, 0), xls::StyleXf(1, 0)})
                                + xls::Record(xls::record::kXf, std::string(10, '\0'));
             return xls::WorkbookStream(layout);
         }, "cell format record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            static_cast<void>(PruneStyleRecords(c.make()));
            ADD_FAILURE() << "accepted";
        } catch (const WorkbookStreamFormatError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.reason));
        }
    }
}

TEST(PruneStyleRecordsTest, EncryptionAndALastBuiltInStyleAreRefused)
{
    xls::WorkbookLayout encrypted;
    encrypted.encrypted = true;
    encrypted.styleRecords = xls::SampleStyles();
    EXPECT_THROW(PruneStyleRecords(xls::WorkbookStream(encrypted)), EncryptedWorkbookError);
    EXPECT_THROW(PruneStyleRecords(Stream({xls::CustomStyle(1, "Budget"), xls::CustomStyle(1, "Other")})),
                 NoBuiltInStyleError);
}

// --- Pinning ---------------------------------------------------------------

constexpr uint8_t kEveryGroup = 0xFC;
constexpr int kEveryLayout[] = {3, 4, 5, 8};

// A stream of `biff` (3, 4, 5 or 8) with these cell and style formats and styles.
std::string StreamWithFormats(int biff, const std::vector<xls::XfFields>& xfs, std::vector<std::string> styles)
{
    if (biff == 8) {
        xls::WorkbookLayout layout;
        layout.styleRecords = std::move(styles);
        layout.xfRecords = xls::XfRecords(8, xfs);
        return xls::WorkbookStream(layout);
    }
    return xls::legacy::Stream({biff, std::move(styles), 0, xls::XfRecords(biff, xfs)});
}

std::string Custom(int biff, uint16_t xf, const std::string& name)
{
    return biff == 8 ? xls::CustomStyle(xf, name) : xls::legacy::CustomStyle(xf, name);
}

// The style format of "Budget": a font, a number format, centred, a left
// border, a fill, locked; everything included unless `used` leaves it out.
xls::XfFields BudgetStyle(uint8_t used = 0)
{
    xls::XfFields xf = xls::StyleXf(1, 2, used);
    xf.alignment = 2;
    xf.leftLine = 2;
    xf.pattern = 1;
    return xf;
}

// A cell format of "Budget" (XF 1) with its values, stating the groups in `used`.
xls::XfFields BudgetCell(uint8_t used, void (*change)(xls::XfFields&) = nullptr)
{
    xls::XfFields xf = BudgetStyle();
    xf.style = false;
    xf.parent = 1;
    xf.used = used;
    if (change != nullptr)
        change(xf);
    return xf;
}

// XF 0 is Normal's, XF 1 Budget's, the rest cell formats; Budget goes.
TEST(PruneStyleRecordsTest, CellFormatsOfARemovedStyleStateWhatTheyTookFromIt)
{
    const xls::XfFields normal = xls::StyleXf(0, 0);
    const auto otherFont = [](xls::XfFields& xf) { xf.font = 0; };
    const auto otherFormat = [](xls::XfFields& xf) { xf.format = 0; };
    const auto otherAlignment = [](xls::XfFields& xf) { xf.alignment = 0; };
    const auto otherBorder = [](xls::XfFields& xf) { xf.leftLine = 0; };
    const auto otherFill = [](xls::XfFields& xf) { xf.pattern = 0; };
    const auto unlocked = [](xls::XfFields& xf) { xf.protection = 0; };
    const struct {
        const char* what;
        std::vector<xls::XfFields> before; // after XF 0 and XF 1
        std::vector<xls::XfFields> after;
        std::size_t pinned;
        std::vector<uint32_t> differing;
        uint8_t styleUsed = 0;
        bool keptStyleSharesItsFormat = false;
    } cases[] = {
        {"as Excel writes them: the style's values, no bits", {BudgetCell(0)}, {BudgetCell(kEveryGroup)}, 1, {}},
        {"as LibreOffice writes them: no bits, a style without font and protection", {BudgetCell(0)},
         {BudgetCell(0x74)}, 1, {}, 0x88},
        {"some groups stated already", {BudgetCell(0x88)}, {BudgetCell(kEveryGroup)}, 1, {}},
        {"each group's own differing value is kept, stated and counted",
         {BudgetCell(0, otherFont), BudgetCell(0, otherFormat), BudgetCell(0, otherAlignment), BudgetCell(0, otherBorder),
          BudgetCell(0, otherFill), BudgetCell(0, unlocked)},
         {BudgetCell(kEveryGroup, otherFont), BudgetCell(kEveryGroup, otherFormat), BudgetCell(kEveryGroup, otherAlignment),
          BudgetCell(kEveryGroup, otherBorder), BudgetCell(kEveryGroup, otherFill), BudgetCell(kEveryGroup, unlocked)},
         6, {2, 3, 4, 5, 6, 7}},
        {"a group the style leaves out is neither taken nor compared", {BudgetCell(0, otherFill)},
         {BudgetCell(kEveryGroup & ~0x40, otherFill)}, 1, {}, 0x40},
        {"a cell format stating everything stays, counted where it differs",
         {BudgetCell(kEveryGroup), BudgetCell(kEveryGroup, otherAlignment)},
         {BudgetCell(kEveryGroup), BudgetCell(kEveryGroup, otherAlignment)}, 0, {3}},
        {"cell formats of Normal are not touched", {xls::CellXf(0, 0, 0), BudgetCell(0)},
         {xls::CellXf(0, 0, 0), BudgetCell(kEveryGroup)}, 1, {}},
        {"a kept style naming the same format keeps it named", {BudgetCell(0, otherFont)}, {BudgetCell(0, otherFont)}, 0, {},
         0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int biff : kEveryLayout) {
            SCOPED_TRACE(biff);
            std::vector<xls::XfFields> before{normal, BudgetStyle(c.styleUsed)};
            std::vector<xls::XfFields> after = before;
            before.insert(before.end(), c.before.begin(), c.before.end());
            after.insert(after.end(), c.after.begin(), c.after.end());
            std::vector<std::string> keptStyles{xls::BuiltInStyle(0, 0)};
            if (c.keptStyleSharesItsFormat)
                keptStyles.push_back(xls::BuiltInStyle(1, 3));
            std::vector<std::string> styles = keptStyles;
            styles.push_back(Custom(biff, 1, "Budget"));

            const StyleRecordPruning pruned = PruneStyleRecords(StreamWithFormats(biff, before, styles));
            EXPECT_EQ(pruned.bytes, StreamWithFormats(biff, after, keptStyles));
            EXPECT_EQ(pruned.removedCount, 1u);
            EXPECT_EQ(pruned.pinning.pinnedFormats, c.pinned);
            EXPECT_EQ(pruned.pinning.differingFormats, c.differing);
            EXPECT_EQ(pruned.reparentedCount, 0u);
            EXPECT_TRUE(pruned.Changed());
        }
    }
}

// XF 0 is Normal's, XF 1 Budget's (removed now), XF 2 a style format no style
// names any more; XF 3 to 5 are cell formats of each.
TEST(PruneStyleRecordsTest, RebasingGivesEveryCellFormatOfANamelessStyleNormalAsItsParent)
{
    const xls::XfFields nameless = xls::StyleXf(0, 3);
    const std::vector<xls::XfFields> before{xls::StyleXf(0, 0), BudgetStyle(), nameless,
                                            BudgetCell(0), xls::CellXf(2, 0, 3), xls::CellXf(0, 0, 0)};
    auto rebased = [](xls::XfFields xf, uint16_t parent) {
        xf.used = kEveryGroup;
        xf.parent = parent;
        return xf;
    };
    const struct {
        const char* what;
        bool withBudget;
        bool withNormal;
        std::vector<xls::XfFields> after;
        std::size_t pinned;
        std::size_t reparented;
    } cases[] = {
        {"a removed and a nameless style", true, true,
         {before[0], before[1], before[2], rebased(before[3], 0), rebased(before[4], 0), before[5]}, 2, 2},
        {"only a nameless one: a change all the same", false, true,
         {before[0], before[1], before[2], rebased(before[3], 0), rebased(before[4], 0), before[5]}, 2, 2},
        {"no Normal: pinned, not re-based", true, false,
         {before[0], before[1], before[2], rebased(before[3], 1), before[4], rebased(before[5], 0)}, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int biff : kEveryLayout) {
            SCOPED_TRACE(biff);
            // Without Normal, Comma names XF 2.
            std::vector<std::string> kept{c.withNormal ? xls::BuiltInStyle(0, 0) : xls::BuiltInStyle(2, 3)};
            std::vector<std::string> styles = kept;
            if (c.withBudget)
                styles.push_back(Custom(biff, 1, "Budget"));
            const std::string stream = StreamWithFormats(biff, before, styles);

            const StyleRecordPruning pruned = PruneStyleRecords(stream, {.rebaseOntoNormal = true});
            EXPECT_EQ(pruned.bytes, StreamWithFormats(biff, c.after, kept));
            EXPECT_EQ(pruned.removedCount, c.withBudget ? 1u : 0u);
            EXPECT_EQ(pruned.pinning.pinnedFormats, c.pinned);
            EXPECT_EQ(pruned.pinning.differingFormats, std::vector<uint32_t>{});
            EXPECT_EQ(pruned.reparentedCount, c.reparented);
            EXPECT_TRUE(pruned.Changed());

            // Without re-basing, a style gone before is left as it is.
            const StyleRecordPruning plain = PruneStyleRecords(stream);
            EXPECT_EQ(plain.Changed(), c.withBudget);
            EXPECT_EQ(plain.reparentedCount, 0u);
            if (!c.withBudget) {
                EXPECT_EQ(plain.bytes, stream);
            }
            // Re-based once, nothing is left to do.
            EXPECT_FALSE(PruneStyleRecords(pruned.bytes, {.rebaseOntoNormal = true}).Changed());
        }
    }
}

} // namespace
} // namespace quendrel::formats
