// The surface handed out as a picture or icon object, and sized from one.
// A picture gets a copy of the surface's bitmap: the surface keeps its own,
// so it goes on drawing and is released safely however many pictures are
// made of it.
#include "bitmap/clsBitmap.h"

#include <vector>

#include "platform/gdi/Gdi.h"

namespace quendrel {

using runtime::Narrow;

namespace {

// A copy of the whole bitmap selected into lngDc, in its format.
gdi::HBITMAP CopyOfSelectedBitmap(clsBitmap::Long lngDc, clsBitmap::Long lngBitmap)
{
    gdi::BITMAP record;
    if (gdi::GetObjectA(lngBitmap, sizeof record, &record) == 0)
        return 0;
    const gdi::HBITMAP copy = gdi::CreateCompatibleBitmap(lngDc, record.bmWidth, record.bmHeight);
    const gdi::HDC copyDc = gdi::CreateCompatibleDC(lngDc);
    const gdi::HGDIOBJ previous = gdi::SelectObject(copyDc, copy);
    gdi::BitBlt(copyDc, 0, 0, record.bmWidth, record.bmHeight, lngDc, 0, 0, gdi::SRCCOPY);
    gdi::SelectObject(copyDc, previous);
    gdi::DeleteDC(copyDc);
    return copy;
}

// An opaque icon of a bitmap: the mask is black throughout.
gdi::HICON IconOfBitmap(gdi::HBITMAP bitmap)
{
    gdi::BITMAP record;
    if (gdi::GetObjectA(bitmap, sizeof record, &record) == 0)
        return 0;
    const std::vector<uint8_t> black(static_cast<size_t>((record.bmWidth + 15) / 16 * 2) * record.bmHeight, 0);
    const gdi::HBITMAP mask = gdi::CreateBitmap(record.bmWidth, record.bmHeight, 1, 1, black.data());
    const gdi::ICONINFO info{true, 0, 0, mask, bitmap};
    const gdi::HICON icon = gdi::CreateIconIndirect(&info);
    gdi::DeleteObject(mask);
    return icon;
}

} // namespace

clsBitmap::Long clsBitmap::CopyOfSurfaceBitmap() const
{
    return CopyOfSelectedBitmap(hSurfaceDc_, hSurfaceBitmap_);
}

ole::PictureRef clsBitmap::HandleToPicture(Long lngHandle, Long lngPalette, int16_t intType)
{
    const ole::PICTDESC description{sizeof(ole::PICTDESC), static_cast<uint32_t>(intType), lngHandle, lngPalette};
    return ole::OleCreatePictureIndirect(&description, true);
}

ole::PictureRef clsBitmap::SurfaceToPicture(Long lngDc, Long lngBitmap, Long, int16_t intType)
{
    const bool paletteDevice = (gdi::GetDeviceCaps(lngDc, gdi::RASTERCAPS) & gdi::RC_PALETTE) != 0
        && gdi::GetDeviceCaps(lngDc, gdi::SIZEPALETTE) == 256;
    gdi::HPALETTE palette = 0;
    if (paletteDevice) {
        std::vector<uint8_t> record(sizeof(gdi::LOGPALETTE) + 255 * sizeof(gdi::PALETTEENTRY));
        auto* logPalette = reinterpret_cast<gdi::LOGPALETTE*>(record.data());
        logPalette->palVersion = 0x300;
        logPalette->palNumEntries = 256;
        gdi::GetSystemPaletteEntries(lngDc, 0, 256, logPalette->palPalEntry);
        palette = gdi::CreatePalette(logPalette);
        const gdi::HPALETTE kept = gdi::SelectPalette(lngDc, palette, false);
        gdi::RealizePalette(lngDc);
        gdi::SelectPalette(lngDc, kept, false);
    }
    gdi::HANDLE handle = CopyOfSelectedBitmap(lngDc, lngBitmap);
    if (handle != 0 && intType == ole::PICTYPE_ICON) {
        const gdi::HBITMAP copy = handle;
        handle = IconOfBitmap(copy);
        gdi::DeleteObject(copy);
    }
    ole::PictureRef picture = HandleToPicture(handle, palette, intType);
    if (!picture) { // nobody took them over
        intType == ole::PICTYPE_ICON ? gdi::DestroyIcon(handle) : gdi::DeleteObject(handle);
        gdi::DeleteObject(palette);
    }
    return picture;
}

ole::PictureRef clsBitmap::Picture()
{
    if (hSurfaceDc_ == 0)
        return nullptr;
    return SurfaceToPicture(hSurfaceDc_, hSurfaceBitmap_, hOldBitmap_, ole::PICTYPE_BITMAP);
}

void clsBitmap::Picture(const ole::PictureRef& picPicture)
{
    if (picPicture)
        PictureTohDc(picPicture);
}

ole::PictureRef clsBitmap::Icon()
{
    if (hSurfaceDc_ == 0)
        return nullptr;
    return SurfaceToPicture(hSurfaceDc_, hSurfaceBitmap_, hOldBitmap_, ole::PICTYPE_ICON);
}

void clsBitmap::PictureTohDc(const ole::PictureRef& picPicture)
{
    if (!picPicture)
        return;
    const gdi::HDC screen = gdi::GetDC(0);
    const int perInchX = gdi::GetDeviceCaps(screen, gdi::LOGPIXELSX);
    const int perInchY = gdi::GetDeviceCaps(screen, gdi::LOGPIXELSY);
    gdi::ReleaseDC(0, screen);
    const Integer w = Narrow<Integer>(ole::HimetricToPixels(picPicture->Width(), perInchX));
    const Integer h = Narrow<Integer>(ole::HimetricToPixels(picPicture->Height(), perInchY));
    SetBitmap(h, w, ButtonFaceColour, 0);
    gdi::SelectPalette(hSurfaceDc_, picPicture->hPal(), false);
    gdi::RealizePalette(hSurfaceDc_);
    // The picture's image, at its own size from the top-left corner.
    if (picPicture->Type() == ole::PICTYPE_ICON) {
        gdi::DrawIcon(hSurfaceDc_, 0, 0, picPicture->Handle());
        return;
    }
    const gdi::HDC pictureDc = gdi::CreateCompatibleDC(hSurfaceDc_);
    const gdi::HGDIOBJ previous = gdi::SelectObject(pictureDc, picPicture->Handle());
    if (previous != 0) {
        gdi::BitBlt(hSurfaceDc_, 0, 0, w, h, pictureDc, 0, 0, gdi::SRCCOPY);
        gdi::SelectObject(pictureDc, previous);
    }
    gdi::DeleteDC(pictureDc);
}

} // namespace quendrel
