// Placeholder bodies until the layer is filled in.
#include "platform/gdi/Gdi.h"

namespace quendrel::gdi {
// The empty braces give a zero handle. HandleTable::find rejects handles that are not above zero,
// so passing this result on to a lookup yields null rather than some other object.
HDC CreateCompatibleDC(HDC) { return {}; }
bool DeleteDC(HDC) { return {}; }
HWND GetDesktopWindow() { return {}; }
HDC GetDC(HWND) { return {}; }
HDC GetWindowDC(HWND) { return {}; }
int ReleaseDC(HWND, HDC) { return {}; }
void SetScreenSize(int, int) {  }
HDC CreateWindowSurfaceDC(int, int) { return {}; }
// A default-built QImage is null, the same answer QtBridge.h gives for an invalid handle, so
// callers can test isNull() before painting.
QImage SurfaceImage(HDC) { return {}; }
QImage BitmapImage(HBITMAP) { return {}; }
HBITMAP CreateBitmapFromImage(const QImage&) { return {}; }
int GetDeviceCaps(HDC, int) { return {}; }
HGDIOBJ SelectObject(HDC, HGDIOBJ) { return {}; }
HGDIOBJ GetCurrentObject(HDC, uint32_t) { return {}; }
uint32_t GetObjectType(HGDIOBJ) { return {}; }
// Reports zero bytes and leaves the caller's buffer unwritten, so its contents mean nothing after
// this result.
int GetObjectA(HGDIOBJ, int, void*) { return {}; }
int GetObject(HGDIOBJ, int, void*) { return {}; }
bool DeleteObject(HGDIOBJ) { return {}; }
HGDIOBJ GetStockObject(int) { return {}; }
HBITMAP CreateCompatibleBitmap(HDC, int, int) { return {}; }
HBITMAP CreateBitmap(int, int, uint32_t, uint32_t, const void*) { return {}; }
HANDLE LoadImageA(HINSTANCE, const char*, uint32_t, int, int, uint32_t) { return {}; }
HPEN CreatePen(int, int, COLORREF) { return {}; }
HPEN CreatePenIndirect(const LOGPEN*) { return {}; }
HPEN ExtCreatePen(uint32_t, uint32_t, const LOGBRUSH*, uint32_t, const uint32_t*) { return {}; }
HBRUSH CreateSolidBrush(COLORREF) { return {}; }
HBRUSH CreateHatchBrush(int, COLORREF) { return {}; }
HBRUSH CreateBrushIndirect(const LOGBRUSH*) { return {}; }
// FillRect sends small system colour numbers through here. A zero handle fails its brush check, so
// it returns 0 before selecting anything.
HBRUSH GetSysColorBrush(int) { return {}; }
HPALETTE CreatePalette(const LOGPALETTE*) { return {}; }
HPALETTE SelectPalette(HDC, HPALETTE, bool) { return {}; }
uint32_t RealizePalette(HDC) { return {}; }
bool UnrealizeObject(HGDIOBJ) { return {}; }
uint32_t GetSystemPaletteEntries(HDC, uint32_t, uint32_t, PALETTEENTRY*) { return {}; }
// The DC's bkMode is left alone, so Pattern::From and FillBrush go on using the value it already
// holds, OPAQUE for a new DC.
int SetBkMode(HDC, int) { return {}; }
int GetBkMode(HDC) { return {}; }
COLORREF SetBkColor(HDC, COLORREF) { return {}; }
COLORREF GetBkColor(HDC) { return {}; }
COLORREF SetTextColor(HDC, COLORREF) { return {}; }
COLORREF GetTextColor(HDC) { return {}; }
int SetStretchBltMode(HDC, int) { return {}; }
int GetStretchBltMode(HDC) { return {}; }
bool SetColorAdjustment(HDC, const COLORADJUSTMENT*) { return {}; }
bool GetColorAdjustment(HDC, COLORADJUSTMENT*) { return {}; }
int SetPolyFillMode(HDC, int) { return {}; }
int GetPolyFillMode(HDC) { return {}; }
bool SetBrushOrgEx(HDC, int, int, POINT*) { return {}; }
// The POINT is not filled in on a false result; a caller that reads it anyway sees whatever it
// held before.
bool GetBrushOrgEx(HDC, POINT*) { return {}; }
bool MoveToEx(HDC, int, int, POINT*) { return {}; }
bool GetCurrentPositionEx(HDC, POINT*) { return {}; }
bool BitBlt(HDC, int, int, int, int, HDC, int, int, uint32_t) { return {}; }
bool StretchBlt(HDC, int, int, int, int, HDC, int, int, int, int, uint32_t) { return {}; }
// FillRect and InvertRect end here for rectangles that are not empty. False makes FillRect return
// 0, after it has put the previous brush back.
bool PatBlt(HDC, int, int, int, int, uint32_t) { return {}; }
bool AlphaBlend(HDC, int, int, int, int, HDC, int, int, int, int, BLENDFUNCTION) { return {}; }
// Zero is also the COLORREF of black, so the value alone cannot tell a caller whether a pixel was
// read.
COLORREF GetPixel(HDC, int, int) { return {}; }
COLORREF SetPixel(HDC, int, int, COLORREF) { return {}; }
bool SetPixelV(HDC, int, int, COLORREF) { return {}; }
bool LineTo(HDC, int, int) { return {}; }
bool Polyline(HDC, const POINT*, int) { return {}; }
bool Polygon(HDC, const POINT*, int) { return {}; }
bool Rectangle(HDC, int, int, int, int) { return {}; }
bool RoundRect(HDC, int, int, int, int, int, int) { return {}; }
bool Ellipse(HDC, int, int, int, int) { return {}; }
int FillRect(HDC, const RECT*, HBRUSH) { return {}; }
bool InvertRect(HDC, const RECT*) { return {}; }
bool PaintDesktop(HDC) { return {}; }
HFONT CreateFontIndirectA(const LOGFONT*) { return {}; }
HFONT CreateFontIndirect(const LOGFONT*) { return {}; }
int DrawTextA(HDC, const char*, int, RECT*, uint32_t) { return {}; }
bool TextOutA(HDC, int, int, const char*, int) { return {}; }
// The metrics structure stays as the caller left it, so line heights must not be taken from it
// when this returns false.
bool GetTextMetricsA(HDC, TEXTMETRIC*) { return {}; }
bool GetTextExtentPoint32A(HDC, const char*, int, SIZE*) { return {}; }
COLORREF GetSysColor(int) { return {}; }

} // namespace quendrel::gdi
