// Combining pictures: a mask merge by raster operations, a constant-opacity
// blend through the platform, and a per-pixel blend in our own arithmetic.
#include "bitmap/clsBitmap.h"
#include "platform/gdi/Gdi.h"

namespace quendrel {

using runtime::Add;
using runtime::CInt;
using runtime::CLng;
using runtime::IntDiv;
using runtime::Multiply;
using runtime::Subtract;

namespace {

// Twips to pixels as blending and merging convert them: the ratio rounded to
// a whole number first.
clsBitmap::Integer ToPixels(clsBitmap::Integer twips, clsBitmap::Single twipsPerPixel)
{
    return CInt(runtime::Divide(twips, runtime::RoundHalfEven(twipsPerPixel)));
}

struct Channels {
    runtime::Single red;
    runtime::Single green;
    runtime::Single blue;
};

// 0x00BBGGRR split by truncating division, so an invalid colour (-1) splits
// into red -1, green 0, blue 0 like any other value.
Channels SplitColour(clsBitmap::Long colour)
{
    if (colour >= 0) // the same split, by shifts
        return {static_cast<runtime::Single>(colour & 0xFF), static_cast<runtime::Single>((colour >> 8) & 0xFF),
                static_cast<runtime::Single>(colour >> 16)};
    const clsBitmap::Long blue = IntDiv<clsBitmap::Long>(colour, 65536);
    const clsBitmap::Long withoutBlue = Subtract<clsBitmap::Long>(colour, Multiply<clsBitmap::Long>(blue, 65536));
    const clsBitmap::Long green = IntDiv<clsBitmap::Long>(withoutBlue, 256);
    const clsBitmap::Long red = Subtract<clsBitmap::Long>(withoutBlue, Multiply<clsBitmap::Long>(green, 256));
    return {static_cast<runtime::Single>(red), static_cast<runtime::Single>(green),
            static_cast<runtime::Single>(blue)};
}

runtime::Single Blended(runtime::Single first, runtime::Single second, runtime::Single amount)
{
    const runtime::Single difference = first - second;
    const runtime::Single weighted = difference * amount;
    return first - weighted;
}

clsBitmap::Long JoinChannels(const Channels& channels)
{
    const clsBitmap::Long red = CLng(channels.red);
    const clsBitmap::Long green = CLng(channels.green);
    const clsBitmap::Long blue = CLng(channels.blue);
    return Add<clsBitmap::Long>(Add<clsBitmap::Long>(red, Multiply<clsBitmap::Long>(256, green)),
                                Multiply<clsBitmap::Long>(65536, blue));
}

} // namespace

void clsBitmap::MergeBitmaps(Long hDcTextureBack, Long hDcTextureFore, Long hDcMask, Integer intDestX,
                             Integer intDestY, Integer intTextureBackX, Integer intTextureBackY,
                             Integer intTextureForeX, Integer intTextureForeY, Integer intMaskX, Integer intMaskY,
                             Integer intMaskWidth, Integer intMaskHeight, Long udtMeasurement)
{
    const auto orLeft = [this](Integer& x) {
        if (x == NotGiven)
            x = Left();
    };
    const auto orTop = [this](Integer& y) {
        if (y == NotGiven)
            y = Top();
    };
    orLeft(intDestX);
    orTop(intDestY);
    orLeft(intTextureBackX);
    orTop(intTextureBackY);
    orLeft(intTextureForeX);
    orTop(intTextureForeY);
    orLeft(intMaskX);
    orTop(intMaskY);
    if (intMaskWidth == NotGiven)
        intMaskWidth = Width();
    if (intMaskHeight == NotGiven)
        intMaskHeight = Height();

    if (udtMeasurement == Twips) {
        const Single horizontal = HorizontalTwipsPerPixel();
        const Single vertical = VerticalTwipsPerPixel();
        for (Integer* x : {&intDestX, &intTextureBackX, &intTextureForeX, &intMaskX, &intMaskWidth})
            *x = ToPixels(*x, horizontal);
        for (Integer* y : {&intDestY, &intTextureBackY, &intTextureForeY, &intMaskY, &intMaskHeight})
            *y = ToPixels(*y, vertical);
    }

    const Long w = intMaskWidth;
    const Long h = intMaskHeight;
    Surface a = CreateClearedSurface(w, h, hDcMask, 0);
    Surface b = CreateClearedSurface(w, h, hDcMask, 0);
    gdi::BitBlt(a.dc, 0, 0, w, h, hDcTextureFore, intTextureForeX, intTextureForeY, gdi::SRCCOPY);
    gdi::StretchBlt(b.dc, 0, 0, w, h, hDcMask, intMaskX, intMaskY, w, h, gdi::MERGEPAINT);
    gdi::BitBlt(a.dc, 0, 0, w, h, b.dc, 0, 0, gdi::MERGEPAINT);
    gdi::BitBlt(b.dc, 0, 0, w, h, hDcTextureBack, intTextureBackX, intTextureBackY, gdi::SRCCOPY);
    gdi::StretchBlt(b.dc, 0, 0, w, h, hDcMask, intMaskX, intMaskY, w, h, gdi::MERGEPAINT);
    gdi::BitBlt(a.dc, 0, 0, w, h, b.dc, 0, 0, gdi::SRCAND);
    gdi::BitBlt(hSurfaceDc_, intDestX, intDestY, w, h, a.dc, 0, 0, gdi::SRCCOPY);
    DestroySurface(a.dc, a.bitmap, a.previousBitmap);
    DestroySurface(b.dc, b.bitmap, b.previousBitmap);
}

void clsBitmap::WinBlend(Long lngPic1hDc, Long lngPic2hDc, Integer intDestX, Integer intDestY, Integer intWidth,
                         Integer intHeight, Integer lngPic1X, Integer lngPic1Y, Integer lngPic2X, Integer lngPic2Y,
                         Single sngBlendAmount, Long enmMeasurement)
{
    if (intWidth < 0)
        intWidth = runtime::Narrow<Integer>(Add<Long>(rctSurface_.right, rctSurface_.left));
    if (intHeight < 0)
        intHeight = runtime::Narrow<Integer>(Add<Long>(rctSurface_.bottom, rctSurface_.top));
    if (enmMeasurement == Twips) {
        const Single horizontal = HorizontalTwipsPerPixel();
        const Single vertical = VerticalTwipsPerPixel();
        for (Integer* x : {&intDestX, &intWidth, &lngPic1X, &lngPic2X})
            *x = ToPixels(*x, horizontal);
        for (Integer* y : {&intDestY, &intHeight, &lngPic1Y, &lngPic2Y})
            *y = ToPixels(*y, vertical);
    }

    gdi::BLENDFUNCTION blend;
    blend.BlendOp = gdi::AC_SRC_OVER;
    blend.BlendFlags = 0;
    const Single alpha = sngBlendAmount * 255.0f;
    blend.SourceConstantAlpha = runtime::CByte(alpha);
    blend.AlphaFormat = 0;

    Surface blended = CreateClearedSurface(intWidth, intHeight, hSurfaceDc_, UseBackgroundColour);
    gdi::BitBlt(blended.dc, 0, 0, intWidth, intHeight, lngPic1hDc, lngPic1X, lngPic1Y, gdi::SRCCOPY);
    gdi::AlphaBlend(blended.dc, 0, 0, intWidth, intHeight, lngPic2hDc, lngPic2X, lngPic2Y, intWidth, intHeight,
                    blend);
    gdi::BitBlt(hSurfaceDc_, intDestX, intDestY, intWidth, intHeight, blended.dc, 0, 0, gdi::SRCCOPY);
    DestroySurface(blended.dc, blended.bitmap, blended.previousBitmap);
}

void clsBitmap::BFAlphaBlend(Long lngDesthDc, Long lngSrc1hDc, Long lngSrc2hDc, Integer intDestX, Integer intDestY,
                             Integer intWidth, Integer intHeight, Integer lngSrc1X, Integer lngSrc1Y,
                             Integer lngSrc2X, Integer lngSrc2Y, Single sngBlendAmount, Long lngMaskhDc,
                             Long intMeasurement)
{
    if (intMeasurement == Twips) {
        const Single horizontal = HorizontalTwipsPerPixel();
        const Single vertical = VerticalTwipsPerPixel();
        for (Integer* x : {&intDestX, &intWidth, &lngSrc1X, &lngSrc2X})
            *x = ToPixels(*x, horizontal);
        for (Integer* y : {&intDestY, &intHeight, &lngSrc1Y, &lngSrc2Y})
            *y = ToPixels(*y, vertical);
    }
    const Long w = intWidth;
    const Long h = intHeight;
    if (sngBlendAmount >= 1) {
        gdi::BitBlt(lngDesthDc, intDestX, intDestY, w, h, lngSrc2hDc, lngSrc2X, lngSrc2Y, gdi::SRCCOPY);
        return;
    }
    if (sngBlendAmount <= 0) {
        gdi::BitBlt(lngDesthDc, intDestX, intDestY, w, h, lngSrc1hDc, lngSrc1X, lngSrc1Y, gdi::SRCCOPY);
        return;
    }

    Surface blended = CreateClearedSurface(w, h, lngDesthDc, UseBackgroundColour);
    Single amount = sngBlendAmount;
    // Row by row: every pixel is independent and the result is written only to
    // the private scratch surface, so the order is free; rows keep the reads
    // within the cache.
    for (Long j = 0; j < h; ++j) {
        for (Long i = 0; i < w; ++i) {
            const Long first = gdi::GetPixel(lngSrc1hDc, Add<Long>(lngSrc1X, i), Add<Long>(lngSrc1Y, j));
            const Long second = gdi::GetPixel(lngSrc2hDc, Add<Long>(lngSrc2X, i), Add<Long>(lngSrc2Y, j));
            if (lngMaskhDc != 0) {
                const Channels mask = SplitColour(gdi::GetPixel(lngMaskhDc, i, j));
                const Single sum = mask.red + mask.green + mask.blue;
                amount = static_cast<Single>(IntDiv<Long>(CLng(sum), 765));
            }
            const Channels one = SplitColour(first);
            const Channels two = SplitColour(second);
            const Channels result{Blended(one.red, two.red, amount), Blended(one.green, two.green, amount),
                                  Blended(one.blue, two.blue, amount)};
            gdi::SetPixel(blended.dc, i, j, JoinChannels(result));
        }
    }
    gdi::BitBlt(lngDesthDc, intDestX, intDestY, w, h, blended.dc, 0, 0, gdi::SRCCOPY);
    DestroySurface(blended.dc, blended.bitmap, blended.previousBitmap);
}

} // namespace quendrel
