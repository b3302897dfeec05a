#include "formats/Xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quendrel::formats::xml {
namespace {

std::string_view Text(std::string_view text, Range range) { return text.substr(range.begin, range.end - range.begin); }

// One rule for every reader: the tolerant ones and the strict compaction
// differ only in what they do with the outcome.
TEST(ReadAttribute, ReadsOneAttributeOrSaysWhyNot)
{
    struct Case {
        const char* text;
        AttributeRead::Outcome outcome;
        const char* name;
        const char* value;
        std::size_t next;
        bool lessThanInValue = false;
    } cases[] = {
        {" a=\"1\" b='2'", AttributeRead::Read, "a", "1", 6},
        {"\t x:a \r\n= \n'it\"s' ", AttributeRead::Read, "x:a", "it\"s", 17},
        {"a='x<y' />", AttributeRead::Read, "a", "x<y", 7, true},
        {"  />", AttributeRead::NoAttribute, "", "", 2},
        {"  >", AttributeRead::NoAttribute, "", "", 2},
        {"   ", AttributeRead::NoAttribute, "", "", 3},
        // A quote, '<' or '=' ends a name: none of them is a name's byte.
        {" a\"b=\"c\"", AttributeRead::NoValue, "a", "", 1},
        {" a<b=\"c\"", AttributeRead::NoValue, "a", "", 1},
        {" =\"c\"", AttributeRead::NoValue, "", "", 1},
        {" a b=\"c\"", AttributeRead::NoValue, "a", "", 1},
        {" a", AttributeRead::NoValue, "a", "", 1},
        {" a=1", AttributeRead::NoQuotes, "a", "", 1},
        {" a=", AttributeRead::NoQuotes, "a", "", 1},
        {" a=\"1'", AttributeRead::NotClosed, "a", "", 1},
        {" a='x<y", AttributeRead::NotClosed, "a", "", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string_view text = c.text;
        const AttributeRead read = ReadAttribute(text, 0, text.size());
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.next, c.next);
        EXPECT_EQ(read.lessThanInValue, c.lessThanInValue);
        if (read.outcome != AttributeRead::NoAttribute) {
            EXPECT_EQ(Text(text, read.name), c.name);
        }
        if (read.outcome == AttributeRead::Read) {
            EXPECT_EQ(Text(text, read.value), c.value);
        }
    }
    // The end bounds the reading: a value whose quote lies beyond it is not closed.
    EXPECT_EQ(ReadAttribute(" a=\"1\"", 0, 5).outcome, AttributeRead::NotClosed);
}

TEST(ReadAttributes, VisitsEachInOrderAndReturnsWhatStoppedTheReading)
{
    const std::string_view tag = "<xf a=\"1\" x:b = '2'\tc=\"\"/>";
    std::vector<std::string> seen;
    const auto visit = [&](const AttributeRead& read) {
        seen.push_back(std::string(Text(tag, read.name)) + "=" + std::string(Text(tag, read.value)));
    };
    const AttributeRead end = ReadAttributes(tag, 3, tag.size(), visit);
    EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "x:b=2", "c="}));
    EXPECT_EQ(end.outcome, AttributeRead::NoAttribute);
    EXPECT_EQ(tag.substr(end.next), "/>");

    seen.clear();
    const std::string_view broken = "<xf a=\"1\" b c=\"3\">";
    const AttributeRead fault = ReadAttributes(broken, 3, broken.size(), visit);
    EXPECT_EQ(seen, std::vector<std::string>{"a=1"});
    EXPECT_EQ(fault.outcome, AttributeRead::NoValue);
    EXPECT_EQ(Text(broken, fault.name), "b");
}

TEST(UnparsedSection, OpensAtItsMarkerAndEndsPastItsClose)
{
    struct Case {
        const char* text;
        const char* what; // nullptr: no section opens there
        std::size_t end;  // npos: not closed
    } cases[] = {
        {"<!-- <a b='> --> x", "a comment", 16},
        {"<!---->", "a comment", 7},
        {"<!-->", "a comment", npos}, // the dashes that open it do not close it too
        {"<![CDATA[ <a/> ]]>", "a character data section", 18},
        {"<?pi don't ?>", "a processing instruction", 13},
        {"<?pi", "a processing instruction", npos},
        {"<!DOCTYPE s>", nullptr, 0},
        {"<![CDAT", nullptr, 0},
        {"<a/>", nullptr, 0},
        {"<", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const UnparsedSection* section = UnparsedSectionAt(c.text, 0);
        ASSERT_EQ(section != nullptr, c.what != nullptr);
        if (section == nullptr)
            continue;
        EXPECT_STREQ(section->what, c.what);
        EXPECT_EQ(UnparsedSectionEnd(c.text, 0, *section), c.end);
    }
}

TEST(ElementName, EndsWhereATagSaysAndHasOneLocalPart)
{
    struct Case {
        const char* text; // from just past '<'
        const char* name;
        const char* localName;
    } cases[] = {
        {"xf numFmtId='0'/>", "xf", "xf"},
        {"x:cellStyles>", "x:cellStyles", "cellStyles"},
        {"a:b:xf/>", "a:b:xf", "xf"},
        {"x:\txf", "x:", ""},
        {"xf<xf>", "xf", "xf"},
        {"/>", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string_view text = c.text;
        const ElementNameRead read = ReadElementName(text, 0);
        const std::string_view name = text.substr(0, read.end);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(text.substr(read.localBegin, read.end - read.localBegin), c.localName);
        EXPECT_EQ(LocalName(name), c.localName);
    }
}

} // namespace
} // namespace quendrel::formats::xml
