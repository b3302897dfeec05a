#include <gtest/gtest.h>

#include "text/TelexToUnicode.h"

namespace quendrel {
namespace {

struct TelexCase {
    const char* telex;
    std::u16string expected;
};

void PrintTo(const TelexCase& c, std::ostream* out) { *out << '"' << c.telex << '"'; }

class TelexToUnicodeTest : public testing::TestWithParam<TelexCase> {};

TEST_P(TelexToUnicodeTest, Converts)
{
    EXPECT_EQ(TelexToUnicode(std::string_view(GetParam().telex)), GetParam().expected) << GetParam().telex;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TelexToUnicodeTest,
    testing::Values(
        // The program's own texts.
        TelexCase{"DDax Xosa Xong: ", u"Đã Xóa Xong: "}, TelexCase{"Khoong Cos", u"Không Có"},
        TelexCase{"Rasc Nafo", u"Rác Nào"}, TelexCase{"DDax Thuwjc Hieejn Xong", u"Đã Thực Hiện Xong"},
        TelexCase{"Coded By Brannoc", u"Coded By Brannoc"},
        // Nothing to convert.
        TelexCase{"", u""}, TelexCase{"Xong", u"Xong"},
        // Keys at either end; three-letter keys before two-letter ones.
        TelexCase{"aas", u"ấ"}, TelexCase{"Cos", u"Có"},
        // Overlaps: the earlier rule wins.
        TelexCase{"oow", u"ôw"}, TelexCase{"aaw", u"âw"},
        // Tone letters are consonants too; escapes keep English words.
        TelexCase{"styles", u"stylé"}, TelexCase{"This", u"Thí"}, TelexCase{"style~s", u"styles"},
        TelexCase{"a~s", u"as"}, TelexCase{"x~", u"x~"}, TelexCase{"A~", u"A"}, TelexCase{"a~", u"a"},
        // Pairing from the left.
        TelexCase{"aaa", u"âa"}, TelexCase{"dddd", u"đđ"}, TelexCase{"asas", u"áá"},
        // The three spellings of a key, and what is not one.
        TelexCase{"DDAX", u"ĐÃ"}, TelexCase{"Ddax", u"Đã"}, TelexCase{"THUWJC", u"THỰC"},
        TelexCase{"Aas", u"Ấ"}, TelexCase{"AAS", u"Ấ"}, TelexCase{"AAs", u"Âs"}, TelexCase{"dD", u"dD"},
        TelexCase{"aX", u"aX"},
        // Horns need both modifiers; a tone after the final consonant is no tone.
        TelexCase{"uwow", u"ươ"}, TelexCase{"Dduwowngf", u"Đươngf"}));

TEST(TelexToUnicode, LeavesUnicodeAndTheArgumentAlone)
{
    std::u16string text = u"Rác aas";
    EXPECT_EQ(TelexToUnicode(text), u"Rác ấ");
    EXPECT_EQ(text, u"Rác aas");
}

} // namespace
} // namespace quendrel
