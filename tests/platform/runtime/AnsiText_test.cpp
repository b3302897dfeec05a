#include "platform/runtime/AnsiText.h"

#include <gtest/gtest.h>

namespace quendrel::runtime {
namespace {

TEST(AnsiText, EachUnitBecomesOneWindows1252Byte)
{
    struct Case {
        char16_t unit;
        unsigned char code;
    } const cases[] = {
        {u'A', 'A'},     {u'\r', '\r'},  {u'\u00e9', 0xE9}, {u'\u00ff', 0xFF}, {u'\u20ac', 0x80},
        {u'\u2122', 0x99}, {u'\u0178', 0x9F}, {u'\u0081', 0x81}, {u'\u0080', '?'}, {u'\u0111', '?'},
        {u'\u1ea1', '?'}, {u'\xd83d', '?'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToAnsiCode(c.unit), c.code) << std::hex << static_cast<int>(c.unit);
}

TEST(AnsiText, KeepsOneByteForEveryUnit)
{
    const std::u16string text = u"Caf\u00e9 \u0110\u00e3 \U0001F600";
    const std::string narrow = ToAnsi(text);
    EXPECT_EQ(narrow.size(), text.size());
    EXPECT_EQ(narrow, "Caf\xe9 ?\xe3 ??");
}

} // namespace
} // namespace quendrel::runtime
