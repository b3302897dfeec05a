#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "cleaning/PruneCellStylesBin.h"
#include "cleaning/XlsbFixture.h"

extern char** environ;

namespace quendrel {
namespace {

namespace xlsb = testing::xlsb;
namespace fs = std::filesystem;

std::vector<xlsb::StyleEntry> BuiltInOnly(const std::vector<xlsb::StyleEntry>& styles)
{
    std::vector<xlsb::StyleEntry> kept;
    for (const auto& style : styles)
        if (style.builtIn)
            kept.push_back(style);
    return kept;
}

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
    cases.push_back({"SampleWorkbook", StylesPart(SampleStyles()), StylesPart(BuiltInOnly(SampleStyles())), 3});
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
        PruneCellStylesBinBytes(GetParam().part);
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
        PruneCellStylesBinBytes(part);
        FAIL() << "an all-custom list was pruned";
    } catch (const NoBuiltInStyleError& error) {
        EXPECT_NE(std::string(error.what()).find("no built-in style"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("left as it is"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace quendrel
