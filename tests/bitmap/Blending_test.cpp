#include <gtest/gtest.h>

#include "BitmapTestSupport.h"

namespace quendrel {
namespace {

using namespace quendrel::testing;

// White in columns [0, whiteColumns), black elsewhere.
clsBitmap HalfWhite(int width, int height, int whiteColumns)
{
    clsBitmap mask = Filled(width, height, kBlack);
    mask.DrawRect(kWhite, 0, 0, static_cast<int16_t>(height), static_cast<int16_t>(whiteColumns));
    return mask;
}

TEST(MergeBitmaps, WhiteMaskShowsTheBackTextureAndBlackTheFore)
{
    const clsBitmap back = Filled(10, 10, kRed);
    const clsBitmap fore = Filled(10, 10, kBlue);
    const clsBitmap mask = HalfWhite(10, 10, 5);
    clsBitmap surface = Filled(10, 10, kGreen);
    surface.MergeBitmaps(back.hdc(), fore.hdc(), mask.hdc());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(PixelAt(surface, x, y), x < 5 ? kRed : kBlue) << x << "," << y;
}

TEST(MergeBitmaps, GreyMasksMixBitByBit)
{
    struct Case {
        int32_t mask, back, fore;
    } const cases[] = {
        {0x0F0F0F, 0x336699, 0xCC9966},
        {0x808080, 0xFFFFFF, 0x000000},
        {0xF0F00F, 0x123456, 0xABCDEF},
    };
    for (const auto& c : cases) {
        const clsBitmap back = Filled(4, 4, c.back);
        const clsBitmap fore = Filled(4, 4, c.fore);
        const clsBitmap mask = Filled(4, 4, c.mask);
        clsBitmap surface = Filled(4, 4, kGreen);
        surface.MergeBitmaps(back.hdc(), fore.hdc(), mask.hdc());
        const int32_t expected = (c.mask & c.back) | (~c.mask & c.fore & 0xFFFFFF);
        EXPECT_EQ(PixelAt(surface, 2, 2), expected) << std::hex << c.mask;
    }
}

TEST(MergeBitmaps, TheMaskOffsetScrollsTheMaskThroughTheSurface)
{
    // As the credits use it: a mask taller than the panel, read from row 3.
    const clsBitmap back = Filled(10, 10, kYellow);
    const clsBitmap fore = Filled(10, 10, kBlack);
    clsBitmap mask = Filled(10, 25, kBlack);
    mask.DrawRect(kWhite, 5, 0, 2, 10); // rows 5 and 6 white
    clsBitmap surface = Filled(10, 10, kGreen);
    surface.MergeBitmaps(back.hdc(), fore.hdc(), mask.hdc(), clsBitmap::NotGiven, clsBitmap::NotGiven,
                         clsBitmap::NotGiven, clsBitmap::NotGiven, clsBitmap::NotGiven, clsBitmap::NotGiven,
                         clsBitmap::NotGiven, 3);
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(PixelAt(surface, 4, y), (y == 2 || y == 3) ? kYellow : kBlack) << "row " << y;
}

TEST(MergeBitmaps, TwipsConvertTheMaskPositionToo)
{
    const clsBitmap back = Filled(40, 40, kRed);
    const clsBitmap fore = Filled(40, 40, kBlue);
    clsBitmap mask = Filled(40, 40, kBlack);
    gdi::SetPixel(mask.hdc(), 10, 20, kWhite);
    clsBitmap surface = Filled(10, 10, kGreen);
    // Mask (150, 300) twips is (10, 20) pixels; the size 150 x 150 twips is 10 x 10.
    surface.MergeBitmaps(back.hdc(), fore.hdc(), mask.hdc(), 0, 0, 0, 0, 0, 0, 150, 300, 150, 150,
                         clsBitmap::Twips);
    EXPECT_EQ(PixelAt(surface, 0, 0), kRed);
    EXPECT_EQ(PixelAt(surface, 1, 0), kBlue);
    EXPECT_EQ(PixelAt(surface, 9, 9), kBlue);
}

TEST(MergeBitmaps, AMaskLargerThanTheSurfaceMergesAllOfIt)
{
    // The merged block is 20 x 10 on a 10 x 10 surface, drawn at x = -10 so that
    // its right half, outside the surface's own size, is what shows.
    const clsBitmap back = Filled(20, 10, kRed);
    const clsBitmap fore = Filled(20, 10, kBlue);
    const clsBitmap mask = HalfWhite(20, 10, 15); // white up to column 14
    clsBitmap surface = Filled(10, 10, kGreen);
    surface.MergeBitmaps(back.hdc(), fore.hdc(), mask.hdc(), -10, 0, 0, 0, 0, 0, 0, 0, 20, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(PixelAt(surface, x, y), x < 5 ? kRed : kBlue) << x << "," << y;
}

TEST(MergeBitmaps, AZeroSizedMaskDrawsNothing)
{
    const clsBitmap back = Filled(10, 10, kRed);
    const clsBitmap mask = Filled(10, 10, kWhite);
    clsBitmap surface = Filled(10, 10, kGreen);
    surface.MergeBitmaps(back.hdc(), back.hdc(), mask.hdc(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 10);
    surface.MergeBitmaps(back.hdc(), back.hdc(), mask.hdc(), 0, 0, 0, 0, 0, 0, 0, 0, -3, 10);
    for (int32_t pixel : Pixels(surface))
        ASSERT_EQ(pixel, kGreen);
}

TEST(WinBlend, ConstantAlphaIsTheAmountTimes255RoundedHalfToEven)
{
    const clsBitmap black = Filled(10, 10, kBlack);
    const clsBitmap white = Filled(10, 10, kWhite);
    struct Case {
        float amount;
        int level;
    } const cases[] = {{0.5f, 128}, {0.25f, 64}, {0.0f, 0}, {1.0f, 255}, {0.001f, 0}};
    for (const auto& c : cases) {
        clsBitmap surface = Filled(10, 10, kGreen);
        surface.WinBlend(black.hdc(), white.hdc(), 0, 0, -1, -1, 0, 0, 0, 0, c.amount);
        EXPECT_EQ(PixelAt(surface, 9, 9), Grey(c.level)) << c.amount;
    }
}

TEST(WinBlend, AnAmountBeyondOneOverflowsBeforeDrawing)
{
    const clsBitmap black = Filled(10, 10, kBlack);
    clsBitmap surface = Filled(10, 10, kGreen);
    EXPECT_THROW(surface.WinBlend(black.hdc(), black.hdc(), 0, 0, -1, -1, 0, 0, 0, 0, 1.5f), runtime::OverflowError);
    EXPECT_THROW(surface.WinBlend(black.hdc(), black.hdc(), 0, 0, -1, -1, 0, 0, 0, 0, -0.01f),
                 runtime::OverflowError);
    for (int32_t pixel : Pixels(surface))
        ASSERT_EQ(pixel, kGreen);
}

TEST(WinBlend, PositionsAndTwips)
{
    clsBitmap first = Filled(20, 20, kBlack);
    gdi::SetPixel(first.hdc(), 2, 3, kWhite);
    const clsBitmap second = Filled(20, 20, kBlack);
    clsBitmap surface = Filled(10, 10, kGreen);
    // 30 x 45 twips is (2, 3); destination (1, 1); size 5 x 5.
    surface.WinBlend(first.hdc(), second.hdc(), 15, 15, 75, 75, 30, 45, 0, 0, 0.5f, clsBitmap::Twips);
    EXPECT_EQ(PixelAt(surface, 1, 1), Grey(127)) << "white at 1 - 128/255";
    EXPECT_EQ(PixelAt(surface, 2, 2), kBlack);
    EXPECT_EQ(PixelAt(surface, 6, 6), kGreen);
}

TEST(WinBlend, ItsScratchSurfaceStartsInTheBackgroundColourAllOver)
{
    // Pictures that cover only the top-left 5 x 5 of a 20 x 10 block: the rest of
    // the block, also beyond the surface's own 10 x 10, is the background colour.
    const clsBitmap small = Filled(5, 5, kBlack);
    clsBitmap surface = Filled(10, 10, kRed);
    surface.WinBlend(small.hdc(), small.hdc(), -10, 0, 20, 10, 0, 0, 0, 0, 0.5f);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(PixelAt(surface, x, y), kRed) << x << "," << y;
}

class BFAlphaBlendTest : public ::testing::Test {
protected:
    int32_t BlendedPixel(float amount, int32_t maskColour, bool useMask = true)
    {
        clsBitmap mask = Filled(4, 4, maskColour);
        clsBitmap destination = Filled(4, 4, kGreen);
        surface_.BFAlphaBlend(destination.hdc(), red_.hdc(), blue_.hdc(), 0, 0, 4, 4, 0, 0, 0, 0, amount,
                              useMask ? mask.hdc() : 0);
        return PixelAt(destination, 1, 2);
    }

    clsBitmap surface_ = Filled(4, 4, kYellow);
    clsBitmap red_ = Filled(4, 4, kRed);
    clsBitmap blue_ = Filled(4, 4, kBlue);
};

TEST_F(BFAlphaBlendTest, HalfwayBetweenRedAndBlueRoundsHalvesToEven)
{
    EXPECT_EQ(BlendedPixel(0.5f, 0, false), clsBitmap::FromRGB(128, 0, 128));
    EXPECT_EQ(BlendedPixel(0.25f, 0, false), clsBitmap::FromRGB(191, 0, 64));
    for (int32_t pixel : Pixels(surface_))
        ASSERT_EQ(pixel, kYellow) << "the object's own surface is untouched";
}

TEST_F(BFAlphaBlendTest, OnlyAPureWhiteMaskPixelTakesTheSecondSource)
{
    EXPECT_EQ(BlendedPixel(0.5f, clsBitmap::FromRGB(255, 255, 255)), kBlue);
    EXPECT_EQ(BlendedPixel(0.5f, clsBitmap::FromRGB(254, 255, 255)), kRed);
    EXPECT_EQ(BlendedPixel(0.5f, clsBitmap::FromRGB(128, 128, 128)), kRed);
}

TEST_F(BFAlphaBlendTest, AmountsAtTheEndsCopyASourceMaskOrNot)
{
    const int32_t white = kWhite;
    EXPECT_EQ(BlendedPixel(1.0f, 0, false), kBlue);
    EXPECT_EQ(BlendedPixel(1.0f, 0), kBlue) << "a black mask is not consulted";
    EXPECT_EQ(BlendedPixel(0.0f, white), kRed) << "a white mask is not consulted";
    EXPECT_EQ(BlendedPixel(-2.0f, 0, false), kRed);
    EXPECT_EQ(BlendedPixel(3.0f, 0, false), kBlue);
}

TEST_F(BFAlphaBlendTest, UnreadablePixelsBlendAsTheInvalidColour)
{
    // Source 1 read beyond its bitmap gives all bits set: red -1, green 0, blue 0.
    const clsBitmap white = Filled(4, 4, kWhite);
    clsBitmap destination = Filled(4, 4, kGreen);
    surface_.BFAlphaBlend(destination.hdc(), red_.hdc(), white.hdc(), 0, 0, 2, 2, 100, 100, 0, 0, 0.5f);
    EXPECT_EQ(PixelAt(destination, 1, 1), clsBitmap::FromRGB(127, 128, 128));
    EXPECT_EQ(PixelAt(destination, 2, 2), kGreen);
}

TEST_F(BFAlphaBlendTest, PositionsOfSourcesAndDestination)
{
    clsBitmap first = Filled(10, 10, kBlack);
    clsBitmap second = Filled(10, 10, kBlack);
    gdi::SetPixel(first.hdc(), 3, 4, kWhite);
    gdi::SetPixel(second.hdc(), 6, 7, kWhite);
    clsBitmap destination = Filled(10, 10, kGreen);
    surface_.BFAlphaBlend(destination.hdc(), first.hdc(), second.hdc(), 1, 2, 3, 3, 3, 4, 5, 6, 0.5f);
    EXPECT_EQ(PixelAt(destination, 1, 2), Grey(128)) << "first's (3, 4)";
    EXPECT_EQ(PixelAt(destination, 2, 3), Grey(128)) << "second's (6, 7)";
    EXPECT_EQ(PixelAt(destination, 3, 4), kBlack);
    EXPECT_EQ(PixelAt(destination, 4, 4), kGreen);
}

} // namespace
} // namespace quendrel
