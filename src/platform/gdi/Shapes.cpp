// Lines and filled shapes. Outlines one pixel wide are the layer's own
// lines (the last point left out, as the platform draws them); wider pens
// and every fill go through QPainter without antialiasing, so each pixel is
// exactly the pen or brush colour.

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/HandleTable.h"
#include "platform/gdi/QtBridge.h"
#include "platform/gdi/Pattern.h"

namespace quendrel::gdi {

namespace {

// Both pointers are borrowed from the handle table. The test looks at the surface alone, which is
// enough because Resolve sets it only when dc is set too; a valid DC with no bitmap therefore
// counts as no target.
struct Target {
    DeviceContext* dc = nullptr;
    Surface* surface = nullptr;
    explicit operator bool() const { return surface != nullptr; }
};

Target Resolve(HDC hdc)
{
    Target target;
    target.dc = Handles().dc(hdc);
    target.surface = target.dc ? target.dc->surface() : nullptr;
    return target;
}

QColor ToQColor(Pixel pixel)
{
    return QColor(pixel.red(), pixel.green(), pixel.blue());
}

// Null covers both a handle that is not a pen and a PS_NULL pen, so callers have one test for
// drawing no outline.
const PenObject* DrawingPen(const DeviceContext& dc)
{
    const PenObject* pen = Handles().pen(dc.pen);
    return pen && pen->draws() ? pen : nullptr;
}

// Width 0 counts as one pixel, as for the platform's cosmetic pens.
bool ThinPen(const PenObject& pen)
{
    return pen.width <= 1;
}

// Bresenham's line from (x0, y0) towards (x1, y1); the end point is drawn only
// when asked.
void PlotLine(Surface& surface, int x0, int y0, int x1, int y1, uint32_t word, bool withEnd)
{
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    // The error term weighs x steps against y steps. From (0,0) to (4,2), dx is 4, dy is -2 and
    // error starts at 2; the pixels are (0,0), (1,1), (2,1), (3,2), and (4,2) only with withEnd.
    int error = dx + dy;
    for (;;) {
        const bool atEnd = x0 == x1 && y0 == y1;
        // Clipping is per pixel: the walk goes on outside the surface, so a line that leaves and
        // comes back keeps its exact course.
        if ((!atEnd || withEnd) && surface.contains(x0, y0))
            surface.row(y0)[x0] = word;
        if (atEnd)
            return;
        // Taken once before either update, so both tests judge the same error and a diagonal step
        // can move x and y together.
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x0 += sx;
        }
        if (twice <= dx) {
            error += dx;
            y0 += sy;
        }
    }
}

QPen WidePen(const PenObject& pen, const Surface& surface)
{
    QPen qpen(ToQColor(surface.representable(ToPixel(pen.colour))));
    // DrawBoxShape also brings thin pens here for ellipses and rounded boxes. Width 0 is Qt's
    // cosmetic pen, still one pixel wide.
    qpen.setWidth(pen.width);
    switch (pen.style & PS_ENDCAP_MASK) {
    case PS_ENDCAP_SQUARE: qpen.setCapStyle(Qt::SquareCap); break;
    case PS_ENDCAP_FLAT: qpen.setCapStyle(Qt::FlatCap); break;
    default: qpen.setCapStyle(Qt::RoundCap); break;
    }
    switch (pen.style & PS_JOIN_MASK) {
    case PS_JOIN_BEVEL: qpen.setJoinStyle(Qt::BevelJoin); break;
    case PS_JOIN_MITER: qpen.setJoinStyle(Qt::MiterJoin); break;
    default: qpen.setJoinStyle(Qt::RoundJoin); break;
    }
    return qpen;
}

// The selected brush as a QBrush aligned to the brush origin; none for a
// hollow brush.
std::optional<QBrush> FillBrush(const DeviceContext& dc, const Surface& surface)
{
    const BrushObject* brush = Handles().brush(dc.brush);
    if (!brush || !brush->fills())
        return std::nullopt;
    const Pixel line = surface.representable(ToPixel(brush->colour));
    if (brush->style == BS_SOLID)
        return QBrush(ToQColor(line));
    const auto rows = HatchRows(brush->hatch);
    const Pixel gap = surface.representable(ToPixel(dc.bkColour));
    QImage texture(8, 8, QImage::Format_ARGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool set = (rows[static_cast<size_t>(y)] >> (7 - x)) & 1;
            // The texture has an alpha channel for this case: a word of 0 is fully transparent, so
            // painting it leaves the destination as it was.
            texture.setPixel(x, y, set ? line.word() : dc.bkMode == TRANSPARENT ? 0u : gap.word());
        }
    return QBrush(texture);
}

void PreparePainter(QPainter& painter, const DeviceContext& dc)
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Shifts the hatch texture to the DC's origin, in step with the alignment in Pattern::fillRow.
    painter.setBrushOrigin(dc.brushOrigin.x, dc.brushOrigin.y);
}

