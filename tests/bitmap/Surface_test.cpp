#include <gtest/gtest.h>

#include "BitmapTestSupport.h"

namespace quendrel {
namespace {

using namespace quendrel::testing;

TEST(SurfaceCore, NewObjectIsEmptyInTheButtonFaceColour)
{
    clsBitmap surface;
    EXPECT_EQ(surface.Width(), 0);
    EXPECT_EQ(surface.Height(), 0);
    EXPECT_NE(surface.hdc(), 0);
    EXPECT_EQ(surface.BackgroundColour(), gdi::GetSysColor(gdi::COLOR_BTNFACE));
    EXPECT_EQ(gdi::GetStretchBltMode(surface.hdc()), gdi::COLORONCOLOR);

    clsBitmap target = Filled(4, 4, kRed);
    surface.Paint(target.hdc());
    for (int32_t pixel : Pixels(target))
        EXPECT_EQ(pixel, kRed);
}

TEST(SurfaceCore, SetBitmapTakesHeightFirstAndFillsTheWholeBitmap)
{
    clsBitmap surface;
    surface.SetBitmap(30, 40, kGreen);
    EXPECT_EQ(surface.Width(), 40);
    EXPECT_EQ(surface.Height(), 30);
    EXPECT_EQ(surface.BackgroundColour(), kGreen);
    for (int32_t pixel : Pixels(surface))
        ASSERT_EQ(pixel, kGreen);
    EXPECT_EQ(PixelAt(surface, 40, 0), gdi::CLR_INVALID);
    EXPECT_EQ(PixelAt(surface, 0, 30), gdi::CLR_INVALID);

    surface.SetBitmap(10, 10, 0);
    EXPECT_EQ(surface.BackgroundColour(), 0);
    EXPECT_EQ(PixelAt(surface, 9, 9), kBlack);
    EXPECT_EQ(PixelAt(surface, 10, 9), gdi::CLR_INVALID);
}

TEST(SurfaceCore, SystemColoursAreStoredAsTheirPlainColour)
{
    clsBitmap surface;
    const int32_t window = static_cast<int32_t>(0x80000005u);
    surface.SetBitmap(10, 10, window);
    EXPECT_EQ(surface.BackgroundColour(), gdi::GetSysColor(gdi::COLOR_WINDOW));
    EXPECT_EQ(PixelAt(surface, 5, 5), gdi::GetSysColor(gdi::COLOR_WINDOW));

    surface.BackgroundColour(static_cast<int32_t>(0x80000008u));
    EXPECT_EQ(surface.BackgroundColour(), gdi::GetSysColor(gdi::COLOR_WINDOWTEXT));
    EXPECT_EQ(PixelAt(surface, 5, 5), gdi::GetSysColor(gdi::COLOR_WINDOW)) << "nothing is redrawn";
    surface.Cls();
    EXPECT_EQ(PixelAt(surface, 5, 5), gdi::GetSysColor(gdi::COLOR_WINDOWTEXT));

    EXPECT_EQ(clsBitmap::GetSystemColour(0x123456), 0x123456);
    EXPECT_EQ(clsBitmap::GetSystemColour(-1), gdi::GetSysColor(0x7FFFFFFF));
}

TEST(SurfaceCore, MovingTheLeftEdgeKeepsTheCentreAndNotTheBitmap)
{
    clsBitmap surface = Filled(40, 10, kBlue);
    surface.Left(10);
    EXPECT_EQ(surface.Left(), 10);
    EXPECT_EQ(surface.Width(), 20);
    surface.Top(2);
    EXPECT_EQ(surface.Top(), 2);
    EXPECT_EQ(surface.Height(), 6);

    // Paint's defaults are the right and bottom edges: 30 x 8 pixels.
    clsBitmap target = Filled(40, 10, kRed);
    surface.Paint(target.hdc());
    EXPECT_EQ(PixelAt(target, 29, 7), kBlue);
    EXPECT_EQ(PixelAt(target, 30, 0), kRed);
    EXPECT_EQ(PixelAt(target, 0, 8), kRed);
}

TEST(SurfaceCore, PaintCopiesTheRequestedBlockWithTheRasterOperation)
{
    clsBitmap surface = Filled(10, 10, kBlue);
    gdi::SetPixel(surface.hdc(), 3, 4, kGreen);
    clsBitmap target = Filled(10, 10, kRed);
    // height 2, width 3 from (3, 4) to (5, 6)
    surface.Paint(target.hdc(), 5, 6, 2, 3, 3, 4);
    EXPECT_EQ(PixelAt(target, 5, 6), kGreen);
    EXPECT_EQ(PixelAt(target, 7, 7), kBlue);
    EXPECT_EQ(PixelAt(target, 8, 6), kRed);
    EXPECT_EQ(PixelAt(target, 5, 8), kRed);

    surface.Paint(target.hdc(), 0, 0, 1, 1, 0, 0, static_cast<int32_t>(gdi::SRCAND));
    EXPECT_EQ(PixelAt(target, 0, 0), kBlack) << "blue AND red";
}

TEST(SurfaceCore, DrawRectFillsInPixelsOrTwips)
{
    clsBitmap surface = Filled(40, 30, kBlack);
    surface.DrawRect(kRed, 2, 3, 4, 5);
    EXPECT_EQ(InkBounds(surface, kBlack).left, 3);
    EXPECT_EQ(InkBounds(surface, kBlack).top, 2);
    EXPECT_EQ(InkBounds(surface, kBlack).right, 7);
    EXPECT_EQ(InkBounds(surface, kBlack).bottom, 5);

    surface.Cls();
    surface.DrawRect(kRed, 0, 0, 150, 150, clsBitmap::Twips);
    const Bounds twips = InkBounds(surface, kBlack);
    EXPECT_EQ(twips.right, 9) << "150 twips are 10 pixels at 96 dots per inch";
    EXPECT_EQ(twips.bottom, 9);

    // Defaults: the whole surface in the background colour.
    surface.BackgroundColour(kGreen);
    surface.DrawRect();
    for (int32_t pixel : Pixels(surface))
        ASSERT_EQ(pixel, kGreen);
}

TEST(SurfaceCore, DrawRectPassesSystemColoursOtherThanTheMarkerToTheBrush)
{
    const int32_t buttonFace = static_cast<int32_t>(0x8000000Fu);
    clsBitmap surface = Filled(10, 10, kGreen);
    surface.DrawRect(buttonFace);

    clsBitmap reference = Filled(10, 10, kGreen);
    gdi::LOGBRUSH record{gdi::BS_SOLID, buttonFace, 0};
    const gdi::HBRUSH brush = gdi::CreateBrushIndirect(&record);
    const gdi::HGDIOBJ previous = gdi::SelectObject(reference.hdc(), brush);
    gdi::PatBlt(reference.hdc(), 0, 0, 10, 10, gdi::PATCOPY);
    gdi::SelectObject(reference.hdc(), previous);
    gdi::DeleteObject(brush);

    EXPECT_EQ(PixelAt(surface, 4, 4), PixelAt(reference, 4, 4));
}

TEST(SurfaceCore, DrawRectOnAnotherDeviceContextLeavesItsBrush)
{
    clsBitmap surface = Filled(10, 10, kBlack);
    clsBitmap other = Filled(10, 10, kBlack);
    const Selection before = SelectionOf(other.hdc());
    surface.DrawRect(kRed, 0, 0, 2, 2, clsBitmap::Pixels, 0, 8, other.hdc());
    EXPECT_EQ(PixelAt(other, 1, 1), kRed);
    EXPECT_EQ(PixelAt(surface, 1, 1), kBlack);
    EXPECT_EQ(SelectionOf(other.hdc()), before);
}

TEST(SurfaceCore, IntegerSumsAndNarrowingsOverflow)
{
    clsBitmap surface = Filled(10, 10, kBlack);
    EXPECT_THROW(surface.DrawRect(kRed, 0, 32000, 1, 1000), runtime::OverflowError);
    EXPECT_EQ(PixelAt(surface, 0, 0), kBlack);

    clsBitmap wide = Filled(30000, 1, kBlack);
    wide.Left(-5000); // right becomes 35000
    EXPECT_THROW(wide.Width(), runtime::OverflowError);
    EXPECT_THROW(wide.Paint(surface.hdc()), runtime::OverflowError);
    EXPECT_THROW(surface.SetStretchMode(70000), runtime::OverflowError);
}

TEST(SurfaceCore, StretchModeKeepsHalftoneAndResetsTheColourAdjustment)
{
    clsBitmap surface = Filled(10, 10, kBlack);
    surface.SetStretchMode(gdi::BLACKONWHITE);
    EXPECT_EQ(gdi::GetStretchBltMode(surface.hdc()), gdi::BLACKONWHITE);

    gdi::SetStretchBltMode(surface.hdc(), gdi::HALFTONE);
    gdi::COLORADJUSTMENT changed;
    changed.caContrast = 50;
    gdi::SetColorAdjustment(surface.hdc(), &changed);
    gdi::SetBrushOrgEx(surface.hdc(), 3, 4, nullptr);

    surface.SetStretchMode(gdi::COLORONCOLOR);
    EXPECT_EQ(gdi::GetStretchBltMode(surface.hdc()), gdi::HALFTONE);
    gdi::COLORADJUSTMENT adjustment;
    ASSERT_TRUE(gdi::GetColorAdjustment(surface.hdc(), &adjustment));
    EXPECT_EQ(adjustment.caContrast, 0);
    EXPECT_EQ(adjustment.caIlluminantIndex, gdi::ILLUMINANT_D65);
    gdi::POINT origin;
    gdi::GetBrushOrgEx(surface.hdc(), &origin);
    EXPECT_EQ(origin.x, 3);
    EXPECT_EQ(origin.y, 4);
}

TEST(SurfaceCore, TheObjectOwnsItsDeviceContextAndBitmap)
{
    gdi::HDC dc = 0;
    gdi::HBITMAP bitmap = 0;
    {
        clsBitmap surface = Filled(10, 10, kRed);
        dc = surface.hdc();
        bitmap = gdi::GetCurrentObject(dc, gdi::OBJ_BITMAP);
        ASSERT_NE(gdi::GetObjectType(bitmap), 0u);

        clsBitmap moved(std::move(surface));
        EXPECT_EQ(surface.hdc(), 0);
        EXPECT_EQ(moved.hdc(), dc);
        EXPECT_EQ(PixelAt(moved, 9, 9), kRed);
        EXPECT_EQ(moved.Width(), 10);

        moved.SetBitmap(5, 5, kBlue);
        EXPECT_EQ(gdi::GetObjectType(bitmap), 0u) << "the old bitmap is deleted";
        dc = moved.hdc();
        bitmap = gdi::GetCurrentObject(dc, gdi::OBJ_BITMAP);
    }
    EXPECT_EQ(gdi::GetObjectType(dc), 0u);
    EXPECT_EQ(gdi::GetObjectType(bitmap), 0u);
}

} // namespace
} // namespace quendrel
