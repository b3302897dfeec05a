// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "formats/Utf.h"

namespace quendrel::formats {
namespace {

TEST(Utf, BothWaysAndWhatIsNotWellFormed)
{
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"ASCII", "Book 1.xlsx", u"Book 1.xlsx"},
        {"Vietnamese", "Sổ tay Đà Nẵng", u"Sổ tay Đà Nẵng"},
        {"beyond the basic plane", "\xF0\x9F\x93\x8A", u"\U0001F4CA"},
        {"a stray byte", "a\xFF" "b", u"a\uFFFDb"},
        {"a cut-off sequence", "a\xE1\xBB", u"a\uFFFD\uFFFD"},
        {"an overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16);
        if (c.utf16.find(u'\uFFFD') == std::u16string::npos) {
            EXPECT_EQ(Utf8FromUtf16(c.utf16), c.utf8);
        }
    }
    EXPECT_EQ(Utf8FromUtf16(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a\xEF\xBF\xBD" "b") << "a lone surrogate";
    EXPECT_EQ(Utf8FromWindows1252("Caf\xE9 \x80 \x96"), "Café € –");
}

} // namespace
} // namespace quendrel::formats
