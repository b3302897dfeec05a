#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "about/Credits.h"

namespace quendrel {
namespace {

TEST(CountTextLines, CountsPairsFromTheThirdCharacterPlusTwo)
{
    struct Case {
        std::string text;
        int16_t lines;
    };
    const Case cases[] = {
        {"", 2},
        {"AB\r\nC", 3},
        {"A\r\nB", 2},          // a pair at the second character is not counted
        {"\r\nAB", 2},
        {"AB\r\n\r\nC", 4},     // two pairs in a row are both counted
        {"ABC", 2},
        {"AB\rC\nD", 2},        // lone CR and LF are no pair
    };
    for (const auto& c : cases)
        EXPECT_EQ(CountTextLines(c.text), c.lines) << '"' << c.text << '"';
}

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    lines.push_back(text.substr(start));
    return lines;
}

TEST(Credits, AreThirteenLinesWithVersionYearAndAddresses)
{
    const std::string text = BuildCreditsText({1, 0, 0}, 2026, "me@example.org", "https://example.org");
    const std::vector<std::string> expected{
        "Quendrel", "Version 1.0.0", "",
        "This Program Was Made By", "Coded Brannoc", "",
        "Copyright (C) 2026", "All rights reserved.", "",
        "For more information, Email", "me@example.org", "",
        "https://example.org",
    };
    EXPECT_EQ(LinesOf(text), expected);
    // The animation counts its twelve breaks plus two.
    EXPECT_EQ(CountTextLines(text), 14);
}

TEST(Credits, UsesTheBuiltVersionAndThisYear)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const std::string text = BuildCreditsText();
    EXPECT_NE(text.find("\r\nVersion 1.0.0\r\n"), std::string::npos);
    EXPECT_NE(text.find("Copyright (C) " + std::to_string(local.tm_year + 1900) + "\r\n"), std::string::npos);
    for (unsigned char c : text)
        EXPECT_LT(c, 0x80) << "the credits are drawn as narrow text";
    EXPECT_EQ(CountTextLines(text), 14);
}

} // namespace
} // namespace quendrel
