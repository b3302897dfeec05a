#include <gtest/gtest.h>

#include "BitmapTestSupport.h"

namespace quendrel {
namespace {

using namespace quendrel::testing;

TEST(Colours, FromRGBPutsRedInTheLowByte)
{
    EXPECT_EQ(clsBitmap::FromRGB(255, 0, 0), 255);
    EXPECT_EQ(clsBitmap::FromRGB(0, 0, 255), 16711680);
    EXPECT_EQ(clsBitmap::FromRGB(0x56, 0x34, 0x12), 0x123456);
    EXPECT_EQ(clsBitmap::FromRGB(255, 255, 255), 0xFFFFFF);
}

struct SplitCase {
    int32_t colour;
    bool written;
    int16_t red, green, blue;
};

TEST(Colours, GetRGBSplitsPlainAndLowSystemColoursOnly)
{
    const int32_t buttonFace = gdi::GetSysColor(gdi::COLOR_BTNFACE);
    const SplitCase cases[] = {
        {0x123456, true, 0x56, 0x34, 0x12},
        {-1, true, 255, 255, 255},
        {-16777215, true, 1, 0, 0},
        {static_cast<int32_t>(0x8000000Fu), true, static_cast<int16_t>(buttonFace & 0xFF),
         static_cast<int16_t>((buttonFace >> 8) & 0xFF), static_cast<int16_t>((buttonFace >> 16) & 0xFF)},
        {static_cast<int32_t>(0x80000020u), false, 0, 0, 0},
        {0x1000000, false, 0, 0, 0},
        {-16777216, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        int16_t red = -7, green = -7, blue = -7;
        clsBitmap::GetRGB(c.colour, red, green, blue);
        if (c.written) {
            EXPECT_EQ(red, c.red) << std::hex << c.colour;
            EXPECT_EQ(green, c.green) << std::hex << c.colour;
            EXPECT_EQ(blue, c.blue) << std::hex << c.colour;
        } else {
            EXPECT_EQ(red, -7) << std::hex << c.colour;
            EXPECT_EQ(green, -7);
            EXPECT_EQ(blue, -7);
        }
    }
    int16_t onlyRed = 0;
    clsBitmap::GetRGB(0x123456, onlyRed);
    EXPECT_EQ(onlyRed, 0x56);
}

TEST(Gradient, TopToBottomPaintsOneRowPerStepIncludingTheLast)
{
    clsBitmap surface = Filled(40, 12, kRed);
    surface.Gradient(kBlack, kWhite, 0, 0, 40, 10);
    // 25.5 per row, rounded halves to even: 0, 26 (25.5), 51, 76 (76.5), ...
    const int expected[] = {0, 26, 51, 76, 102, 128, 153, 178, 204, 230, 255};
    for (int row = 0; row <= 10; ++row) {
        EXPECT_EQ(PixelAt(surface, 0, row), Grey(expected[row])) << "row " << row;
        EXPECT_EQ(PixelAt(surface, 39, row), Grey(expected[row])) << "row " << row;
    }
    EXPECT_EQ(PixelAt(surface, 0, 11), kRed);
}

TEST(Gradient, LeftToRightPaintsColumns)
{
    clsBitmap surface = Filled(12, 6, kBlack);
    surface.Gradient(kBlue, kRed, 0, 0, 10, 5, clsBitmap::GradientLeftToRight);
    EXPECT_EQ(PixelAt(surface, 0, 2), kBlue);
    EXPECT_EQ(PixelAt(surface, 5, 2), clsBitmap::FromRGB(128, 0, 128)) << "127.5 each way, halves to even";
    EXPECT_EQ(PixelAt(surface, 10, 0), kRed);
    EXPECT_EQ(PixelAt(surface, 11, 2), kBlack);
}

TEST(Gradient, WideLinesLieTheirWidthApart)
{
    clsBitmap surface = Filled(20, 14, kRed);
    surface.Gradient(kBlack, kWhite, 0, 0, 20, 10, clsBitmap::GradientTopToBottom, 3);
    // 4 lines at offsets 0, 3, 6 and 9; the last 90% of the way (229.5 -> 230).
    EXPECT_EQ(PixelAt(surface, 10, 0), Grey(0));
    EXPECT_EQ(PixelAt(surface, 10, 3), Grey(76));
    EXPECT_EQ(PixelAt(surface, 10, 6), Grey(153));
    EXPECT_EQ(PixelAt(surface, 10, 9), Grey(230));
    EXPECT_EQ(PixelAt(surface, 10, 13), kRed);
}

TEST(Gradient, ZeroSpanOrUnknownDirectionRaisesBeforeDrawing)
{
    clsBitmap surface = Filled(10, 10, kRed);
    EXPECT_THROW(surface.Gradient(kBlack, kWhite, 0, 0, 0, 10, clsBitmap::GradientLeftToRight),
                 runtime::DivisionByZeroError);
    EXPECT_THROW(surface.Gradient(kBlack, kWhite, 0, 0, 10, 10, 2), runtime::DivisionByZeroError);
    EXPECT_THROW(surface.Gradient(kBlack, kBlack, 0, 0, 10, 0), runtime::DivisionByZeroError);
    for (int32_t pixel : Pixels(surface))
        ASSERT_EQ(pixel, kRed);
}

TEST(Gradient, LineWidthZeroDrawsNothingInsteadOfLoopingForever)
{
    clsBitmap surface = Filled(10, 10, kRed);
    surface.Gradient(kBlack, kWhite, 0, 0, 10, 10, clsBitmap::GradientTopToBottom, 0);
    for (int32_t pixel : Pixels(surface))
        ASSERT_EQ(pixel, kRed);
}

TEST(Gradient, RejectedColoursKeepTheComponentsFoundBefore)
{
    clsBitmap surface = Filled(10, 12, kBlack);
    // The finish colour is rejected, so it takes the start colour's components.
    surface.Gradient(kGreen, 0x1000000, 0, 0, 10, 10);
    EXPECT_EQ(PixelAt(surface, 0, 0), kGreen);
    EXPECT_EQ(PixelAt(surface, 0, 10), kGreen);
}

TEST(Gradient, AnOffsetBeyondTheIntegerRangeOverflowsAfterTheLinesDrawn)
{
    clsBitmap surface = Filled(10, 10, kRed);
    EXPECT_THROW(surface.Gradient(kBlack, kWhite, 0, 32760, 10, 10), runtime::OverflowError);
}

struct AdjustmentCase {
    int32_t redGamma;
    int16_t contrast;
    int16_t roundToBlack;
    int16_t roundToWhite;
    uint16_t expectedGamma;
    int16_t expectedContrast;
    uint16_t expectedBlack;
    uint16_t expectedWhite;
};

TEST(AdjustColour, ValuesOutsideTheirRangeAreReplaced)
{
    const AdjustmentCase cases[] = {
        {20000, 101, 4001, 5999, 10000, 0, 0, 10000},
        {30000, -100, 4000, 6000, 30000, -100, 4000, 6000},
        {65000, 100, 0, 10000, 65000, 100, 0, 10000},
        {70000, -101, -1, 10001, 10000, 0, 0, 10000},
        {2500, 0, 1, 9999, 10000, 0, 1, 9999},
    };
    clsBitmap surface = Filled(4, 4, kBlack);
    for (const auto& c : cases) {
        surface.AdjustColour(gdi::CA_NEGATIVE, 3, c.redGamma, 10000, 10000, c.roundToBlack, c.roundToWhite,
                             c.contrast, 0, 0, 0);
        gdi::COLORADJUSTMENT adjustment;
        ASSERT_TRUE(gdi::GetColorAdjustment(surface.hdc(), &adjustment));
        EXPECT_EQ(adjustment.caRedGamma, c.expectedGamma) << c.redGamma;
        EXPECT_EQ(adjustment.caContrast, c.expectedContrast) << c.contrast;
        EXPECT_EQ(adjustment.caReferenceBlack, c.expectedBlack) << c.roundToBlack;
        EXPECT_EQ(adjustment.caReferenceWhite, c.expectedWhite) << c.roundToWhite;
        EXPECT_EQ(adjustment.caFlags, gdi::CA_NEGATIVE);
        EXPECT_EQ(adjustment.caIlluminantIndex, 3);
        EXPECT_EQ(adjustment.caSize, 24);
    }
    EXPECT_THROW(surface.AdjustColour(40000), runtime::OverflowError);
}

} // namespace
} // namespace quendrel
