// The drawing state a device context keeps: modes, colours, positions.

#include "platform/gdi/Gdi.h"
#include "platform/gdi/HandleTable.h"

namespace quendrel::gdi {

namespace {

// Swaps one field, named by a member pointer, and answers its old value. A bad handle answers
// failure and writes nothing. The setters check their value first, because nothing is checked
// here.
template <typename Value, typename Field>
Value Exchange(HDC hdc, Field DeviceContext::*field, Value value, Value failure)
{
    DeviceContext* dc = Handles().dc(hdc);
    if (!dc)
        return failure;
    const Value previous = dc->*field;
    dc->*field = value;
    return previous;
}

// Lets a caller pass null when it does not want the old point.
void StorePoint(POINT* target, const POINT& value)
{
    if (target)
        *target = value;
}

} // namespace

int SetBkMode(HDC hdc, int mode)
{
    // An unknown mode is refused before the handle is looked up, and the current mode stays. 0 can
    // report failure because neither mode has that value.
    if (mode != TRANSPARENT && mode != OPAQUE)
        return 0;
    return Exchange(hdc, &DeviceContext::bkMode, mode, 0);
}

int GetBkMode(HDC hdc)
{
    DeviceContext* dc = Handles().dc(hdc);
    return dc ? dc->bkMode : 0;
}

COLORREF SetBkColor(HDC hdc, COLORREF colour)
{
    DeviceContext* dc = Handles().dc(hdc);
    if (!dc)
        return CLR_INVALID;
    // Exchange does not fit here: the field is a ColorRef while the call takes and answers the
    // plain integer, so both directions convert.
    const COLORREF previous = dc->bkColour.value();
    dc->bkColour = ColorRef::FromBgr(colour);
    return previous;
}

COLORREF GetBkColor(HDC hdc)
{
    DeviceContext* dc = Handles().dc(hdc);
    // Failure is CLR_INVALID rather than 0, since 0 is black, a valid colour.
    return dc ? dc->bkColour.value() : CLR_INVALID;
}

COLORREF SetTextColor(HDC hdc, COLORREF colour)
{
    DeviceContext* dc = Handles().dc(hdc);
    if (!dc)
        return CLR_INVALID;
    const COLORREF previous = dc->textColour.value();
    dc->textColour = ColorRef::FromBgr(colour);
    return previous;
}

COLORREF GetTextColor(HDC hdc)
{
    DeviceContext* dc = Handles().dc(hdc);
    return dc ? dc->textColour.value() : CLR_INVALID;
}

int SetStretchBltMode(HDC hdc, int mode)
{
    // The four stretch modes are numbered in a row from BLACKONWHITE to HALFTONE, so two
    // comparisons cover them.
    if (mode < BLACKONWHITE || mode > HALFTONE)
        return 0;
    return Exchange(hdc, &DeviceContext::stretchMode, mode, 0);
}

int GetStretchBltMode(HDC hdc)
{
    DeviceContext* dc = Handles().dc(hdc);
    return dc ? dc->stretchMode : 0;
}

bool SetColorAdjustment(HDC hdc, const COLORADJUSTMENT* adjustment)
{
    DeviceContext* dc = Handles().dc(hdc);
    if (!dc || !adjustment)
        return false;
    const COLORADJUSTMENT& a = *adjustment;
    const auto inRange = [](int value, int low, int high) { return value >= low && value <= high; };
    // One field out of range refuses the whole record, and the earlier adjustment stays as it was.
    // The limits also keep later arithmetic defined: a gamma is at least 2500, so 10000/gamma is
    // at most 4 and never divides by zero, and reference white lies at least 2000 above reference
    // black.
    const bool valid = inRange(a.caRedGamma, 2500, 65000) && inRange(a.caGreenGamma, 2500, 65000)
        && inRange(a.caBlueGamma, 2500, 65000) && inRange(a.caReferenceBlack, 0, 4000)
        && inRange(a.caReferenceWhite, 6000, 10000) && inRange(a.caContrast, -100, 100)
        && inRange(a.caBrightness, -100, 100) && inRange(a.caColorfulness, -100, 100)
        && inRange(a.caRedGreenTint, -100, 100) && a.caIlluminantIndex <= ILLUMINANT_F2;
    if (!valid)
        return false;
    dc->colourAdjustment = a;
    return true;
}

bool GetColorAdjustment(HDC hdc, COLORADJUSTMENT* adjustment)
{
    DeviceContext* dc = Handles().dc(hdc);
    if (!dc || !adjustment)
        return false;
    *adjustment = dc->colourAdjustment;
    return true;
}

int SetPolyFillMode(HDC hdc, int mode)
{
    if (mode != ALTERNATE && mode != WINDING)
        return 0;
    return Exchange(hdc, &DeviceContext::polyFillMode, mode, 0);
}

int GetPolyFillMode(HDC hdc)
{
    DeviceContext* dc = Handles().dc(hdc);
    return dc ? dc->polyFillMode : 0;
}

bool SetBrushOrgEx(HDC hdc, int x, int y, POINT* previous)
{
    DeviceContext* dc = Handles().dc(hdc);
    if (!dc)
        return false;
    // The old origin must be handed out before the next line overwrites it.
    StorePoint(previous, dc->brushOrigin);
    dc->brushOrigin = POINT{x, y};
    return true;
}

bool GetBrushOrgEx(HDC hdc, POINT* origin)
{
    DeviceContext* dc = Handles().dc(hdc);
    if (!dc || !origin)
        return false;
    *origin = dc->brushOrigin;
    return true;
}

// Only records the position and draws nothing. The point is not compared with the bitmap's size,
// so it may lie outside.
bool MoveToEx(HDC hdc, int x, int y, POINT* previous)
{
    DeviceContext* dc = Handles().dc(hdc);
    if (!dc)
        return false;
    StorePoint(previous, dc->penPosition);
    dc->penPosition = POINT{x, y};
    return true;
}

bool GetCurrentPositionEx(HDC hdc, POINT* position)
{
    DeviceContext* dc = Handles().dc(hdc);
    // A null target is a failure here, unlike in MoveToEx, because the position is all this call
    // has to give.
    if (!dc || !position)
        return false;
    *position = dc->penPosition;
    return true;
}

} // namespace quendrel::gdi