void FillPath(Target& target, const QPainterPath& path)
{
    const std::optional<QBrush> brush = FillBrush(*target.dc, *target.surface);
    if (!brush)
        return;
    // The image is a view, so painting lands directly in the surface. The painter is declared
    // after it and so is destroyed first, which QPainter needs of its paint device.
    QImage image = ImageOf(*target.surface);
    QPainter painter(&image);
    PreparePainter(painter, *target.dc);
    painter.fillPath(path, *brush);
}

void StrokePath(Target& target, const QPainterPath& path, const PenObject& pen)
{
    QImage image = ImageOf(*target.surface);
    QPainter painter(&image);
    PreparePainter(painter, *target.dc);
    painter.strokePath(path, WidePen(pen, *target.surface));
}

// Outline paths run through pixel centres: the frame of [l, r) x [t, b).
QRectF CentreFrame(int left, int top, int right, int bottom)
{
    // A box from 10 to 20 gives 10.5 with width 9, ending at 19.5, the centre of pixel 19, the
    // last one inside the box.
    return QRectF(left + 0.5, top + 0.5, right - left - 1, bottom - top - 1);
}

void Normalise(int& left, int& top, int& right, int& bottom)
{
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
}

// Needs at least one point, since the wide path starts from points[0]; the callers pass two or
// more.
void StrokeSegments(Target& target, const PenObject& pen, const POINT* points, int count, bool closed)
{
    if (ThinPen(pen)) {
        const uint32_t word = target.surface->representable(ToPixel(pen.colour)).word();
        // Each segment leaves out its end, and the next one starts there, so a joint is not drawn
        // twice. The last point of an open line stays undrawn.
        for (int i = 0; i + 1 < count; ++i)
            PlotLine(*target.surface, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, word, false);
        // Starts at the last point and stops short of the first, which is already drawn, so a
        // closed outline has no missing corner.
        if (closed && count > 1)
            PlotLine(*target.surface, points[count - 1].x, points[count - 1].y, points[0].x, points[0].y, word, false);
        return;
    }
    QPainterPath path;
    // Half a pixel moves the path from pixel corners to pixel centres, so a wide pen is centred on
    // the pixels the points name.
    path.moveTo(points[0].x + 0.5, points[0].y + 0.5);
    for (int i = 1; i < count; ++i)
        path.lineTo(points[i].x + 0.5, points[i].y + 0.5);
    if (closed)
        path.closeSubpath();
    StrokePath(target, path, pen);
}

// Rectangle, RoundRect and Ellipse: fill inside the frame, then the outline.
template <typename AddShape>
bool DrawBoxShape(HDC hdc, int left, int top, int right, int bottom, AddShape addShape)
{
    Target target = Resolve(hdc);
    if (!target)
        return false;
    Normalise(left, top, right, bottom);
    const PenObject* pen = DrawingPen(*target.dc);
    // Without a pen the platform fills one pixel less to the right and below.
    const int inset = pen ? 0 : 1;
    QPainterPath fill;
    // A 10 by 10 box fills 10 by 10 under an outline, but 9 by 9 without a pen. The fill comes
    // first so that the outline covers its edge.
    addShape(fill, QRectF(left, top, right - left - inset, bottom - top - inset));
    FillPath(target, fill);
    if (pen && right - left > 0 && bottom - top > 0) {
        QPainterPath outline;
        addShape(outline, CentreFrame(left, top, right, bottom));
        StrokePath(target, outline, *pen);
    }
    return true;
}

} // namespace

bool LineTo(HDC hdc, int x, int y)
{
    Target target = Resolve(hdc);
    if (!target)
        return false;
    const POINT points[2] = {target.dc->penPosition, POINT{x, y}};
    if (const PenObject* pen = DrawingPen(*target.dc))
        StrokeSegments(target, *pen, points, 2, false);
    // Moves even when a null pen draws nothing. The next LineTo starts here and draws the point
    // this one left out.
    target.dc->penPosition = POINT{x, y};
    return true;
}

bool Polyline(HDC hdc, const POINT* points, int count)
{
    Target target = Resolve(hdc);
    // Unlike LineTo, the DC's pen position is neither read nor changed.
    if (!target || !points || count < 2)
        return false;
    if (const PenObject* pen = DrawingPen(*target.dc))
        StrokeSegments(target, *pen, points, count, false);
    return true;
}

