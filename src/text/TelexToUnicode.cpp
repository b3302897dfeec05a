#include "text/TelexToUnicode.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace quendrel {

namespace {

struct TelexRule {
    std::u16string_view key;
    char16_t lower;
    char16_t upper;
};

// Applied in this order: three-letter keys, two-letter keys, then the escapes,
// so a longer key is always taken before a shorter one can split it.
constexpr std::array<TelexRule, 73> kRules{{
    {u"aaf", 0x1EA7, 0x1EA6}, {u"aaj", 0x1EAD, 0x1EAC}, {u"aar", 0x1EA9, 0x1EA8},
    {u"aas", 0x1EA5, 0x1EA4}, {u"aax", 0x1EAB, 0x1EAA}, {u"awf", 0x1EB1, 0x1EB0},
    {u"awj", 0x1EB7, 0x1EB6}, {u"awr", 0x1EB3, 0x1EB2}, {u"aws", 0x1EAF, 0x1EAE},
    {u"awx", 0x1EB5, 0x1EB4}, {u"eef", 0x1EC1, 0x1EC0}, {u"eej", 0x1EC7, 0x1EC6},
    {u"eer", 0x1EC3, 0x1EC2}, {u"ees", 0x1EBF, 0x1EBE}, {u"eex", 0x1EC5, 0x1EC4},
    {u"oof", 0x1ED3, 0x1ED2}, {u"ooj", 0x1ED9, 0x1ED8}, {u"oor", 0x1ED5, 0x1ED4},
    {u"oos", 0x1ED1, 0x1ED0}, {u"oox", 0x1ED7, 0x1ED6}, {u"owf", 0x1EDD, 0x1EDC},
    {u"owj", 0x1EE3, 0x1EE2}, {u"owr", 0x1EDF, 0x1EDE}, {u"ows", 0x1EDB, 0x1EDA},
    {u"owx", 0x1EE1, 0x1EE0}, {u"uwf", 0x1EEB, 0x1EEA}, {u"uwj", 0x1EF1, 0x1EF0},
    {u"uwr", 0x1EED, 0x1EEC}, {u"uws", 0x1EE9, 0x1EE8}, {u"uwx", 0x1EEF, 0x1EEE},
    {u"aa", 0x00E2, 0x00C2}, {u"af", 0x00E0, 0x00C0}, {u"aj", 0x1EA1, 0x1EA0},
    {u"ar", 0x1EA3, 0x1EA2}, {u"as", 0x00E1, 0x00C1}, {u"aw", 0x0103, 0x0102},
    {u"ax", 0x00E3, 0x00C3}, {u"dd", 0x0111, 0x0110}, {u"ee", 0x00EA, 0x00CA},
    {u"ef", 0x00E8, 0x00C8}, {u"ej", 0x1EB9, 0x1EB8}, {u"er", 0x1EBB, 0x1EBA},
    {u"es", 0x00E9, 0x00C9}, {u"ex", 0x1EBD, 0x1EBC}, {u"if", 0x00EC, 0x00CC},
    {u"ij", 0x1ECB, 0x1ECA}, {u"ir", 0x1EC9, 0x1EC8}, {u"is", 0x00ED, 0x00CD},
    {u"ix", 0x0129, 0x0128}, {u"of", 0x00F2, 0x00D2}, {u"oj", 0x1ECD, 0x1ECC},
    {u"oo", 0x00F4, 0x00D4}, {u"or", 0x1ECF, 0x1ECE}, {u"os", 0x00F3, 0x00D3},
    {u"ow", 0x01A1, 0x01A0}, {u"ox", 0x00F5, 0x00D5}, {u"uf", 0x00F9, 0x00D9},
    {u"uj", 0x1EE5, 0x1EE4}, {u"ur", 0x1EE7, 0x1EE6}, {u"us", 0x00FA, 0x00DA},
    {u"uw", 0x01B0, 0x01AF}, {u"ux", 0x0169, 0x0168}, {u"yf", 0x1EF3, 0x1EF2},
    {u"yj", 0x1EF5, 0x1EF4}, {u"yr", 0x1EF7, 0x1EF6}, {u"ys", 0x00FD, 0x00DD},
    {u"yx", 0x1EF9, 0x1EF8}, {u"a~", u'a', u'A'},     {u"e~", u'e', u'E'},
    {u"i~", u'i', u'I'},     {u"o~", u'o', u'O'},     {u"u~", u'u', u'U'},
    {u"y~", u'y', u'Y'},
}};

constexpr char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// One spelling of a rule's key (as typed, all capitals, or capitalised) and
// the letter it becomes.
struct KeySpelling {
    std::array<char16_t, 3> chars{};
    std::size_t size = 0;
    char16_t letter = 0;
    std::u16string_view View() const { return {chars.data(), size}; }
};

// Every rule's three spellings, in the order they are applied.
constexpr std::array<KeySpelling, 3 * kRules.size()> kSpellings = [] {
    std::array<KeySpelling, 3 * kRules.size()> spellings{};
    std::size_t at = 0;
    for (const TelexRule& rule : kRules) {
        KeySpelling lower, upper, capitalised;
        lower.size = upper.size = capitalised.size = rule.key.size();
        for (std::size_t i = 0; i < rule.key.size(); ++i) {
            lower.chars[i] = capitalised.chars[i] = rule.key[i];
            upper.chars[i] = AsciiUpper(rule.key[i]);
        }
        capitalised.chars[0] = AsciiUpper(rule.key[0]);
        lower.letter = rule.lower;
        upper.letter = capitalised.letter = rule.upper;
        spellings[at++] = lower;
        spellings[at++] = upper;
        spellings[at++] = capitalised;
    }
    return spellings;
}();

// Which ASCII characters a text holds. No replacement ever brings in one the
// text did not hold (a letter is non-ASCII, or the vowel of its own escape),
// so a key with a character missing here cannot match later either.
class AsciiSet {
public:
    explicit AsciiSet(std::u16string_view text)
    {
        for (const char16_t c : text)
            if (c < 128)
                bits_[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
    bool HoldsAll(std::u16string_view key) const
    {
        for (const char16_t c : key)
            if ((bits_[c >> 6] & (std::uint64_t{1} << (c & 63))) == 0)
                return false;
        return true;
    }

private:
    std::uint64_t bits_[2] = {0, 0};
};

// One pass: every non-overlapping occurrence, left to right; what was put in
// is never searched again within the pass. The letter is shorter than its
// key, so the text is rewritten where it lies.
void ReplaceAll(std::u16string& text, const KeySpelling& spelling)
{
    const std::u16string_view key = spelling.View();
    std::size_t found = std::u16string_view(text).find(key);
    if (found == std::u16string_view::npos)
        return;
    std::size_t to = found;
    std::size_t from = found;
    while (found != std::u16string_view::npos) {
        if (from != to)
            std::copy(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(found),
                      text.begin() + static_cast<std::ptrdiff_t>(to));
        to += found - from;
        text[to++] = spelling.letter;
        from = found + key.size();
        found = std::u16string_view(text).find(key, from);
    }
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), text.begin() + static_cast<std::ptrdiff_t>(to));
    text.resize(to + (text.size() - from));
}

} // namespace

std::u16string TelexToUnicode(std::u16string text)
{
    const AsciiSet held(text);
    for (const KeySpelling& spelling : kSpellings)
        if (held.HoldsAll(spelling.View()))
            ReplaceAll(text, spelling);
    return text;
}

std::u16string TelexToUnicode(std::string_view asciiText)
{
    return TelexToUnicode(std::u16string(asciiText.begin(), asciiText.end()));
}

} // namespace quendrel
