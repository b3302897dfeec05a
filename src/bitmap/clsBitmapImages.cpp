// Images between the surface and the world outside it: bitmap files, the
// screen and the desktop's background.
#include "bitmap/clsBitmap.h"

#include <QFile>
#include <QString>

#include <utility>

#include "platform/gdi/Gdi.h"
#include "platform/runtime/AnsiText.h"

namespace quendrel {

using runtime::CInt;
using runtime::CLng;
using runtime::Narrow;

namespace {

char16_t Lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EndsWithIgnoringCase(std::u16string_view text, std::u16string_view ending)
{
    if (text.size() < ending.size())
        return false;
    const std::u16string_view tail = text.substr(text.size() - ending.size());
    for (size_t i = 0; i < ending.size(); ++i)
        if (Lower(tail[i]) != Lower(ending[i]))
            return false;
    return true;
}

} // namespace

void clsBitmap::LoadBitmap(std::u16string_view strFileName, Long enmImageType, Long enmMeasurement)
{
    if (EndsWithIgnoringCase(strFileName, u"bmp"))
        enmImageType = ImageBitmap;
    else if (EndsWithIgnoringCase(strFileName, u"ico"))
        enmImageType = ImageIcon;
    else if (EndsWithIgnoringCase(strFileName, u"cur"))
        enmImageType = ImageCursor;
    const std::string name = runtime::ToAnsi(strFileName);
    gdi::HANDLE image = gdi::LoadImageA(0, name.c_str(), static_cast<uint32_t>(enmImageType), 0, 0,
                                        gdi::LR_LOADFROMFILE);
    if (image == 0)
        return;

    gdi::RECT area{0, 0, 600, 480};
    gdi::ICONINFO icon;
    if (gdi::GetIconInfo(image, &icon)) {
        // An icon or cursor cannot be selected: it is drawn over the
        // background colour on a bitmap of its size, which the surface takes.
        gdi::BITMAP record;
        gdi::GetObjectA(icon.hbmColor, sizeof record, &record);
        gdi::DeleteObject(icon.hbmColor);
        gdi::DeleteObject(icon.hbmMask);
        Surface drawn = CreateClearedSurface(record.bmWidth, record.bmHeight, 0, UseBackgroundColour);
        gdi::DrawIcon(drawn.dc, 0, 0, image);
        gdi::DestroyIcon(image);
        gdi::SelectObject(drawn.dc, drawn.previousBitmap);
        image = std::exchange(drawn.bitmap, 0);
    }
    const gdi::HDC dc = gdi::CreateCompatibleDC(hSurfaceDc_);
    const gdi::HGDIOBJ kept = gdi::SelectObject(dc, image);
    gdi::BITMAP record;
    if (gdi::GetObjectA(image, sizeof record, &record) != 0)
        area = gdi::RECT{0, 0, record.bmWidth, record.bmHeight};
    ReleaseSurface();
    hSurfaceDc_ = dc;
    hSurfaceBitmap_ = image;
    hOldBitmap_ = kept;
    if (enmMeasurement == Twips) {
        const double horizontal = HorizontalTwipsPerPixel();
        const double vertical = VerticalTwipsPerPixel();
        area = gdi::RECT{CLng(area.left * horizontal), CLng(area.top * vertical), CLng(area.right * horizontal),
                         CLng(area.bottom * vertical)};
    }
    rctSurface_ = area;
}

void clsBitmap::Save(std::u16string_view strFileName, Long)
{
    if (hSurfaceDc_ == 0)
        return;
    std::u16string name(strFileName);
    if (!EndsWithIgnoringCase(name, u".bmp"))
        name += u".bmp";
    const ole::PictureRef picture = SurfaceToPicture(hSurfaceDc_, hSurfaceBitmap_, hOldBitmap_, ole::PICTYPE_BITMAP);
    if (picture)
        picture->SaveAsFile(QFile::encodeName(QString::fromStdU16String(name)).toStdString());
}

std::u16string clsBitmap::SupportedFormats()
{
    return u"*.bmp";
}

void clsBitmap::CaptureBlock(Integer& intScreenX, Integer& intScreenY, Integer& intDestWidth, Integer& intDestHeight,
                             Integer& intDestX, Integer& intDestY, Long udtMeasurement) const
{
    if (intDestWidth < 0)
        intDestWidth = Width();
    if (intDestHeight < 0)
        intDestHeight = Height();
    if (udtMeasurement == Twips) {
        const float horizontal = HorizontalTwipsPerPixel();
        const float vertical = VerticalTwipsPerPixel();
        intDestX = CInt(static_cast<float>(intDestX) / horizontal);
        intDestWidth = CInt(static_cast<float>(intDestWidth) / horizontal);
        intScreenX = CInt(static_cast<float>(intScreenX) / horizontal);
        intDestY = CInt(static_cast<float>(intDestY) / vertical);
        intDestHeight = CInt(static_cast<float>(intDestHeight) / vertical);
        intScreenY = CInt(static_cast<float>(intScreenY) / vertical);
    }
}

void clsBitmap::GetScreenShot(Integer intScreenX, Integer intScreenY, Integer intDestWidth, Integer intDestHeight,
                              Integer intDestX, Integer intDestY, Long udtMeasurement)
{
    CaptureBlock(intScreenX, intScreenY, intDestWidth, intDestHeight, intDestX, intDestY, udtMeasurement);
    const gdi::HDC screen = gdi::GetDC(0);
    gdi::BitBlt(hSurfaceDc_, intDestX, intDestY, intDestWidth, intDestHeight, screen, intScreenX, intScreenY,
                gdi::SRCCOPY);
    gdi::ReleaseDC(0, screen);
}

gdi::RECT clsBitmap::GetWorkArea()
{
    gdi::RECT area{};
    if (!gdi::SystemParametersInfoA(gdi::SPI_GETWORKAREA, 0, &area, 0))
        area = gdi::RECT{};
    return area;
}

void clsBitmap::GetWallpaper(Integer intScreenX, Integer intScreenY, Integer intDestWidth, Integer intDestHeight,
                             Integer intDestX, Integer intDestY, Long udtMeasurement)
{
    CaptureBlock(intScreenX, intScreenY, intDestWidth, intDestHeight, intDestX, intDestY, udtMeasurement);
    Surface desktop = CreateSurface(GetWorkArea(), lngCompatibleDc_, UseBackgroundColour);
    gdi::PaintDesktop(desktop.dc);
    gdi::BitBlt(hSurfaceDc_, intDestX, intDestY, intDestWidth, intDestHeight, desktop.dc, intScreenX, intScreenY,
                gdi::SRCCOPY);
}

} // namespace quendrel
