// The surface itself: creation and release, sizing, clearing, copying out,
// the stretch mode, system colours and the simple properties.
#include "bitmap/clsBitmap.h"

#include <utility>

#include "bitmap/SelectedObject.h"
#include "platform/gdi/Gdi.h"

namespace quendrel {

using runtime::Add;
using runtime::CLng;
using runtime::Narrow;
using runtime::Subtract;

namespace {

constexpr double kTwipsPerInch = 1440.0;

runtime::Single ScreenTwipsPerPixel(int logPixelsIndex)
{
    const gdi::HDC screen = gdi::GetDC(0);
    const int pixelsPerInch = gdi::GetDeviceCaps(screen, logPixelsIndex);
    gdi::ReleaseDC(0, screen);
    return runtime::CSng(runtime::Divide(kTwipsPerInch, pixelsPerInch));
}

} // namespace

// ---- Surface handles ---------------------------------------------------------

clsBitmap::Surface::~Surface()
{
    DestroySurface(dc, bitmap, previousBitmap);
}

clsBitmap::Surface::Surface(Surface&& other) noexcept
    : dc(std::exchange(other.dc, 0)), bitmap(std::exchange(other.bitmap, 0)),
      previousBitmap(std::exchange(other.previousBitmap, 0))
{
}

void clsBitmap::DestroySurface(Long& lngDc, Long& lngBitmap, Long& lngOldBitmap)
{
    if (lngDc == 0)
        return;
    gdi::SelectObject(lngDc, lngOldBitmap);
    gdi::DeleteObject(lngBitmap);
    gdi::DeleteDC(lngDc);
    lngDc = 0;
    lngBitmap = 0;
    lngOldBitmap = 0;
}

clsBitmap::Surface clsBitmap::CreateSurface(gdi::RECT rctArea, Long lngCompatibleWith, Long lngColour)
{
    const Long width = Subtract<Long>(rctArea.right, rctArea.left);
    const Long height = Subtract<Long>(rctArea.bottom, rctArea.top);
    Surface surface;
    if (lngCompatibleWith != 0) {
        surface.dc = gdi::CreateCompatibleDC(lngCompatibleWith);
        surface.bitmap = gdi::CreateCompatibleBitmap(lngCompatibleWith, width, height);
    } else {
        const gdi::HDC screen = gdi::GetDC(0);
        surface.dc = gdi::CreateCompatibleDC(screen);
        surface.bitmap = gdi::CreateCompatibleBitmap(screen, width, height);
        gdi::ReleaseDC(0, screen);
    }
    surface.previousBitmap = gdi::SelectObject(surface.dc, surface.bitmap);

    if (lngColour == UseBackgroundColour)
        lngColour = lngBackgroundColour_;
    gdi::SetBkMode(surface.dc, gdi::OPAQUE);
    gdi::SetBkColor(surface.dc, lngColour);
    // Covers the object's own Width x Height, which for the object's surface
    // is the whole bitmap.
    DrawRect(lngColour, 0, 0, -1, -1, Pixels, 0, 8, surface.dc);
    gdi::MoveToEx(surface.dc, 0, 0, nullptr);
    gdi::SetBrushOrgEx(surface.dc, 0, 0, nullptr);
    return surface;
}

clsBitmap::Surface clsBitmap::CreateClearedSurface(Long lngWidth, Long lngHeight, Long lngCompatibleWith,
                                                   Long lngColour)
{
    Surface surface = CreateSurface(gdi::RECT{0, 0, lngWidth, lngHeight}, lngCompatibleWith, lngColour);
    if (lngWidth > Width() || lngHeight > Height()) {
        const Long colour = lngColour == UseBackgroundColour ? lngBackgroundColour_ : lngColour;
        gdi::LOGBRUSH brush{gdi::BS_SOLID, colour, 0};
        bitmap_detail::SelectedObject selected(surface.dc, gdi::CreateBrushIndirect(&brush));
        gdi::PatBlt(surface.dc, 0, 0, lngWidth, lngHeight, gdi::PATCOPY);
    }
    return surface;
}

void clsBitmap::RectToPixels(gdi::RECT& rctArea)
{
    const double horizontal = HorizontalTwipsPerPixel();
    const double vertical = VerticalTwipsPerPixel();
    rctArea.left = CLng(rctArea.left / horizontal);
    rctArea.right = CLng(rctArea.right / horizontal);
    rctArea.top = CLng(rctArea.top / vertical);
    rctArea.bottom = CLng(rctArea.bottom / vertical);
}

clsBitmap::Single clsBitmap::HorizontalTwipsPerPixel()
{
    return ScreenTwipsPerPixel(gdi::LOGPIXELSX);
}

clsBitmap::Single clsBitmap::VerticalTwipsPerPixel()
{
    return ScreenTwipsPerPixel(gdi::LOGPIXELSY);
}

// ---- Life of the object --------------------------------------------------------

clsBitmap::clsBitmap()
{
    SetBitmap(0, 0, ButtonFaceColour, 0);
    SetStretchMode(gdi::COLORONCOLOR);
}

clsBitmap::~clsBitmap()
{
    ReleaseSurface();
}

clsBitmap::clsBitmap(clsBitmap&& other) noexcept
    : hSurfaceDc_(std::exchange(other.hSurfaceDc_, 0)), hSurfaceBitmap_(std::exchange(other.hSurfaceBitmap_, 0)),
      hOldBitmap_(std::exchange(other.hOldBitmap_, 0)), rctSurface_(std::exchange(other.rctSurface_, {})),
      lngBackgroundColour_(other.lngBackgroundColour_), lngCompatibleDc_(other.lngCompatibleDc_)
{
}

clsBitmap& clsBitmap::operator=(clsBitmap&& other) noexcept
{
    if (this != &other) {
        ReleaseSurface();
        hSurfaceDc_ = std::exchange(other.hSurfaceDc_, 0);
        hSurfaceBitmap_ = std::exchange(other.hSurfaceBitmap_, 0);
        hOldBitmap_ = std::exchange(other.hOldBitmap_, 0);
        rctSurface_ = std::exchange(other.rctSurface_, {});
        lngBackgroundColour_ = other.lngBackgroundColour_;
        lngCompatibleDc_ = other.lngCompatibleDc_;
    }
    return *this;
}

void clsBitmap::ReleaseSurface()
{
    DestroySurface(hSurfaceDc_, hSurfaceBitmap_, hOldBitmap_);
}

// ---- Surface operations ----------------------------------------------------------

void clsBitmap::DrawRect(Long lngColour, Integer intTop, Integer intLeft, Integer intHeight, Integer intWidth,
                         Long udtMeasurement, Long lngStyle, Long lngPattern, Long lnghDC)
{
    const Long dc = lnghDC != 0 ? lnghDC : hSurfaceDc_;
    if (intHeight < 0)
        intHeight = Height();
    if (intWidth < 0)
        intWidth = Width();
    gdi::RECT area{intLeft, intTop, Add<Integer>(intLeft, intWidth), Add<Integer>(intTop, intHeight)};
    if (udtMeasurement == Twips)
        RectToPixels(area);
    if (lngColour == UseBackgroundColour)
        lngColour = lngBackgroundColour_;

    gdi::LOGBRUSH brush{static_cast<uint32_t>(lngStyle), lngColour, lngPattern};
    bitmap_detail::SelectedObject selected(dc, gdi::CreateBrushIndirect(&brush));
    gdi::PatBlt(dc, area.left, area.top, Subtract<Long>(area.right, area.left),
                Subtract<Long>(area.bottom, area.top), gdi::PATCOPY);
    selected.Release();
}

void clsBitmap::SetBitmap(Integer intHeight, Integer intWidth, Long lngColour, Long lngCompatableWithhDc)
{
    lngBackgroundColour_ = GetSystemColour(lngColour);
    ReleaseSurface();
    rctSurface_.right = intWidth;
    rctSurface_.bottom = intHeight;
    Surface surface = CreateSurface(rctSurface_, lngCompatableWithhDc, UseBackgroundColour);
    hSurfaceDc_ = std::exchange(surface.dc, 0);
    hSurfaceBitmap_ = std::exchange(surface.bitmap, 0);
    hOldBitmap_ = std::exchange(surface.previousBitmap, 0);
    lngCompatibleDc_ = lngCompatableWithhDc;
}

void clsBitmap::Paint(Long lngDestDc, Integer intDestX, Integer intDestY, Integer intHeight, Integer intWidth,
                      Integer intSourceX, Integer intSourceY, Long lngPaintMode)
{
    if (intHeight < 0)
        intHeight = Narrow<Integer>(rctSurface_.bottom);
    if (intWidth < 0)
        intWidth = Narrow<Integer>(rctSurface_.right);
    gdi::BitBlt(lngDestDc, intDestX, intDestY, intWidth, intHeight, hSurfaceDc_, intSourceX, intSourceY,
                static_cast<uint32_t>(lngPaintMode));
}

void clsBitmap::Cls()
{
    DrawRect(UseBackgroundColour, 0, 0, -1, -1, Pixels, 0, 8, 0);
}

void clsBitmap::SetStretchMode(Long lngMode)
{
    if (hSurfaceDc_ == 0)
        return;
    gdi::POINT origin;
    if (!gdi::GetBrushOrgEx(hSurfaceDc_, &origin))
        return;
    if (gdi::GetStretchBltMode(hSurfaceDc_) != gdi::HALFTONE)
        gdi::SetStretchBltMode(hSurfaceDc_, Narrow<Integer>(lngMode));
    AdjustColour();
    gdi::SetBrushOrgEx(hSurfaceDc_, Narrow<Integer>(origin.x), Narrow<Integer>(origin.y), nullptr);
}

clsBitmap::Long clsBitmap::GetSystemColour(Long lngIndex)
{
    if (lngIndex < 0)
        return gdi::GetSysColor(lngIndex & 0x7FFFFFFF);
    return lngIndex;
}

// ---- Properties --------------------------------------------------------------------

void clsBitmap::BackgroundColour(Long lngNew)
{
    lngBackgroundColour_ = GetSystemColour(lngNew);
}

clsBitmap::Integer clsBitmap::Width() const
{
    return Subtract<Integer>(rctSurface_.right, rctSurface_.left);
}

clsBitmap::Integer clsBitmap::Height() const
{
    return Subtract<Integer>(rctSurface_.bottom, rctSurface_.top);
}

clsBitmap::Integer clsBitmap::Left() const
{
    return Narrow<Integer>(rctSurface_.left);
}

void clsBitmap::Left(Integer intLeft)
{
    rctSurface_.right = Subtract<Long>(Add<Long>(rctSurface_.right, rctSurface_.left), intLeft);
    rctSurface_.left = intLeft;
}

clsBitmap::Integer clsBitmap::Top() const
{
    return Narrow<Integer>(rctSurface_.top);
}

void clsBitmap::Top(Integer intTop)
{
    rctSurface_.bottom = Subtract<Long>(Add<Long>(rctSurface_.bottom, rctSurface_.top), intTop);
    rctSurface_.top = intTop;
}

} // namespace quendrel
