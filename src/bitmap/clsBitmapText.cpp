// Text: device fonts made from font objects, drawing into a rectangle, line
// heights and the point size that fits a text into a height or width.
#include <algorithm>
#include <string>

#include "bitmap/SelectedObject.h"
#include "bitmap/clsBitmap.h"
#include "platform/gdi/Gdi.h"
#include "platform/runtime/AnsiText.h"

namespace quendrel {

using runtime::Add;
using runtime::CInt;
using runtime::CLng;
using runtime::IntDiv;

namespace {

constexpr double kPointsPerInch = 72.0;
constexpr runtime::Byte kTrueByte = 255; // the low byte of True (-1)

uint32_t DrawTextFormat(clsBitmap::Long alignment)
{
    switch (alignment) {
    case clsBitmap::AlignLeft:
        return gdi::DT_VCENTER;
    case clsBitmap::AlignCentre:
        return gdi::DT_VCENTER | gdi::DT_CENTER;
    case clsBitmap::AlignRight:
        return gdi::DT_VCENTER | gdi::DT_RIGHT;
    default:
        return gdi::DT_LEFT | gdi::DT_TOP;
    }
}

// The face name as the record holds it: one code-page byte per character and
// a terminating 0, all within the record's 32 bytes.
void CopyFaceName(std::u16string_view name, char (&faceName)[gdi::LF_FACESIZE])
{
    if (name.size() >= gdi::LF_FACESIZE)
        throw runtime::SubscriptOutOfRangeError("Subscript out of range: the font name \"" + runtime::ToAnsi(name) +
                                                "\" is longer than 31 characters");
    std::size_t index = 0;
    for (char16_t unit : name)
        faceName[index++] = static_cast<char>(runtime::ToAnsiCode(unit));
    faceName[index] = '\0';
}

} // namespace

clsBitmap::SelectedFont clsBitmap::FontTohDc(const ole::StdFont& fntFormat, Long lngDc, Integer intAngle)
{
    const std::u16string& name = fntFormat.Name();
    const bool bold = fntFormat.Bold();
    const bool italic = fntFormat.Italic();
    const bool underline = fntFormat.Underline();
    const bool strikethrough = fntFormat.Strikethrough();
    const double size = fntFormat.Size();
    if (lngDc == 0)
        lngDc = hSurfaceDc_;

    gdi::LOGFONT font;
    const runtime::Byte wholePoints = runtime::CByte(size);
    const int pixelsPerInch = gdi::GetDeviceCaps(hSurfaceDc_, gdi::LOGPIXELSY);
    font.lfHeight = CLng(-(wholePoints * static_cast<double>(pixelsPerInch) / kPointsPerInch));
    font.lfWidth = 0;
    font.lfEscapement = runtime::Mod<Long>(intAngle, 360) * 10;
    font.lfOrientation = 0;
    font.lfWeight = bold ? gdi::FW_BOLD : gdi::FW_NORMAL;
    font.lfItalic = italic ? kTrueByte : 0;
    font.lfUnderline = underline ? kTrueByte : 0;
    font.lfStrikeOut = strikethrough ? kTrueByte : 0;
    font.lfCharSet = gdi::DEFAULT_CHARSET;
    font.lfOutPrecision = gdi::OUT_DEFAULT_PRECIS;
    font.lfClipPrecision = gdi::CLIP_DEFAULT_PRECIS;
    font.lfQuality = gdi::PROOF_QUALITY;
    font.lfPitchAndFamily = 0;
    CopyFaceName(name, font.lfFaceName);

    SelectedFont selected;
    selected.font = gdi::CreateFontIndirectA(&font);
    selected.previous = gdi::SelectObject(lngDc, selected.font);
    return selected;
}

void clsBitmap::DrawString(std::u16string_view strText, Integer intTop, Integer intLeft, Integer intHeight,
                           Integer intWidth, const ole::StdFont& fntFormat, Long lngColour, Long enmAlignment,
                           Integer intAngle, Long udtMeasurement)
{
    gdi::RECT area{intLeft, intTop, Add<Integer>(intLeft, intWidth), Add<Integer>(intTop, intHeight)};
    if (udtMeasurement == Twips)
        RectToPixels(area);
    const std::string narrowText = runtime::ToAnsi(strText);
    const SelectedFont font = FontTohDc(fntFormat, hSurfaceDc_, intAngle);
    bitmap_detail::SelectedObject selection(hSurfaceDc_, font.font, font.previous);

    gdi::SetBkMode(hSurfaceDc_, gdi::TRANSPARENT);
    gdi::SetTextColor(hSurfaceDc_, lngColour);
    gdi::DrawTextA(hSurfaceDc_, narrowText.data(), static_cast<int>(narrowText.size()), &area,
                   DrawTextFormat(enmAlignment));
    selection.Release();
}

clsBitmap::Integer clsBitmap::GetTextHeight(const ole::StdFont& fntFormat)
{
    Surface scratch = CreateSurface(gdi::RECT{0, 0, 1, 1}, 0, UseBackgroundColour);
    const SelectedFont font = FontTohDc(fntFormat, scratch.dc, 0);
    bitmap_detail::SelectedObject selection(scratch.dc, font.font, font.previous);
    gdi::TEXTMETRIC metrics;
    gdi::GetTextMetricsA(scratch.dc, &metrics);
    const Integer height = runtime::Narrow<Integer>(metrics.tmHeight);
    selection.Release();
    return height;
}

clsBitmap::Integer clsBitmap::GetFontPointSize(ole::StdFont* fntDetails, std::u16string_view strText,
                                                Integer intHeight, Integer intWidth, Long enmMeasurement)
{
    if (fntDetails == nullptr)
        return 0;
    if (enmMeasurement == Twips) {
        intHeight = IntDiv<Integer>(intHeight, CLng(VerticalTwipsPerPixel()));
        intWidth = IntDiv<Integer>(intWidth, CLng(HorizontalTwipsPerPixel()));
    }
    if (intHeight < 1 && intWidth < 1)
        return CInt(fntDetails->Size());
    if (strText.empty())
        strText = u"W";

    gdi::SIZE extent;
    {
        Surface scratch = CreateSurface(gdi::RECT{0, 0, 1, 1}, 0, UseBackgroundColour);
        fntDetails->Size(8);
        const SelectedFont font = FontTohDc(*fntDetails, scratch.dc, 0);
        bitmap_detail::SelectedObject selection(scratch.dc, font.font, font.previous);
        const std::string narrowText = runtime::ToAnsi(strText);
        gdi::GetTextExtentPoint32A(scratch.dc, narrowText.data(), static_cast<int>(narrowText.size()), &extent);
    }

    const double measuredSize = fntDetails->Size();
    Integer byHeight = 0;
    Integer byWidth = 0;
    const double heightPerPoint = extent.cy / measuredSize;
    const double widthPerPoint = extent.cx / measuredSize;
    if (intHeight > 0 && heightPerPoint != 0)
        byHeight = CInt(intHeight / heightPerPoint);
    if (intWidth > 0 && widthPerPoint != 0)
        byWidth = CInt(intWidth / widthPerPoint);
    if (intHeight > 0 && intWidth > 0)
        return std::min(byHeight, byWidth);
    return std::max(byHeight, byWidth);
}

} // namespace quendrel
