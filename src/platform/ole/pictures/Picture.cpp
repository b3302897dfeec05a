#include "platform/ole/pictures/Picture.h"

#include <QImage>

#include <cmath>
#include <string_view>
#include <vector>

#include "fs/FileOperations.h"
#include "platform/gdi/BitmapFiles.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/QtBridge.h"
#include "errors/Errors.h"

namespace quendrel::ole {

namespace {

constexpr int kHimetricPerInch = 2540;

int ScreenPixelsPerInch(int index)
{
    const gdi::HDC screen = gdi::GetDC(0);
    const int perInch = gdi::GetDeviceCaps(screen, index);
    gdi::ReleaseDC(0, screen);
    return perInch > 0 ? perInch : 96;
}

// The picture's size in pixels: a bitmap's record, or an icon's bitmaps.
bool SizeInPixels(int16_t type, int32_t handle, int& width, int& height)
{
    if (type == PICTYPE_BITMAP) {
        gdi::BITMAP record;
        if (gdi::GetObjectType(handle) != gdi::OBJ_BITMAP || gdi::GetObjectA(handle, sizeof record, &record) == 0)
            return false;
        width = record.bmWidth;
        height = record.bmHeight;
        return true;
    }
    gdi::ICONINFO info;
    if (!gdi::GetIconInfo(handle, &info))
        return false;
    gdi::BITMAP record;
    const bool known = gdi::GetObjectA(info.hbmColor, sizeof record, &record) != 0;
    gdi::DeleteObject(info.hbmColor);
    gdi::DeleteObject(info.hbmMask);
    width = record.bmWidth;
    height = record.bmHeight;
    return known;
}

} // namespace

int32_t PixelsToHimetric(int32_t pixels, int pixelsPerInch)
{
    return static_cast<int32_t>(std::llround(static_cast<double>(pixels) * kHimetricPerInch / pixelsPerInch));
}

int64_t HimetricToPixels(int64_t himetric, int pixelsPerInch)
{
    return std::llround(static_cast<double>(himetric) * pixelsPerInch / kHimetricPerInch);
}

Picture::Picture(int16_t type, int32_t handle, int32_t palette, bool owns)
    : type_(type), handle_(handle), palette_(palette), owns_(owns)
{
    int width = 0, height = 0;
    if (SizeInPixels(type, handle, width, height)) {
        width_ = PixelsToHimetric(width, ScreenPixelsPerInch(gdi::LOGPIXELSX));
        height_ = PixelsToHimetric(height, ScreenPixelsPerInch(gdi::LOGPIXELSY));
    }
}

Picture::~Picture()
{
    if (!owns_)
        return;
    if (type_ == PICTYPE_ICON)
        gdi::DestroyIcon(handle_);
    else
        gdi::DeleteObject(handle_);
    if (palette_ != 0)
        gdi::DeleteObject(palette_);
}

void Picture::SaveAsFile(const std::string& path) const
{
    const QImage pixels = type_ == PICTYPE_BITMAP ? gdi::BitmapImage(handle_) : QImage();
    if (pixels.isNull())
        throw PlatformError("The picture cannot be saved to \"" + path + "\": it holds no bitmap.");
    const std::vector<uint8_t> bytes
        = gdi::WriteBitmapFile(reinterpret_cast<const uint32_t*>(pixels.constBits()), pixels.width(),
                               pixels.height(), static_cast<size_t>(pixels.bytesPerLine() / 4));
    // A new file, or the old one replaced whole: a failed save leaves the
    // name as it was. A link there keeps pointing at the saved picture.
    try {
        fs::WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true,
                           fs::AtLink::ReplaceTarget);
    } catch (const fs::FileError& error) {
        throw PlatformError("The picture cannot be saved to \"" + path + "\": " + error.Reason() + ".");
    }
}

PictureRef OleCreatePictureIndirect(const PICTDESC* description, bool ownsHandle)
{
    if (!description || description->cbSizeofstruct != sizeof(PICTDESC))
        return nullptr;
    const auto type = static_cast<int16_t>(description->picType);
    if (type == PICTYPE_BITMAP) {
        if (gdi::GetObjectType(description->handle) != gdi::OBJ_BITMAP)
            return nullptr;
    } else if (type == PICTYPE_ICON) {
        gdi::ICONINFO info;
        if (!gdi::GetIconInfo(description->handle, &info))
            return nullptr;
        gdi::DeleteObject(info.hbmColor);
        gdi::DeleteObject(info.hbmMask);
    } else {
        return nullptr;
    }
    return std::make_shared<Picture>(type, description->handle, description->hpal, ownsHandle);
}

} // namespace quendrel::ole
