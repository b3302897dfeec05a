#pragma once

// The number rules of the program's language: the kinds Integer (16-bit),
// Long (32-bit), Byte and Single; reals become integers by rounding to the
// nearest, halves to even; integer division truncates toward zero; Mod keeps
// the sign of the dividend; any result outside its kind raises OverflowError.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/runtime/RuntimeErrors.h"

namespace quendrel::runtime {

using Integer = std::int16_t;
using Long = std::int32_t;
using Byte = std::uint8_t;
using Single = float;

template <class Kind>
struct KindName;
template <>
struct KindName<Integer> {
    static constexpr std::string_view value = "an Integer";
};
template <>
struct KindName<Long> {
    static constexpr std::string_view value = "a Long";
};
template <>
struct KindName<Byte> {
    static constexpr std::string_view value = "a Byte";
};
template <>
struct KindName<std::uint16_t> {
    static constexpr std::string_view value = "an unsigned 16-bit value";
};

[[noreturn]] void ThrowOverflow(std::string_view kindName, double value, std::int64_t min, std::int64_t max);
[[noreturn]] void ThrowDivisionByZero();

template <class Kind>
[[noreturn]] void ThrowOverflow(double value)
{
    ThrowOverflow(KindName<Kind>::value, value, std::numeric_limits<Kind>::min(), std::numeric_limits<Kind>::max());
}

// Nearest integer, halves to even, whatever the floating-point rounding mode.
// Floors by truncation rather than std::floor, which is a library call on
// the baseline instruction set and sits in per-pixel loops.
inline double RoundHalfEven(double value) noexcept
{
    if (!(std::fabs(value) < 4503599627370496.0)) // 2^52: already whole, or NaN
        return value;
    auto below = static_cast<std::int64_t>(value);
    if (static_cast<double>(below) > value)
        --below;
    const double fraction = value - static_cast<double>(below);
    if (fraction > 0.5 || (fraction == 0.5 && (below & 1) != 0))
        ++below;
    return static_cast<double>(below);
}

// A whole value stored in a narrower kind.
template <class Kind>
constexpr Kind Narrow(std::int64_t value)
{
    if (value < std::numeric_limits<Kind>::min() || value > std::numeric_limits<Kind>::max())
        ThrowOverflow<Kind>(static_cast<double>(value));
    return static_cast<Kind>(value);
}

// A real converted to an integer kind: rounded, halves to even, range checked.
template <class Kind>
Kind Round(double value)
{
    const double whole = RoundHalfEven(value);
    if (!(whole >= static_cast<double>(std::numeric_limits<Kind>::min()) &&
          whole <= static_cast<double>(std::numeric_limits<Kind>::max())))
        ThrowOverflow<Kind>(value); // NaN lands here too
    return static_cast<Kind>(whole);
}

inline Integer CInt(double value) { return Round<Integer>(value); }
inline Long CLng(double value) { return Round<Long>(value); }
inline Byte CByte(double value) { return Round<Byte>(value); }

// A double stored as a Single; a finite value beyond the Single range overflows.
inline Single CSng(double value)
{
    const auto single = static_cast<Single>(value);
    if (std::isinf(single) && !std::isinf(value))
        ThrowOverflow("a Single", value, 0, 0);
    return single;
}

template <class Kind>
constexpr Kind Add(std::int64_t a, std::int64_t b) { return Narrow<Kind>(a + b); }

template <class Kind>
constexpr Kind Subtract(std::int64_t a, std::int64_t b) { return Narrow<Kind>(a - b); }

template <class Kind>
constexpr Kind Multiply(std::int64_t a, std::int64_t b) { return Narrow<Kind>(a * b); }

template <class Kind>
constexpr Kind Negate(std::int64_t a)
{
    if (a == std::numeric_limits<std::int64_t>::min())
        ThrowOverflow<Kind>(static_cast<double>(a) * -1.0);
    return Narrow<Kind>(-a);
}

// Integer division, truncating toward zero.
template <class Kind>
constexpr Kind IntDiv(std::int64_t dividend, std::int64_t divisor)
{
    if (divisor == 0)
        ThrowDivisionByZero();
    if (divisor == -1)
        return Negate<Kind>(dividend);
    return Narrow<Kind>(dividend / divisor);
}

// Remainder with the sign of the dividend.
template <class Kind>
constexpr Kind Mod(std::int64_t dividend, std::int64_t divisor)
{
    if (divisor == 0)
        ThrowDivisionByZero();
    if (divisor == -1)
        return 0;
    return Narrow<Kind>(dividend % divisor);
}

// Real division that raises DivisionByZeroError for a divisor of 0.
inline double Divide(double dividend, double divisor)
{
    if (divisor == 0.0)
        ThrowDivisionByZero();
    return dividend / divisor;
}

} // namespace quendrel::runtime
