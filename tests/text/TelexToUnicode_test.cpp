#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// The conversion as first written, for comparison: each rule's three
// spellings replaced in turn, over the whole text, by plain search.
std::u16string ReferenceTelexToUnicode(std::u16string text)
{
    struct Rule {
        std::u16string_view key;
        char16_t lower, upper;
    };
    static const std::vector<Rule> rules = {
        {u"aaf", 0x1EA7, 0x1EA6}, {u"aaj", 0x1EAD, 0x1EAC}, {u"aar", 0x1EA9, 0x1EA8}, {u"aas", 0x1EA5, 0x1EA4},
        {u"aax", 0x1EAB, 0x1EAA}, {u"awf", 0x1EB1, 0x1EB0}, {u"awj", 0x1EB7, 0x1EB6}, {u"awr", 0x1EB3, 0x1EB2},
        {u"aws", 0x1EAF, 0x1EAE}, {u"awx", 0x1EB5, 0x1EB4}, {u"eef", 0x1EC1, 0x1EC0}, {u"eej", 0x1EC7, 0x1EC6},
        {u"eer", 0x1EC3, 0x1EC2}, {u"ees", 0x1EBF, 0x1EBE}, {u"eex", 0x1EC5, 0x1EC4}, {u"oof", 0x1ED3, 0x1ED2},
        {u"ooj", 0x1ED9, 0x1ED8}, {u"oor", 0x1ED5, 0x1ED4}, {u"oos", 0x1ED1, 0x1ED0}, {u"oox", 0x1ED7, 0x1ED6},
        {u"owf", 0x1EDD, 0x1EDC}, {u"owj", 0x1EE3, 0x1EE2}, {u"owr", 0x1EDF, 0x1EDE}, {u"ows", 0x1EDB, 0x1EDA},
        {u"owx", 0x1EE1, 0x1EE0}, {u"uwf", 0x1EEB, 0x1EEA}, {u"uwj", 0x1EF1, 0x1EF0}, {u"uwr", 0x1EED, 0x1EEC},
        {u"uws", 0x1EE9, 0x1EE8}, {u"uwx", 0x1EEF, 0x1EEE}, {u"aa", 0x00E2, 0x00C2},  {u"af", 0x00E0, 0x00C0},
        {u"aj", 0x1EA1, 0x1EA0},  {u"ar", 0x1EA3, 0x1EA2},  {u"as", 0x00E1, 0x00C1},  {u"aw", 0x0103, 0x0102},
        {u"ax", 0x00E3, 0x00C3},  {u"dd", 0x0111, 0x0110},  {u"ee", 0x00EA, 0x00CA},  {u"ef", 0x00E8, 0x00C8},
        {u"ej", 0x1EB9, 0x1EB8},  {u"er", 0x1EBB, 0x1EBA},  {u"es", 0x00E9, 0x00C9},  {u"ex", 0x1EBD, 0x1EBC},
        {u"if", 0x00EC, 0x00CC},  {u"ij", 0x1ECB, 0x1ECA},  {u"ir", 0x1EC9, 0x1EC8},  {u"is", 0x00ED, 0x00CD},
        {u"ix", 0x0129, 0x0128},  {u"of", 0x00F2, 0x00D2},  {u"oj", 0x1ECD, 0x1ECC},  {u"oo", 0x00F4, 0x00D4},
        {u"or", 0x1ECF, 0x1ECE},  {u"os", 0x00F3, 0x00D3},  {u"ow", 0x01A1, 0x01A0},  {u"ox", 0x00F5, 0x00D5},
        {u"uf", 0x00F9, 0x00D9},  {u"uj", 0x1EE5, 0x1EE4},  {u"ur", 0x1EE7, 0x1EE6},  {u"us", 0x00FA, 0x00DA},
        {u"uw", 0x01B0, 0x01AF},  {u"ux", 0x0169, 0x0168},  {u"yf", 0x1EF3, 0x1EF2},  {u"yj", 0x1EF5, 0x1EF4},
        {u"yr", 0x1EF7, 0x1EF6},  {u"ys", 0x00FD, 0x00DD},  {u"yx", 0x1EF9, 0x1EF8},  {u"a~", u'a', u'A'},
        {u"e~", u'e', u'E'},      {u"i~", u'i', u'I'},      {u"o~", u'o', u'O'},      {u"u~", u'u', u'U'},
        {u"y~", u'y', u'Y'},
    };
    const auto upper = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
    const auto replaceAll = [&](std::u16string_view key, char16_t letter) {
        std::u16string out;
        std::size_t from = 0;
        for (std::size_t found = text.find(key); found != std::u16string::npos; found = text.find(key, from)) {
            out.append(text, from, found - from);
            out.push_back(letter);
            from = found + key.size();
        }
        out.append(text, from, std::u16string::npos);
        text = out;
    };
    for (const Rule& rule : rules) {
        std::u16string allCapitals(rule.key), capitalised(rule.key);
        for (char16_t& c : allCapitals)
            c = upper(c);
        capitalised[0] = upper(capitalised[0]);
        replaceAll(rule.key, rule.lower);
        replaceAll(allCapitals, rule.upper);
        replaceAll(capitalised, rule.upper);
    }
    return text;
}

// Every text of up to four characters over letters where keys meet and
// overlap (in both cases, with an escape and a converted letter), and longer
// ones drawn from a fixed seed, convert as the plain rule-after-rule
// replacement converts them.
TEST(TelexToUnicode, AgreesWithRuleAfterRuleReplacement)
{
    const std::u16string letters = u"aAoOwsSdf~\u1EA5";
    std::vector<std::u16string> texts{u""};
    for (std::size_t begin = 0, length = 1; length <= 4; ++length) {
        const std::size_t end = texts.size();
        for (std::size_t i = begin; i < end; ++i)
            for (const char16_t c : letters)
                texts.push_back(texts[i] + c);
        begin = end;
    }
    const std::u16string wider = letters + u"eEWDuUiIyYrRxXjJF nh";
    std::mt19937 draw(20270101);
    for (int i = 0; i < 5000; ++i) {
        std::u16string text(std::uniform_int_distribution<std::size_t>(5, 24)(draw), u' ');
        for (char16_t& c : text)
            c = wider[std::uniform_int_distribution<std::size_t>(0, wider.size() - 1)(draw)];
        texts.push_back(text);
    }
    for (const std::u16string& text : texts) {
        const std::u16string expected = ReferenceTelexToUnicode(text);
        ASSERT_EQ(TelexToUnicode(text), expected) << std::string(text.begin(), text.end());
    }
}

TEST(TelexToUnicode, LeavesUnicodeAndTheArgumentAlone)
{
    std::u16string text = u"Rác aas";
    EXPECT_EQ(TelexToUnicode(text), u"Rác ấ");
    EXPECT_EQ(text, u"Rác aas");
}

} // namespace
} // namespace quendrel