bool Polygon(HDC hdc, const POINT* points, int count)
{
    Target target = Resolve(hdc);
    if (!target || !points || count < 2)
        return false;
    QPolygon polygon;
    for (int i = 0; i < count; ++i)
        polygon << QPoint(points[i].x, points[i].y);
    // Two points are accepted: they enclose no area, so the fill adds nothing and only the outline
    // shows.
    QPainterPath fill;
    fill.addPolygon(polygon);
    fill.closeSubpath();
    // The rule matters where edges cross: the middle of a five-pointed star drawn in one stroke is
    // filled with WINDING and left open with ALTERNATE.
    fill.setFillRule(target.dc->polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    FillPath(target, fill);
    if (const PenObject* pen = DrawingPen(*target.dc))
        StrokeSegments(target, *pen, points, count, true);
    return true;
}

bool Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    Target target = Resolve(hdc);
    if (target && DrawingPen(*target.dc) && ThinPen(*DrawingPen(*target.dc))) {
        // The common case, exact: fill inside, then the one-pixel frame.
        Normalise(left, top, right, bottom);
        // The frame takes one pixel on each side, so a box 10 wide has 8 inside, and one of 2 or
        // less has no inside to fill.
        if (right - left > 2 && bottom - top > 2) {
            QPainterPath inside;
            inside.addRect(QRectF(left + 1, top + 1, right - left - 2, bottom - top - 2));
            FillPath(target, inside);
        }
        const PenObject& pen = *DrawingPen(*target.dc);
        // Right and bottom are exclusive: a box of (0, 0, 10, 5) has its far corner at pixel (9,
        // 4).
        const POINT frame[4] = {{left, top}, {right - 1, top}, {right - 1, bottom - 1}, {left, bottom - 1}};
        if (right - left > 0 && bottom - top > 0)
            StrokeSegments(target, pen, frame, 4, true);
        return true;
    }
    // Wide pens, null pens and invalid DCs all come here; DrawBoxShape resolves the DC again and
    // returns false for an invalid one.
    return DrawBoxShape(hdc, left, top, right, bottom, [](QPainterPath& path, const QRectF& r) { path.addRect(r); });
}

bool RoundRect(HDC hdc, int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight)
{
    const double rx = std::abs(ellipseWidth) / 2.0, ry = std::abs(ellipseHeight) / 2.0;
    return DrawBoxShape(hdc, left, top, right, bottom, [rx, ry](QPainterPath& path, const QRectF& r) {
        // Capped at half the box so that opposite corners cannot overlap: an ellipse width of 30
        // gives 15, cut to 10 on a box 20 wide. The fill and the outline have different frames, so
        // each gets its own cap.
        path.addRoundedRect(r, std::min(rx, r.width() / 2), std::min(ry, r.height() / 2));
    });
}

bool Ellipse(HDC hdc, int left, int top, int right, int bottom)
{
    return DrawBoxShape(hdc, left, top, right, bottom, [](QPainterPath& path, const QRectF& r) {
        path.addEllipse(r);
    });
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush)
{
    DeviceContext* dc = Handles().dc(hdc);
    if (!dc || !rect)
        return 0;
    // As the platform, a system colour index plus one stands for its brush.
    if (brush > 0 && brush <= COLOR_MENUBAR + 1)
        brush = GetSysColorBrush(brush - 1);
    // Checked before anything is selected, so a bad brush leaves the DC unchanged. Slot
    // generations start at 1, which puts a slot's first handle at 1048576 or more, well clear of
    // the small colour numbers.
    if (!Handles().brush(brush))
        return 0;
    // PatBlt takes its brush from the DC, so the brush is selected for the call and the old one
    // put back afterwards. Both go through select, because writing dc->brush directly would bypass
    // the selection bookkeeping.
    const HBRUSH previous = dc->brush;
    Handles().select(*dc, ObjectKind::Brush, brush);
    // An empty or reversed rectangle paints nothing and counts as success; it is not normalised as
    // Rectangle does.
    const bool done = rect->right > rect->left && rect->bottom > rect->top
        ? PatBlt(hdc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, PATCOPY)
        : true;
    Handles().select(*dc, ObjectKind::Brush, previous);
    return done ? 1 : 0;
}

bool InvertRect(HDC hdc, const RECT* rect)
{
    if (!rect)
        return false;
    Target target = Resolve(hdc);
    if (!target)
        return false;
    // Tested after the DC, so an invalid DC fails even when the rectangle is empty.
    if (rect->right <= rect->left || rect->bottom <= rect->top)
        return true;
    // DSTINVERT depends on the destination alone, so no brush has to be selected first.
    return PatBlt(hdc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, DSTINVERT);
}

} // namespace quendrel::gdi
