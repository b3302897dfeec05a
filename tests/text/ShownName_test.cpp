// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/ShownName.h"

#include <gtest/gtest.h>

#include <string>

namespace quendrel::text {
namespace {

// Compares exact results from a table: one unprintable character or invalid byte puts the whole
// name in quotes, printable runs in '...' and the rest in $'...', where byte 0xff becomes octal
// \377.
TEST(ShownName, PrintableNamesAsTheyAreOthersQuotedAsAShellReadsThem)
{
    struct Case {
        std::string name;
        std::string shown;
    };
    // A \x escape swallows every hex digit after it, so split the literal if a letter a to f
    // follows.
    const Case cases[] = {
        {"Book 1.xlsx", "Book 1.xlsx"},
        {"S\xe1\xbb\x95 t\xc3\xadnh.xls", "S\xe1\xbb\x95 t\xc3\xadnh.xls"}, // Sổ tính: printable UTF-8
        {"it's.xlsx", "it's.xlsx"},
        {"a\nb.xlsx", "'a'$'\\n''b.xlsx'"},
        {"\tit's.xlsx", "$'\\t''it'\\''s.xlsx'"},
        {"bad\xff.xlsx", "'bad'$'\\377''.xlsx'"},
        {"\xc0\xaf.xlsx", "$'\\300\\257''.xlsx'"},          // an overlong '/'
        {"c1\xc2\x85.xlsx", "'c1'$'\\302\\205''.xlsx'"},    // NEL, a C1 control
        {"cut\xe1\xbb", "'cut'$'\\341\\273'"},              // a character cut short
        {"del\x7f", "'del'$'\\177'"},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports each failing row.
    for (const Case& c : cases)
        EXPECT_EQ(ShownName(c.name), c.shown) << c.name;
}

} // namespace
} // namespace quendrel::text
