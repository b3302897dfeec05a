// Picture and icon objects made from the surface and the surface made from them.
#include <gtest/gtest.h>

#include "BitmapTestSupport.h"
#include "platform/gdi/QtBridge.h"

namespace quendrel {
namespace {

using namespace quendrel::testing;

TEST(Pictures, APictureHoldsACopyAndTheSurfaceDrawsOn)
{
    clsBitmap surface = Filled(100, 50, kRed);
    ole::PictureRef picture = surface.Picture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Type(), ole::PICTYPE_BITMAP);
    EXPECT_EQ(picture->hPal(), 0) << "not a palette device";
    EXPECT_EQ(picture->Width(), 2646); // 100 px at 96 per inch
    EXPECT_EQ(picture->Height(), 1323);
    EXPECT_NE(picture->Handle(), gdi::GetCurrentObject(surface.hdc(), gdi::OBJ_BITMAP));

    gdi::SetPixel(surface.hdc(), 0, 0, kBlue);
    EXPECT_EQ(PixelAt(surface, 0, 0), kBlue) << "the surface still draws";
    EXPECT_EQ(gdi::BitmapImage(picture->Handle()).pixel(0, 0), 0xFFFF0000u) << "the picture keeps the red";

    // The picture frees its bitmap once, when the last reference goes.
    const gdi::HBITMAP handed = picture->Handle();
    picture.reset();
    EXPECT_EQ(gdi::GetObjectType(handed), 0u);
    EXPECT_EQ(PixelAt(surface, 1, 1), kRed);
}

TEST(Pictures, IconsAreRealIcons)
{
    clsBitmap surface = Filled(16, 16, kGreen);
    const ole::PictureRef icon = surface.Icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->Type(), ole::PICTYPE_ICON);
    gdi::ICONINFO info;
    ASSERT_TRUE(gdi::GetIconInfo(icon->Handle(), &info));
    gdi::DeleteObject(info.hbmColor);
    gdi::DeleteObject(info.hbmMask);
    clsBitmap drawn = Filled(20, 20, kBlack);
    drawn.Picture(icon);
    EXPECT_EQ(drawn.Width(), 16);
    EXPECT_EQ(PixelAt(drawn, 15, 15), kGreen);
}

TEST(Pictures, PictureToHdcSizesFromHimetric)
{
    // A 2646 x 2646 HIMETRIC picture is 100 x 100 pixels at 96 per inch.
    const gdi::HBITMAP bitmap = gdi::CreateCompatibleBitmap(0, 100, 100);
    const ole::PICTDESC description{sizeof(ole::PICTDESC), ole::PICTYPE_BITMAP, bitmap, 0};
    const ole::PictureRef picture = ole::OleCreatePictureIndirect(&description, true);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->Width(), 2646);
    clsBitmap surface = Filled(3, 3, kBlue);
    surface.PictureTohDc(picture);
    EXPECT_EQ(surface.Width(), 100);
    EXPECT_EQ(surface.Height(), 100);
    EXPECT_EQ(surface.BackgroundColour(), gdi::GetSysColor(gdi::COLOR_BTNFACE));
    EXPECT_EQ(PixelAt(surface, 99, 99), kBlack) << "the picture's own pixels are drawn";

    surface.Picture(nullptr);
    EXPECT_EQ(surface.Width(), 100) << "an empty reference changes nothing";

    const ole::PICTDESC wrong{sizeof(ole::PICTDESC), ole::PICTYPE_ICON, 12345, 0};
    EXPECT_FALSE(ole::OleCreatePictureIndirect(&wrong, true));
}

} // namespace
} // namespace quendrel
