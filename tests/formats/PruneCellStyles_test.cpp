#include "formats/PruneCellStyles.h"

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
    EXPECT_EQ(pruned.text, kHead + c.expected + kTail);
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

} // namespace
} // namespace quendrel::formats
