// Shapes drawn with the platform's pens and brushes, the class's own ellipse
// geometry, inversion, and the slope and direction of a line.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bitmap/SelectedObject.h"
#include "bitmap/clsBitmap.h"
#include "platform/gdi/Gdi.h"

namespace quendrel {

using runtime::Add;
using runtime::CInt;
using runtime::CLng;
using runtime::IntDiv;
using runtime::Mod;
using runtime::Subtract;
using bitmap_detail::SelectedObject;

namespace {

// The class's value of pi, a single-precision number (0x40490FDB).
constexpr runtime::Single kPi = 3.1415927f;
// The same number as GetAngle writes it, in double precision.
constexpr double kPiAsWritten = 3.1415927;

runtime::Single Radians(runtime::Single degrees)
{
    return degrees * kPi / 180.0f;
}

gdi::HPEN MakePen(uint32_t style, clsBitmap::Long width, clsBitmap::Long colour)
{
    gdi::LOGPEN pen;
    pen.lopnStyle = style;
    pen.lopnWidth = gdi::POINT{width, 0};
    pen.lopnColor = colour;
    return gdi::CreatePenIndirect(&pen);
}

gdi::HBRUSH MakeBrush(clsBitmap::Long style, clsBitmap::Long colour, clsBitmap::Long hatch)
{
    gdi::LOGBRUSH brush{static_cast<uint32_t>(style), colour, hatch};
    return gdi::CreateBrushIndirect(&brush);
}

// Twips to pixels in single precision, rounded to an Integer.
clsBitmap::Integer SingleToPixels(runtime::Single twips, runtime::Single twipsPerPixel)
{
    return CInt(twips / twipsPerPixel);
}

} // namespace

void clsBitmap::DrawRoundRect(Long lngColour, Integer intLeft, Integer intTop, Integer intRight, Integer intBottom,
                              Integer intEdgeRadius, Long udtMeasurement, Long lngStyle, Long lngPattern,
                              Long lnghDC)
{
    const Long target = lnghDC != 0 ? lnghDC : hSurfaceDc_;
    if (udtMeasurement == Twips) {
        const Single horizontal = HorizontalTwipsPerPixel();
        const Single vertical = VerticalTwipsPerPixel();
        intLeft = SingleToPixels(intLeft, horizontal);
        intRight = SingleToPixels(intRight, horizontal);
        intEdgeRadius = SingleToPixels(intEdgeRadius, horizontal);
        intTop = SingleToPixels(intTop, vertical);
        intBottom = SingleToPixels(intBottom, vertical);
    }
    SelectedObject pen(target, MakePen(gdi::PS_SOLID, 1, lngColour));
    SelectedObject brush(target, MakeBrush(lngStyle, lngColour, lngPattern));
    gdi::RoundRect(target, intLeft, intTop, intRight, intBottom, intEdgeRadius, intEdgeRadius);
    pen.Release();
    brush.Release();
}

void clsBitmap::DrawLine(Integer intX1, Integer intY1, Integer intX2, Integer intY2, Long lngColour,
                         Integer intWidth, Long udtMeasurement)
{
    if (udtMeasurement == Twips) {
        const Single horizontal = HorizontalTwipsPerPixel();
        const Single vertical = VerticalTwipsPerPixel();
        intX1 = SingleToPixels(intX1, horizontal);
        intX2 = SingleToPixels(intX2, horizontal);
        intY1 = SingleToPixels(intY1, vertical);
        intY2 = SingleToPixels(intY2, vertical);
    }
    SelectedObject pen(hSurfaceDc_, MakePen(gdi::PS_GEOMETRIC | gdi::PS_SOLID, intWidth, lngColour));
    const gdi::POINT points[2] = {{intX1, intY1}, {intX2, intY2}};
    gdi::Polyline(hSurfaceDc_, points, 2);
    pen.Release();
}

void clsBitmap::DrawPoly(runtime::Array<Integer>& intX, runtime::Array<Integer>& intY, Long lngFillColour,
                         Long lngBorderColour, Integer intBorderWidth, Long udtMeasurement)
{
    if (intX.LBound() != intY.LBound() || intX.UBound() != intY.UBound())
        return;
    const Long lower = intX.LBound();
    const Integer last = runtime::Narrow<Integer>(std::llabs(static_cast<long long>(intX.UBound()) - lower));
    Long horizontal = 1;
    Long vertical = 1;
    if (udtMeasurement == Twips) {
        horizontal = CLng(HorizontalTwipsPerPixel());
        vertical = CLng(VerticalTwipsPerPixel());
    }
    std::vector<gdi::POINT> points(static_cast<std::size_t>(last) + 1);
    for (Integer i = 0; i <= last; ++i) {
        Long x = intX(Add<Long>(lower, i));
        Long y = intY(Add<Long>(lower, i));
        if (udtMeasurement == Twips) {
            x = IntDiv<Long>(x, horizontal);
            y = IntDiv<Long>(y, vertical);
        }
        points[static_cast<std::size_t>(i)] = gdi::POINT{x, y};
    }
    SelectedObject brush(hSurfaceDc_, MakeBrush(gdi::BS_SOLID, lngFillColour, 0));
    SelectedObject pen(hSurfaceDc_, MakePen(gdi::PS_SOLID, intBorderWidth, lngBorderColour));
    gdi::Polygon(hSurfaceDc_, points.data(), static_cast<int>(points.size()));
    pen.Release();
    brush.Release();
}

void clsBitmap::DrawEllipse(Integer intCenterX, Integer intCenterY, Integer intHeight, Integer intWidth,
                            Integer intTiltAngle, Long lngColour, Integer intThickness, bool blnIsHollow,
                            Long udtMesurement)
{
    Integer centreX = intCenterX;
    Integer centreY = intCenterY;
    Integer height = intHeight;
    Integer width = intWidth;
    if (udtMesurement == Twips) {
        const Single horizontal = HorizontalTwipsPerPixel();
        const Single vertical = VerticalTwipsPerPixel();
        const Single border = 2.0f * static_cast<Single>(intThickness);
        centreX = SingleToPixels(intCenterX, horizontal);
        centreY = SingleToPixels(intCenterY, vertical);
        height = CInt(static_cast<Single>(intHeight) / vertical - border);
        width = CInt(static_cast<Single>(intWidth) / horizontal - border);
    }
    const Integer radiusY = CInt(height / 2.0);
    const Integer widening = CInt(width / 2.0 - radiusY);
    const Integer radiusX = Add<Integer>(radiusY, widening);

    const Single tilt = Mod<Integer>(intTiltAngle, 360);
    const Single tiltRadians = Radians(tilt);
    const Single alongX = static_cast<Single>(std::sin(static_cast<double>(tiltRadians)) * widening);
    const Single alongY = static_cast<Single>(std::cos(static_cast<double>(tiltRadians)) * widening);

    const Single vertexCount = static_cast<Single>(radiusX) * kPi / 3.0f;
    const Long lastIndex = CLng(vertexCount);
    if (lastIndex < 0)
        throw runtime::SubscriptOutOfRangeError("Subscript out of range: an ellipse " + std::to_string(intWidth) +
                                                " wide has no outline to draw");
    std::vector<gdi::POINT> points(static_cast<std::size_t>(lastIndex) + 1);
    const Single step = runtime::CSng(runtime::Divide(360.0f, vertexCount));

    for (Single angle = 0; angle <= 360.0f; angle = angle + step) {
        const double angleRadians = Radians(angle);
        const Single x0 = static_cast<Single>(alongX * std::cos(angleRadians) + centreX);
        const Single y0 = static_cast<Single>(alongY * std::cos(angleRadians) + centreY);
        const double turned = Radians(tilt + angle);
        const Single p = static_cast<Single>(radiusY * std::sin(turned));
        const Single q = static_cast<Single>(radiusY * std::cos(turned));
        const Long k = CLng(angle / step);
        if (k < 0 || k > lastIndex)
            throw runtime::SubscriptOutOfRangeError("Subscript out of range: ellipse vertex " + std::to_string(k));
        points[static_cast<std::size_t>(k)] = gdi::POINT{CLng(x0 + p), CLng(y0 + q)};
    }

    SelectedObject brush(hSurfaceDc_, MakeBrush(blnIsHollow ? gdi::BS_HOLLOW : gdi::BS_SOLID, lngColour, 0));
    SelectedObject pen(hSurfaceDc_, MakePen(gdi::PS_SOLID, intThickness, lngColour));
    gdi::Polygon(hSurfaceDc_, points.data(), lastIndex);
    pen.Release();
    brush.Release();
}

void clsBitmap::Invert(Integer intX, Integer intY, Integer intWidth, Integer intHeight)
{
    if (hSurfaceDc_ == 0)
        return;
    const Integer x = intX == NotGiven ? Left() : intX;
    const Integer y = intY == NotGiven ? Top() : intY;
    const Integer w = intWidth < 0 ? Width() : intWidth;
    const Integer h = intHeight < 0 ? Height() : intHeight;
    const gdi::RECT area{x, y, Add<Integer>(x, w), Add<Integer>(y, h)};
    gdi::InvertRect(hSurfaceDc_, &area);
}

clsBitmap::Single clsBitmap::Slope(Integer intX1, Integer intY1, Integer intX2, Integer intY2)
{
    const Integer dx = Subtract<Integer>(intX2, intX1);
    const Integer dy = Subtract<Integer>(intY2, intY1);
    if (dx == 0 || dy == 0)
        return 0;
    return static_cast<Single>(static_cast<double>(dy) / dx);
}

clsBitmap::Integer clsBitmap::GetAngle(Integer intX1, Integer intY1, Integer intX2, Integer intY2)
{
    const Integer dx = Subtract<Integer>(intX2, intX1);
    const Integer dy = Subtract<Integer>(intY2, intY1);
    if (dx == 0 && dy == 0)
        return 0;
    Single angle = static_cast<Single>(std::atan(static_cast<double>(Slope(intX1, intY1, intX2, intY2))) * 180.0 /
                                       kPiAsWritten);
    if (dy < 0)
        angle = angle + 180.0f;
    if (angle < 0)
        angle = angle + 360.0f;
    if (angle != 0) {
        const bool sameSigns = (dy < 0 && dx < 0) || (dy >= 0 && dx >= 0);
        angle = static_cast<Single>(sameSigns ? Mod<Long>(CLng(angle), 360) : Mod<Long>(CLng(angle + 180.0f), 360));
    }
    if (dx == 0 && dy > 0)
        angle = 90;
    else if (dx == 0 && dy < 0)
        angle = 270;
    else if (dx < 0 && dy == 0)
        angle = 180;
    else if (dx > 0 && dy == 0)
        angle = 0;
    return static_cast<Integer>(Mod<Long>(CLng(angle), 360));
}

} // namespace quendrel
