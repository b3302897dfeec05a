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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            PruneStyleRecords(c.make());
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

} // namespace
} // namespace quendrel::formats
