// Resizing a surface while keeping its picture, and copying into it from
// other device contexts.
#include "bitmap/clsBitmap.h"

#include <utility>

#include "platform/gdi/Gdi.h"

namespace quendrel {

using runtime::Add;
using runtime::Narrow;
using runtime::Subtract;

void clsBitmap::ReSize(Integer intWidth, Integer intHeight, bool blnStretch)
{
    const Integer w = intWidth < 0 ? Width() : intWidth;
    const Integer h = intHeight < 0 ? Height() : intHeight;
    Surface resized = CreateSurface(gdi::RECT{0, 0, w, h}, 0, UseBackgroundColour);
    if (blnStretch)
        gdi::StretchBlt(resized.dc, 0, 0, w, h, hSurfaceDc_, rctSurface_.left, rctSurface_.top,
                        Subtract<Long>(rctSurface_.right, rctSurface_.left),
                        Subtract<Long>(rctSurface_.bottom, rctSurface_.top), gdi::SRCCOPY);
    else
        gdi::BitBlt(resized.dc, 0, 0, w, h, hSurfaceDc_, rctSurface_.left, rctSurface_.top, gdi::SRCCOPY);
    const gdi::RECT area{rctSurface_.left, rctSurface_.top, Add<Long>(rctSurface_.left, w),
                         Add<Long>(rctSurface_.top, h)};
    ReleaseSurface();
    hSurfaceDc_ = std::exchange(resized.dc, 0);
    hSurfaceBitmap_ = std::exchange(resized.bitmap, 0);
    hOldBitmap_ = std::exchange(resized.previousBitmap, 0);
    rctSurface_ = area;
}

void clsBitmap::Width(Integer intWidth)
{
    ReSize(intWidth, -1, false);
}

void clsBitmap::Height(Integer intHeight)
{
    ReSize(-1, intHeight, false);
}

void clsBitmap::SizeToBitmap(Long hBitmap, bool blnStretch)
{
    gdi::BITMAP record;
    if (gdi::GetObjectA(hBitmap, sizeof record, &record) != 0
        && gdi::GetObjectType(hBitmap) == gdi::OBJ_BITMAP)
        ReSize(Narrow<Integer>(record.bmWidth), Narrow<Integer>(record.bmHeight), blnStretch);
}

void clsBitmap::PaintFrom(Long lngSourceDC, Integer intSrcWidth, Integer intSrcHeight, Integer intSrcLeft,
                          Integer intSrcTop, Integer intDestLeft, Integer intDestTop, Integer intDestWidth,
                          Integer intDestHeight, Long enmPaintMode)
{
    if (lngSourceDC == 0 || intSrcWidth == 0 || intSrcHeight == 0 || intDestWidth == 0 || intDestHeight == 0)
        return;
    if (intDestWidth < 0 || intDestHeight < 0) {
        intDestWidth = Width();
        intDestHeight = Height();
    }
    if (intSrcWidth < 0 || intSrcHeight < 0) {
        intSrcWidth = Width();
        intSrcHeight = Height();
    }
    const auto rop = static_cast<uint32_t>(enmPaintMode);
    if (intSrcWidth == intDestWidth && intSrcHeight == intDestHeight)
        gdi::BitBlt(hSurfaceDc_, intDestLeft, intDestTop, intSrcWidth, intSrcHeight, lngSourceDC, intSrcLeft,
                    intSrcTop, rop);
    else
        gdi::StretchBlt(hSurfaceDc_, intDestLeft, intDestTop, intDestWidth, intDestHeight, lngSourceDC, intSrcLeft,
                        intSrcTop, intSrcWidth, intSrcHeight, rop);
}

} // namespace quendrel
