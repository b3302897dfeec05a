#include "platform/runtime/AnsiText.h"

#include <array>

namespace quendrel::runtime {

namespace {

// Windows-1252 bytes 0x80-0x9F; 0 where the code page leaves the byte unused
// (those bytes are reached by the same-valued control units instead).
constexpr std::array<char16_t, 32> kHighControlRange = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

} // namespace

unsigned char ToAnsiCode(char16_t unit)
{
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return static_cast<unsigned char>(unit);
    for (std::size_t i = 0; i < kHighControlRange.size(); ++i) {
        if (kHighControlRange[i] == unit && unit != 0)
            return static_cast<unsigned char>(0x80 + i);
    }
    // The code page's unused bytes map to the control units of the same value.
    if (unit >= 0x80 && unit <= 0x9F && kHighControlRange[unit - 0x80] == 0)
        return static_cast<unsigned char>(unit);
    return '?';
}

std::string ToAnsi(std::u16string_view text)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (char16_t unit : text)
        narrow.push_back(static_cast<char>(ToAnsiCode(unit)));
    return narrow;
}

} // namespace quendrel::runtime
