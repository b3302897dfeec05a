// Resizing with and without stretching, and copying in from device contexts.
#include <gtest/gtest.h>

#include "BitmapTestSupport.h"

namespace quendrel {
namespace {

using namespace quendrel::testing;

// A surface whose pixel (x, y) is RGB(x, y, 7): every pixel names its origin.
clsBitmap Coordinates(int width, int height)
{
    clsBitmap surface = Filled(width, height, kBlack);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            gdi::SetPixel(surface.hdc(), x, y, gdi::RGB(x, y, 7));
    return surface;
}

TEST(Resizing, ReSizeCutsOrStretchesThePicture)
{
    clsBitmap cut = Coordinates(100, 100);
    cut.ReSize(50, 50, false);
    EXPECT_EQ(cut.Width(), 50);
    EXPECT_EQ(cut.Height(), 50);
    EXPECT_EQ(PixelAt(cut, 49, 49), gdi::RGB(49, 49, 7)) << "the top-left quarter stays";
    EXPECT_EQ(PixelAt(cut, 50, 0), gdi::CLR_INVALID);

    clsBitmap stretched = Coordinates(100, 100);
    stretched.ReSize(50, 50, true);
    // The new surface has the platform's default stretch mode, BLACKONWHITE,
    // which ANDs each 2 x 2 box: the even coordinates survive.
    for (auto [x, y] : {std::pair{0, 0}, {10, 20}, {49, 49}})
        EXPECT_EQ(PixelAt(stretched, x, y), gdi::RGB(2 * x, 2 * y, 7)) << x << "," << y;

    // Growing: the old picture stays at its size; the new bitmap is cleared
    // only within the old Width x Height, which the picture covers, so the
    // rest is left as a new bitmap is (black).
    clsBitmap grown = Coordinates(4, 3);
    grown.BackgroundColour(kRed);
    grown.ReSize(6, 5);
    EXPECT_EQ(PixelAt(grown, 3, 2), gdi::RGB(3, 2, 7));
    EXPECT_EQ(PixelAt(grown, 4, 0), kBlack);
    EXPECT_EQ(PixelAt(grown, 5, 4), kBlack);
}

TEST(Resizing, WidthAndHeightWritesKeepTheOtherSideAndTheOrigin)
{
    clsBitmap surface = Coordinates(100, 30);
    surface.Width(50);
    EXPECT_EQ(surface.Width(), 50);
    EXPECT_EQ(surface.Height(), 30);
    EXPECT_EQ(PixelAt(surface, 49, 29), gdi::RGB(49, 29, 7));
    surface.Height(10);
    EXPECT_EQ(surface.Width(), 50);
    EXPECT_EQ(surface.Height(), 10);

    // Left and top stay; the copy starts there in the old bitmap.
    clsBitmap shifted = Coordinates(20, 20);
    shifted.Left(5);
    shifted.ReSize();
    EXPECT_EQ(shifted.Left(), 5);
    EXPECT_EQ(shifted.Width(), 10);
    EXPECT_EQ(PixelAt(shifted, 0, 0), gdi::RGB(5, 0, 7));
}

TEST(Resizing, SizeToBitmapTakesTheSizeOnlyOfARealBitmap)
{
    clsBitmap surface = Coordinates(8, 8);
    const gdi::HBITMAP bitmap = gdi::CreateCompatibleBitmap(0, 5, 3);
    surface.SizeToBitmap(bitmap);
    EXPECT_EQ(surface.Width(), 5);
    EXPECT_EQ(surface.Height(), 3);
    EXPECT_EQ(PixelAt(surface, 4, 2), gdi::RGB(4, 2, 7)) << "the bitmap's picture is not taken";
    gdi::DeleteObject(bitmap);

    const gdi::HPEN pen = gdi::CreatePen(gdi::PS_SOLID, 3, 0);
    for (int32_t notABitmap : {0, 12345, pen, surface.hdc()}) {
        surface.SizeToBitmap(notABitmap, true);
        EXPECT_EQ(surface.Width(), 5) << notABitmap;
        EXPECT_EQ(surface.Height(), 3) << notABitmap;
    }
    gdi::DeleteObject(pen);
}

TEST(Resizing, PaintFromCopiesOrStretchesInTheSurfacesSizes)
{
    const clsBitmap source = Coordinates(40, 40);
    struct Case {
        const char* name;
        int srcWidth, srcHeight, srcLeft, srcTop, destLeft, destTop, destWidth, destHeight;
        int x, y;              // a probe on the target
        int32_t expected;
    };
    const Case cases[] = {
        {"defaults copy this surface's size", -1, -1, 0, 0, 0, 0, -1, -1, 19, 9, gdi::RGB(19, 9, 7)},
        {"a negative source width takes both of this surface's sizes", -1, 50, 3, 4, 0, 0, -1, -1, 19, 9,
         gdi::RGB(22, 13, 7)},
        {"equal sizes copy", 5, 5, 10, 10, 2, 2, 5, 5, 2, 2, gdi::RGB(10, 10, 7)},
        {"twice as wide stretches", 5, 5, 10, 10, 0, 0, 10, 5, 9, 0, gdi::RGB(14, 10, 7)},
        {"a zero size does nothing", 0, 5, 10, 10, 0, 0, -1, -1, 0, 0, kBlue},
        {"a zero destination does nothing", 5, 5, 10, 10, 0, 0, 5, 0, 0, 0, kBlue},
    };
    for (const Case& c : cases) {
        clsBitmap target = Filled(20, 10, kBlue);
        target.PaintFrom(source.hdc(), c.srcWidth, c.srcHeight, c.srcLeft, c.srcTop, c.destLeft, c.destTop,
                         c.destWidth, c.destHeight);
        EXPECT_EQ(PixelAt(target, c.x, c.y), c.expected) << c.name;
    }
    clsBitmap target = Filled(20, 10, kBlue);
    target.PaintFrom(0);
    EXPECT_EQ(PixelAt(target, 0, 0), kBlue) << "no source";
}

} // namespace
} // namespace quendrel
