// Mirrored and quarter-turned copies onto the surface. Each is built on a
// scratch surface and copied on in one block, so the source may be the
// surface itself; a block of another colour bitmap that lies wholly inside it
// is written straight on instead, which gives the same pixels with one pass
// fewer over them.
#include "bitmap/clsBitmap.h"

#include "platform/gdi/Gdi.h"

namespace quendrel {

using runtime::Add;
using runtime::CInt;

namespace {

// The bitmap selected into a device context and its record; false when it
// has none.
bool SelectedBitmap(clsBitmap::Long lngDc, gdi::HBITMAP& bitmap, gdi::BITMAP& record)
{
    bitmap = gdi::GetCurrentObject(lngDc, gdi::OBJ_BITMAP);
    return bitmap != 0 && gdi::GetObjectA(bitmap, sizeof record, &record) != 0;
}

// The class's loops count i and j through Integers: a last index past the
// 16-bit range raises before anything is drawn.
void CheckLastIndices(clsBitmap::Integer intSourceX, clsBitmap::Integer intSourceY, clsBitmap::Integer intWidth,
                      clsBitmap::Integer intHeight, bool columns, bool rows)
{
    if (columns && intWidth > 0)
        Add<clsBitmap::Integer>(intSourceX, intWidth - 1);
    if (rows && intHeight > 0)
        Add<clsBitmap::Integer>(intSourceY, intHeight - 1);
}

// Whether the block lies wholly inside the bitmap selected into lngDc; its
// bitmap and depth when it does.
bool BlockInside(clsBitmap::Long lngDc, int64_t x, int64_t y, int64_t width, int64_t height, gdi::HBITMAP& bitmap,
                 int& bitsPerPixel)
{
    gdi::BITMAP record;
    if (width <= 0 || height <= 0 || !SelectedBitmap(lngDc, bitmap, record))
        return false;
    bitsPerPixel = record.bmBitsPixel;
    return x >= 0 && y >= 0 && x + width <= record.bmWidth && y + height <= record.bmHeight;
}

} // namespace

bool clsBitmap::CanCopyStraight(Long lngSourceDc, Long lngSourceX, Long lngSourceY, Long lngWidth,
                                Long lngHeight) const
{
    gdi::HBITMAP source = 0, own = 0;
    gdi::BITMAP ownRecord;
    int sourceBits = 0;
    return BlockInside(lngSourceDc, lngSourceX, lngSourceY, lngWidth, lngHeight, source, sourceBits)
        && SelectedBitmap(hSurfaceDc_, own, ownRecord) && source != own && sourceBits == 32
        && ownRecord.bmBitsPixel == 32;
}

void clsBitmap::FlipInto(Long lngDestDc, Long lngSourceDc, Integer intSourceX, Integer intSourceY, Integer intWidth,
                         Integer intHeight, Long Orientation)
{
    if (intWidth <= 0 || intHeight <= 0)
        return;
    // A mirrored stretch at unit scale is the column (or row) copies in one call.
    if (Orientation == FlipHorizontal)
        gdi::StretchBlt(lngDestDc, intWidth, 0, -intWidth, intHeight, lngSourceDc, intSourceX, intSourceY, intWidth,
                        intHeight, gdi::SRCCOPY);
    else if (Orientation == FlipVertical)
        gdi::StretchBlt(lngDestDc, 0, intHeight, intWidth, -intHeight, lngSourceDc, intSourceX, intSourceY,
                        intWidth, intHeight, gdi::SRCCOPY);
    else
        gdi::BitBlt(lngDestDc, 0, 0, intWidth, 1, lngSourceDc, intSourceX, intSourceY, gdi::SRCCOPY);
}

void clsBitmap::FlipBitmap(Integer intDestX, Integer intDestY, Integer intWidth, Integer intHeight,
                           Long lngSourcehDc, Integer intSourceX, Integer intSourceY, Long Orientation,
                           Long udtMeasurement)
{
    if (udtMeasurement == Twips) {
        const double horizontal = CInt(HorizontalTwipsPerPixel());
        const double vertical = CInt(VerticalTwipsPerPixel());
        intDestX = CInt(intDestX / horizontal);
        intSourceX = CInt(intSourceX / horizontal);
        intWidth = CInt(intWidth / horizontal);
        intDestY = CInt(intDestY / vertical);
        intSourceY = CInt(intSourceY / vertical);
        intHeight = CInt(intHeight / vertical);
    }
    CheckLastIndices(intSourceX, intSourceY, intWidth, intHeight, Orientation == FlipHorizontal,
                     Orientation == FlipVertical);
    const bool mirrors = Orientation == FlipHorizontal || Orientation == FlipVertical;
    if (mirrors && CanCopyStraight(lngSourcehDc, intSourceX, intSourceY, intWidth, intHeight)) {
        const bool horizontal = Orientation == FlipHorizontal;
        gdi::StretchBlt(hSurfaceDc_, horizontal ? intDestX + intWidth : intDestX,
                        horizontal ? intDestY : intDestY + intHeight, horizontal ? -intWidth : intWidth,
                        horizontal ? intHeight : -intHeight, lngSourcehDc, intSourceX, intSourceY, intWidth,
                        intHeight, gdi::SRCCOPY);
        return;
    }
    Surface scratch = CreateSurface(gdi::RECT{0, 0, intWidth, intHeight}, lngSourcehDc, UseBackgroundColour);
    FlipInto(scratch.dc, lngSourcehDc, intSourceX, intSourceY, intWidth, intHeight, Orientation);
    gdi::BitBlt(hSurfaceDc_, intDestX, intDestY, intWidth, intHeight, scratch.dc, 0, 0, gdi::SRCCOPY);
}

void clsBitmap::RotateBitmap(Long lngSourcehDc, Long Rotate, Integer intDestX, Integer intDestY, Integer intSourceX,
                             Integer intSourceY, Integer intWidth, Integer intHeight, Long udtMeasurement)
{
    if (udtMeasurement == Twips) {
        const double horizontal = CInt(HorizontalTwipsPerPixel());
        const double vertical = CInt(VerticalTwipsPerPixel());
        intDestX = CInt(intDestX / horizontal);
        intSourceX = CInt(intSourceX / horizontal);
        intWidth = CInt(intWidth / horizontal);
        intDestY = CInt(intDestY / vertical);
        intSourceY = CInt(intSourceY / vertical);
        intHeight = CInt(intHeight / vertical);
    }
    const bool quarterTurn = Rotate == RotateClockwise || Rotate == RotateAntiClockwise;
    if (quarterTurn)
        CheckLastIndices(intSourceX, intSourceY, intWidth, intHeight, true, true);
    // Where the source's upper-left, upper-right and lower-left corners land,
    // from a top-left corner (x, y) of the turned block.
    const auto corners = [&](Long x, Long y, gdi::POINT (&points)[3]) {
        if (Rotate == RotateClockwise) {
            points[0] = {x + intHeight, y};
            points[1] = {x + intHeight, y + intWidth};
            points[2] = {x, y};
        } else {
            points[0] = {x, y + intWidth};
            points[1] = {x, y};
            points[2] = {x + intHeight, y + intWidth};
        }
    };
    const bool inside = CanCopyStraight(lngSourcehDc, intSourceX, intSourceY, intWidth, intHeight);
    if (quarterTurn && inside) {
        gdi::POINT points[3];
        corners(intDestX, intDestY, points);
        gdi::PlgBlt(hSurfaceDc_, points, lngSourcehDc, intSourceX, intSourceY, intWidth, intHeight, 0, 0, 0);
        return;
    }

    const Integer scratchWidth = Rotate == RotateByFlips ? intWidth : intHeight;
    const Integer scratchHeight = Rotate == RotateByFlips ? intHeight : intWidth;
    Surface scratch = CreateSurface(gdi::RECT{0, 0, scratchWidth, scratchHeight}, hSurfaceDc_, UseBackgroundColour);
    gdi::HBITMAP sourceBitmap = 0, scratchBitmap = 0;
    int sourceBits = 0, scratchBits = 0;
    if (quarterTurn && BlockInside(lngSourcehDc, intSourceX, intSourceY, intWidth, intHeight, sourceBitmap, sourceBits)
        && BlockInside(scratch.dc, 0, 0, scratchWidth, scratchHeight, scratchBitmap, scratchBits)
        && sourceBits == scratchBits) {
        // In one format every pixel reads and writes back unchanged: one
        // parallelogram copy does what the pixel loop does.
        gdi::POINT points[3];
        corners(0, 0, points);
        gdi::PlgBlt(scratch.dc, points, lngSourcehDc, intSourceX, intSourceY, intWidth, intHeight, 0, 0, 0);
    } else if (quarterTurn) {
        // Pixel by pixel, as outside the source GetPixel's CLR_INVALID is
        // what gets written.
        for (Integer i = 0; i < intWidth; ++i)
            for (Integer j = 0; j < intHeight; ++j) {
                const gdi::COLORREF colour = gdi::GetPixel(lngSourcehDc, intSourceX + i, intSourceY + j);
                if (Rotate == RotateClockwise)
                    gdi::SetPixel(scratch.dc, intHeight - 1 - j, i, colour);
                else
                    gdi::SetPixel(scratch.dc, j, intWidth - 1 - i, colour);
            }
    } else if (Rotate == RotateByFlips) {
        FlipInto(scratch.dc, lngSourcehDc, intSourceX, intSourceY, intWidth, intHeight, FlipHorizontal);
        FlipInto(scratch.dc, scratch.dc, 0, 0, intWidth, intHeight, FlipVertical);
    }
    gdi::BitBlt(hSurfaceDc_, intDestX, intDestY, scratchWidth, scratchHeight, scratch.dc, 0, 0, gdi::SRCCOPY);
}

} // namespace quendrel
