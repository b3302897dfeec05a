#include "platform/runtime/Array.h"
#include "platform/runtime/Numbers.h"

#include <cfenv>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quendrel::runtime {
namespace {

struct RoundingCase {
    double value;
    double expected;
};

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour)
{
    const RoundingCase cases[] = {
        {0.5, 0},     {1.5, 2},      {2.5, 2},     {-0.5, -0},   {-1.5, -2},   {-2.5, -2},
        {127.5, 128}, {63.75, 64},   {14.67, 15},  {0.49999999999999994, 0}, {2.5000001, 3},
        {-2.4999, -2}, {32767.5, 32768}, {1e300, 1e300}, {4503599627370497.0, 4503599627370497.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundHalfEven(c.value), c.expected) << c.value;
}

TEST(RoundHalfEven, DoesNotDependOnTheRoundingMode)
{
    const int previous = std::fegetround();
    std::fesetround(FE_UPWARD);
    const double down = RoundHalfEven(2.5);
    const double up = RoundHalfEven(3.5);
    std::fesetround(previous);
    EXPECT_EQ(down, 2);
    EXPECT_EQ(up, 4);
}

TEST(Conversions, RoundAndCheckTheRangeOfTheirKind)
{
    EXPECT_EQ(CInt(32767.4), 32767);
    EXPECT_EQ(CInt(-32768.5), -32768);
    EXPECT_THROW(CInt(32767.5), OverflowError);
    EXPECT_THROW(CInt(-32768.6), OverflowError);
    EXPECT_EQ(CLng(2147483647.0), 2147483647);
    EXPECT_THROW(CLng(2147483647.5), OverflowError);
    EXPECT_EQ(CLng(-2147483648.5), -2147483648LL);
    EXPECT_EQ(CByte(255.5 - 1), 254);
    EXPECT_EQ(CByte(255.49), 255);
    EXPECT_THROW(CByte(255.5), OverflowError);
    EXPECT_EQ(CByte(-0.5), 0);
    EXPECT_THROW(CByte(-0.6), OverflowError);
    EXPECT_THROW(CInt(std::numeric_limits<double>::quiet_NaN()), OverflowError);
    EXPECT_THROW(CLng(std::numeric_limits<double>::infinity()), OverflowError);
}

TEST(Conversions, SingleOverflowsOnlyForFiniteValuesBeyondItsRange)
{
    EXPECT_EQ(CSng(0.1), 0.1f);
    EXPECT_THROW(CSng(1e39), OverflowError);
    EXPECT_TRUE(std::isinf(CSng(std::numeric_limits<double>::infinity())));
}

TEST(Conversions, OverflowMessageNamesTheValueAndTheKind)
{
    try {
        Narrow<Integer>(40000);
        FAIL() << "no overflow";
    } catch (const OverflowError& error) {
        EXPECT_STREQ(error.what(), "Overflow: the value 40000 does not fit in an Integer (-32768 to 32767)");
    }
}

TEST(Arithmetic, IntegerAndLongSumsOverflowAtTheirKind)
{
    EXPECT_EQ(Add<Integer>(32000, 767), 32767);
    EXPECT_THROW(Add<Integer>(32000, 768), OverflowError);
    EXPECT_THROW(Subtract<Integer>(-32768, 1), OverflowError);
    EXPECT_EQ(Add<Long>(32000, 768), 32768);
    EXPECT_THROW(Add<Long>(2147483647, 1), OverflowError);
    EXPECT_THROW(Multiply<Long>(65536, 32768), OverflowError);
    EXPECT_EQ(Multiply<Long>(65536, -32768), -2147483648LL);
    EXPECT_THROW(Negate<Integer>(-32768), OverflowError);
}

struct DivisionCase {
    std::int64_t dividend;
    std::int64_t divisor;
    Integer quotient;
    Integer remainder;
};

TEST(Arithmetic, DivisionTruncatesAndModKeepsTheDividendsSign)
{
    const DivisionCase cases[] = {
        {7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1}, {-450, 360, -1, -90}, {450, 360, 1, 90},
        {0, 5, 0, 0}, {-32768, 1, -32768, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IntDiv<Integer>(c.dividend, c.divisor), c.quotient) << c.dividend << " \\ " << c.divisor;
        EXPECT_EQ(Mod<Integer>(c.dividend, c.divisor), c.remainder) << c.dividend << " Mod " << c.divisor;
    }
}

TEST(Arithmetic, DivisionByZeroAndTheOneOverflowingQuotient)
{
    EXPECT_THROW(IntDiv<Long>(1, 0), DivisionByZeroError);
    EXPECT_THROW(Mod<Long>(1, 0), DivisionByZeroError);
    EXPECT_THROW(Divide(0.0, 0.0), DivisionByZeroError);
    EXPECT_THROW(IntDiv<Integer>(-32768, -1), OverflowError);
    EXPECT_EQ(Mod<Integer>(-32768, -1), 0);
    EXPECT_THROW(IntDiv<Long>(std::numeric_limits<std::int64_t>::min(), -1), OverflowError);
    EXPECT_DOUBLE_EQ(Divide(1.0, 4.0), 0.25);
}

TEST(ArrayBounds, KeepTheirLowerBoundAndRaiseWhenEmpty)
{
    Array<Integer> fromOne(1, {10, 20, 30, 40});
    EXPECT_EQ(fromOne.LBound(), 1);
    EXPECT_EQ(fromOne.UBound(), 4);
    EXPECT_EQ(fromOne(1), 10);
    EXPECT_EQ(fromOne(4), 40);
    EXPECT_THROW(fromOne(0), SubscriptOutOfRangeError);
    EXPECT_THROW(fromOne(5), SubscriptOutOfRangeError);

    const Array<Integer> empty;
    EXPECT_THROW(empty.LBound(), SubscriptOutOfRangeError);
    EXPECT_THROW(empty.UBound(), SubscriptOutOfRangeError);

    const Array<Integer> fromZero{1, 2, 3};
    EXPECT_EQ(fromZero.LBound(), 0);
    EXPECT_EQ(fromZero.UBound(), 2);
}

} // namespace
} // namespace quendrel::runtime
