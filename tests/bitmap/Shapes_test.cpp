#include <cmath>

#include <gtest/gtest.h>

#include "BitmapTestSupport.h"

namespace quendrel {
namespace {

using namespace quendrel::testing;
using runtime::Array;

TEST(GetAngle, DirectionsInWholeDegreesClockwiseOnScreen)
{
    struct Case {
        int16_t x1, y1, x2, y2;
        int16_t degrees;
    } const cases[] = {
        {0, 0, 10, 10, 45},  {0, 0, -10, 10, 135}, {0, 0, -10, -10, 225}, {0, 0, 10, -10, 315},
        {0, 0, 0, 5, 90},    {0, 0, 0, -5, 270},   {0, 0, -5, 0, 180},    {0, 0, 5, 0, 0},
        {3, 3, 3, 3, 0},     {0, 0, 10, 1, 6},     {0, 0, 1, 10, 84},     {0, 0, -10, 1, 174},
        {0, 0, -1, -10, 264}, {0, 0, 10, -1, 354}, {5, 5, 15, 15, 45},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clsBitmap::GetAngle(c.x1, c.y1, c.x2, c.y2), c.degrees)
            << "(" << c.x1 << "," << c.y1 << ") to (" << c.x2 << "," << c.y2 << ")";
    EXPECT_THROW(clsBitmap::GetAngle(-32768, 0, 32767, 0), runtime::OverflowError);
}

TEST(Slope, IsZeroForAxisLines)
{
    EXPECT_FLOAT_EQ(clsBitmap::Slope(0, 0, 2, 1), 0.5f);
    EXPECT_FLOAT_EQ(clsBitmap::Slope(0, 0, 0, 7), 0.0f);
    EXPECT_FLOAT_EQ(clsBitmap::Slope(0, 0, 7, 0), 0.0f);
    EXPECT_FLOAT_EQ(clsBitmap::Slope(1, 1, -2, 3), static_cast<float>(2.0 / -3.0));
}

class EllipseTest : public ::testing::Test {
protected:
    static constexpr int32_t kInk = kWhite;

    // Some outline pixel within one pixel of (x, y).
    bool InkNear(int x, int y) const
    {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (PixelAt(surface_, x + dx, y + dy) == kInk)
                    return true;
        return false;
    }

    clsBitmap surface_ = Filled(201, 221, kBlack);
};

TEST_F(EllipseTest, CircleVerticesLieOnItsRadiusStartingToTheRight)
{
    surface_.DrawEllipse(100, 100, 100, 100, 90, kInk);
    EXPECT_EQ(PixelAt(surface_, 150, 100), kInk) << "the first vertex";
    // 52 vertices, a step of 360 / 52.36 degrees, going towards smaller y.
    const double step = 360.0 / 52.359878;
    for (int k = 0; k < 52; ++k) {
        const double a = k * step * 3.14159265358979 / 180;
        const int x = static_cast<int>(std::lround(100 + 50 * std::cos(a)));
        const int y = static_cast<int>(std::lround(100 - 50 * std::sin(a)));
        EXPECT_TRUE(InkNear(x, y)) << "vertex " << k << " at " << x << "," << y;
    }
    const Bounds ink = InkBounds(surface_, kBlack);
    EXPECT_NEAR(ink.left, 50, 1);
    EXPECT_NEAR(ink.right, 150, 1);
    EXPECT_NEAR(ink.top, 50, 1);
    EXPECT_NEAR(ink.bottom, 150, 1);
    EXPECT_EQ(PixelAt(surface_, 100, 100), kBlack) << "hollow by default";
}

TEST_F(EllipseTest, ATallNarrowEllipseIsAPentagon)
{
    // rx 5, N 5.24: five vertices at 68.75-degree steps, the width axis across.
    surface_.DrawEllipse(100, 110, 200, 10, 90, kInk);
    const double step = 360.0 / 5.2359878;
    for (int k = 0; k < 5; ++k) {
        const double a = k * step * 3.14159265358979 / 180;
        const int x = static_cast<int>(std::lround(100 + 5 * std::cos(a)));
        const int y = static_cast<int>(std::lround(110 - 100 * std::sin(a)));
        EXPECT_TRUE(InkNear(x, y)) << "vertex " << k << " at " << x << "," << y;
    }
    const Bounds ink = InkBounds(surface_, kBlack);
    EXPECT_NEAR(ink.top, 110 - 93, 1) << "no vertex at the very top: a pentagon, not an ellipse";
    EXPECT_NEAR(ink.bottom, 110 + 100, 1);
    EXPECT_LE(ink.right - ink.left, 10);
}

TEST_F(EllipseTest, TiltTurnsTheWidthAxis)
{
    const auto boundsAt = [](int16_t tilt) {
        clsBitmap surface = Filled(100, 100, kBlack);
        surface.DrawEllipse(50, 50, 20, 60, tilt, kWhite);
        return InkBounds(surface, kBlack);
    };
    for (int16_t tilt : {0, 180}) {
        const Bounds b = boundsAt(tilt);
        EXPECT_NEAR(b.bottom - b.top, 60, 2) << tilt;
        EXPECT_NEAR(b.right - b.left, 20, 2) << tilt;
    }
    for (int16_t tilt : {90, 270, -90}) {
        const Bounds b = boundsAt(tilt);
        EXPECT_NEAR(b.right - b.left, 60, 2) << tilt;
        EXPECT_NEAR(b.bottom - b.top, 20, 2) << tilt;
    }
    clsBitmap minus = Filled(100, 100, kBlack);
    minus.DrawEllipse(50, 50, 20, 60, -90, kWhite);
    clsBitmap plus = Filled(100, 100, kBlack);
    plus.DrawEllipse(50, 50, 20, 60, 270, kWhite);
    EXPECT_EQ(Pixels(minus), Pixels(plus));
}

TEST_F(EllipseTest, FilledUnlessHollowAndPenAndBrushRestored)
{
    const struct {
        bool hollow;
        int32_t centre;
    } cases[] = {{false, kRed}, {true, kBlack}};
    for (const auto& c : cases) {
        clsBitmap surface = Filled(201, 221, kBlack);
        const Selection before = SelectionOf(surface.hdc());
        surface.DrawEllipse(100, 100, 40, 40, 90, kRed, 1, c.hollow);
        EXPECT_EQ(PixelAt(surface, 100, 100), c.centre) << "hollow " << c.hollow;
        EXPECT_EQ(PixelAt(surface, 120, 100), kRed) << "the outline, hollow " << c.hollow;
        EXPECT_EQ(SelectionOf(surface.hdc()), before) << "hollow " << c.hollow;
    }
}

TEST_F(EllipseTest, NoWidthRaisesAndDrawsNothing)
{
    EXPECT_THROW(surface_.DrawEllipse(100, 100, 0, 0), runtime::DivisionByZeroError);
    EXPECT_THROW(surface_.DrawEllipse(100, 100, 40, -20), runtime::SubscriptOutOfRangeError);
    EXPECT_TRUE(InkBounds(surface_, kBlack).empty());
}

TEST_F(EllipseTest, TwipsSubtractTheThicknessFromTheSize)
{
    // 1500 x 1500 twips at (1500, 1500): centre (100, 100), 100 - 2 = 98 across.
    surface_.DrawEllipse(1500, 1500, 1500, 1500, 90, kInk, 1, true, clsBitmap::Twips);
    const Bounds ink = InkBounds(surface_, kBlack);
    EXPECT_NEAR(ink.left, 51, 1);
    EXPECT_NEAR(ink.right, 149, 1);
}

TEST(Invert, TwiceLeavesTheSurfaceAsItWas)
{
    clsBitmap surface = Filled(10, 10, 0x123456);
    gdi::SetPixel(surface.hdc(), 3, 3, kRed);
    const auto original = Pixels(surface);
    surface.Invert();
    EXPECT_EQ(PixelAt(surface, 0, 0), 0xEDCBA9);
    EXPECT_EQ(PixelAt(surface, 3, 3), 0xFFFF00);
    surface.Invert();
    EXPECT_EQ(Pixels(surface), original);

    surface.Invert(2, 3, 4, 5);
    EXPECT_EQ(PixelAt(surface, 2, 3), 0xEDCBA9);
    EXPECT_EQ(PixelAt(surface, 5, 7), 0xEDCBA9);
    EXPECT_EQ(PixelAt(surface, 6, 7), 0x123456);
    EXPECT_EQ(PixelAt(surface, 5, 8), 0x123456);
    EXPECT_THROW(surface.Invert(32000, 0, 1000, 1), runtime::OverflowError);
}

TEST(DrawPoly, FillsAndOutlinesThePolygon)
{
    clsBitmap surface = Filled(40, 30, kBlack);
    Array<int16_t> xs(1, {5, 30, 30, 5});
    Array<int16_t> ys(1, {5, 5, 25, 25});
    const Selection before = SelectionOf(surface.hdc());
    surface.DrawPoly(xs, ys, kBlue, kRed);
    EXPECT_EQ(PixelAt(surface, 15, 15), kBlue);
    EXPECT_EQ(PixelAt(surface, 5, 15), kRed);
    EXPECT_EQ(PixelAt(surface, 2, 2), kBlack);
    EXPECT_EQ(SelectionOf(surface.hdc()), before);
}

TEST(DrawPoly, MismatchedBoundsDrawNothingAndEmptyArraysRaise)
{
    clsBitmap surface = Filled(40, 30, kBlack);
    Array<int16_t> fromOne(1, {5, 30, 30, 5});
    Array<int16_t> fromZero(0, {5, 5, 25, 25});
    surface.DrawPoly(fromOne, fromZero, kBlue, kRed);
    Array<int16_t> shorter(1, {5, 5, 25});
    surface.DrawPoly(fromOne, shorter, kBlue, kRed);
    EXPECT_TRUE(InkBounds(surface, kBlack).empty());

    Array<int16_t> empty;
    EXPECT_THROW(surface.DrawPoly(empty, empty), runtime::SubscriptOutOfRangeError);
}

TEST(DrawPoly, TwipsDivideByWholeTwipsPerPixelTruncating)
{
    clsBitmap surface = Filled(40, 30, kBlack);
    // 89 twips \ 15 = 5 and 464 \ 15 = 30 (rounding would give 6 and 31).
    Array<int16_t> xs{89, 464, 464, 89};
    Array<int16_t> ys{89, 89, 374, 374};
    surface.DrawPoly(xs, ys, kBlue, kRed, 1, clsBitmap::Twips);
    const Bounds ink = InkBounds(surface, kBlack);
    EXPECT_EQ(ink.left, 5);
    EXPECT_EQ(ink.top, 5);
    EXPECT_LE(ink.right, 30);
    EXPECT_LE(ink.bottom, 24);
}

TEST(DrawRoundRect, DrawsOnTheSurfaceOrTheGivenDeviceContext)
{
    clsBitmap surface = Filled(40, 30, kBlack);
    surface.DrawRoundRect(kRed, 5, 5, 30, 25, 4);
    EXPECT_EQ(PixelAt(surface, 15, 15), kRed);
    EXPECT_EQ(PixelAt(surface, 5, 15), kRed);
    EXPECT_EQ(PixelAt(surface, 5, 5), kBlack) << "a rounded corner";

    clsBitmap other = Filled(40, 30, kBlack);
    const Selection before = SelectionOf(other.hdc());
    surface.DrawRoundRect(kGreen, 75, 75, 450, 375, 0, clsBitmap::Twips, 1, 8, other.hdc());
    EXPECT_EQ(PixelAt(other, 5, 5), kGreen) << "(75, 75) twips is (5, 5)";
    EXPECT_EQ(PixelAt(other, 15, 15), kBlack) << "style 1: the outline alone";
    EXPECT_EQ(PixelAt(surface, 15, 15), kRed);
    EXPECT_EQ(SelectionOf(other.hdc()), before);
}

TEST(DrawLine, ThickLinesInPixelsOrTwips)
{
    clsBitmap surface = Filled(40, 30, kBlack);
    surface.DrawLine(2, 10, 30, 10, kRed, 3);
    EXPECT_EQ(PixelAt(surface, 15, 9), kRed);
    EXPECT_EQ(PixelAt(surface, 15, 10), kRed);
    EXPECT_EQ(PixelAt(surface, 15, 11), kRed);
    EXPECT_EQ(PixelAt(surface, 15, 13), kBlack);

    surface.DrawLine(0, 300, 300, 300, kBlue, 1, clsBitmap::Twips);
    EXPECT_EQ(PixelAt(surface, 10, 20), kBlue);
    EXPECT_EQ(PixelAt(surface, 10, 19), kBlack);
}

} // namespace
} // namespace quendrel
