#pragma once

// The device-context layer: stand-ins for the platform's graphics device
// interface and the few window-manager calls that drawing code makes. Names,
// parameters and results are the platform's; handles and colours are int32_t
// (colours 0x00BBGGRR). A call on an invalid handle fails as the platform's
// does (0 / false / CLR_INVALID) and changes nothing.
//
// Pixels: colour bitmaps hold 32-bit words 0xFFRRGGBB (QImage::Format_RGB32);
// monochrome bitmaps hold the same words, each 0xFF000000 or 0xFFFFFFFF, so
// every block operation runs over one pixel format. Bitmaps have no alpha.
//
// How the layer draws, where the platform leaves room:
// - Raster operations evaluate the index byte of the code (bits 16-23) on
//   whole words; the low word of the code is not looked at. The pattern is
//   the destination's brush: solid, or a hatch whose lines take the brush
//   colour and whose gaps take the background colour (OPAQUE) or keep the
//   destination (TRANSPARENT), aligned to the brush origin. A hollow brush
//   paints nothing in operations that use the pattern.
// - Colours: the high byte of a COLORREF is ignored (a system-colour value
//   such as 0x8000000F is taken as its low 24 bits).
// - Monochrome to colour: black takes the destination's text colour, white
//   its background colour. Colour to monochrome: the source's background
//   colour becomes white, every other colour black. A pen, brush or pixel
//   colour on a monochrome bitmap becomes the nearer of black and white.
// - StretchBlt: each destination pixel covers a box of source pixels.
//   COLORONCOLOR takes the pixel at the box centre, BLACKONWHITE ANDs the box,
//   WHITEONBLACK ORs it, HALFTONE averages it (rounded) and then applies the
//   colour adjustment: CA_NEGATIVE, reference black and white, the gammas
//   (v^(10000/gamma)), contrast ((v-0.5)(100+c)/100+0.5), brightness (+b/100)
//   and colourfulness (around the luminance). caRedGreenTint, CA_LOG_FILTER
//   and the illuminant are kept but change nothing. Growing repeats pixels in
//   every mode. Opposite signs of a destination and a source extent mirror.
// - AlphaBlend: each channel is round((src*a + dst*(255-a)) / 255). With no
//   alpha in our bitmaps, AC_SRC_ALPHA blends by the constant alpha alone.
// - Lines one pixel wide leave their last point out; wider pens are drawn by
//   QPainter with the pen's end caps and joins. Dashed and dotted styles are
//   drawn solid; PS_INSIDEFRAME as PS_SOLID. Rectangle, RoundRect and Ellipse
//   fill inside the frame [left, right) x [top, bottom); without a pen the
//   fill is one pixel smaller to the right and below, as the platform's.
// - Fonts: lfHeight < 0 is the em height in pixels, > 0 the cell height
//   (ascent + descent), 0 a 16-pixel cell. lfWidth, lfOrientation and
//   lfQuality are not used: glyphs are never antialiased. The faces "System",
//   "MS Sans Serif", "MS Shell Dlg" and an empty name stand for "Arial";
//   "Terminal" and "Fixedsys" for "Courier New".
// - Screen-sized copies, alpha blends, mirrors and quarter turns are shared
//   with up to three helper threads, kept between calls; the work is complete
//   when the call returns, and nothing else runs off the caller's thread.

#include <cstdint>

#include "platform/gdi/Types.h"

namespace quendrel::gdi {

// ---- Device contexts -------------------------------------------------------

// A memory device context compatible with hdc (0 = the screen). It holds a
// 1 x 1 monochrome bitmap, the black pen, the white brush and the system font.
HDC CreateCompatibleDC(HDC hdc);
bool DeleteDC(HDC hdc);

// The screen: window 0 and the desktop window give its device context, whose
// surface is a colour image kept in memory (1920 x 1080 unless set otherwise).
HWND GetDesktopWindow();
HDC GetDC(HWND hwnd);
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
// Resizes the screen image (tests); its content is cleared.
void SetScreenSize(int width, int height);
// Under X11 (Qt's xcb platform) the screen image is what the X server shows,
// read from the root window whenever a transfer reads the screen; on other
// platforms (offscreen) it is only what was drawn into it.
void RefreshScreenFromDisplay();
// SPI_GETWORKAREA: the primary screen's available geometry under X11, else
// the whole screen image.
bool SystemParametersInfoA(uint32_t action, uint32_t param, void* data, uint32_t winIni);

// A device context over a window's backing image, width x height, 32-bit
// colour, filled black. A widget shows it with SurfaceImage (QtBridge.h) in
// its paint event and releases it with DeleteDC.
HDC CreateWindowSurfaceDC(int width, int height);

// Pictures of bitmaps as QImage, and bitmaps made from them: QtBridge.h.

int GetDeviceCaps(HDC hdc, int index);

// ---- Objects ---------------------------------------------------------------

// Selects a bitmap, pen, brush or font; answers the object of that kind it
// replaced, or 0 on failure (an invalid handle, a bitmap already selected into
// another DC, a bitmap into a screen or window DC, a palette: SelectPalette).
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC hdc, uint32_t objectType);
uint32_t GetObjectType(HGDIOBJ object);
// Copies the object's record (BITMAP, LOGPEN, LOGBRUSH, LOGFONT) into buffer,
// at most bufferSize bytes; answers the bytes written, or with a null buffer
// the bytes needed; 0 on failure.
int GetObjectA(HGDIOBJ object, int bufferSize, void* buffer);
int GetObject(HGDIOBJ object, int bufferSize, void* buffer);
// False for an object selected into a device context (it stays) and for stock
// objects (they stay, but the answer is true as the platform's).
bool DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int index);

// ---- Bitmaps ---------------------------------------------------------------

// width x height in the format of hdc: the screen and window DCs (and hdc 0)
// give 32-bit colour, a memory DC the format of the bitmap selected into it.
// A zero width or height gives a 1 x 1 monochrome bitmap.
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// bitsPerPixel 1 gives monochrome (rows of bits, each padded to 16 bits as the
// platform's, 1 = white); 32 gives colour (bits as words 0x00RRGGBB, rows of
// width words); other depths give colour too but take no bits (0 if given).
HBITMAP CreateBitmap(int width, int height, uint32_t planes, uint32_t bitsPerPixel, const void* bits);
// With LR_LOADFROMFILE, judged by the file's content and never its name:
// IMAGE_BITMAP reads a bitmap file (BitmapFiles.h) or another picture format
// the system knows as a bitmap of the file's own size (scaled to width x
// height where they are not 0); IMAGE_ICON and IMAGE_CURSOR read an icon or
// cursor file. 0 when the file cannot be read as that kind of image.
HANDLE LoadImageA(HINSTANCE instance, const char* name, uint32_t type, int width, int height, uint32_t flags);

// ---- Icons and cursors -------------------------------------------------------

// Icons are no drawing objects: GetObjectA and DeleteObject refuse them.
// CreateIconIndirect and GetIconInfo copy the bitmaps (the caller keeps and
// deletes its own); the mask is white where the icon is transparent.
HICON CreateIconIndirect(const ICONINFO* info);
bool GetIconInfo(HICON icon, ICONINFO* info);
bool DestroyIcon(HICON icon);
bool DestroyCursor(HCURSOR cursor);
// Draws at the icon's own size: the mask ANDs, the picture XORs.
bool DrawIcon(HDC hdc, int x, int y, HICON icon);

// ---- Pens, brushes, palettes -----------------------------------------------

HPEN CreatePen(int style, int width, COLORREF colour);
HPEN CreatePenIndirect(const LOGPEN* pen);
HPEN ExtCreatePen(uint32_t style, uint32_t width, const LOGBRUSH* brush, uint32_t styleCount, const uint32_t* styles);
HBRUSH CreateSolidBrush(COLORREF colour);
HBRUSH CreateHatchBrush(int hatch, COLORREF colour);
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
HBRUSH GetSysColorBrush(int index);

HPALETTE CreatePalette(const LOGPALETTE* palette);
HPALETTE SelectPalette(HDC hdc, HPALETTE palette, bool forceBackground);
uint32_t RealizePalette(HDC hdc);
bool UnrealizeObject(HGDIOBJ object);
// A true-colour screen has no system palette: answers 0.
uint32_t GetSystemPaletteEntries(HDC hdc, uint32_t start, uint32_t count, PALETTEENTRY* entries);

// ---- Device-context state --------------------------------------------------

int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF colour);
COLORREF GetBkColor(HDC hdc);
COLORREF SetTextColor(HDC hdc, COLORREF colour);
COLORREF GetTextColor(HDC hdc);
int SetStretchBltMode(HDC hdc, int mode);
int GetStretchBltMode(HDC hdc);
bool SetColorAdjustment(HDC hdc, const COLORADJUSTMENT* adjustment);
bool GetColorAdjustment(HDC hdc, COLORADJUSTMENT* adjustment);
int SetPolyFillMode(HDC hdc, int mode);
int GetPolyFillMode(HDC hdc);
bool SetBrushOrgEx(HDC hdc, int x, int y, POINT* previous);
bool GetBrushOrgEx(HDC hdc, POINT* origin);
bool MoveToEx(HDC hdc, int x, int y, POINT* previous);
bool GetCurrentPositionEx(HDC hdc, POINT* position);

// ---- Block transfers and pixels --------------------------------------------

bool BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, uint32_t rop);
// Negative widths or heights mirror; scaling follows the destination's stretch
// mode (HALFTONE averages and applies the colour adjustment).
bool StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, uint32_t rop);
bool PatBlt(HDC hdc, int x, int y, int width, int height, uint32_t rop);
// Copies the source rectangle onto the parallelogram whose corners points[0],
// [1] and [2] receive the source's upper-left, upper-right and lower-left
// corners: each destination pixel takes the source pixel its centre maps
// into. Quarter turns and mirrors at unit scale are exact. Masks are not
// supported (mask must be 0).
bool PlgBlt(HDC dest, const POINT* points, HDC source, int sourceX, int sourceY, int width, int height,
            HBITMAP mask, int maskX, int maskY);
bool AlphaBlend(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, BLENDFUNCTION blend);
// CLR_INVALID outside the bitmap.
COLORREF GetPixel(HDC hdc, int x, int y);
// Answers the colour set (the nearest the bitmap holds), CLR_INVALID outside.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF colour);
bool SetPixelV(HDC hdc, int x, int y, COLORREF colour);

// ---- Shapes ----------------------------------------------------------------

bool LineTo(HDC hdc, int x, int y);
bool Polyline(HDC hdc, const POINT* points, int count);
bool Polygon(HDC hdc, const POINT* points, int count);
bool Rectangle(HDC hdc, int left, int top, int right, int bottom);
bool RoundRect(HDC hdc, int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);
bool Ellipse(HDC hdc, int left, int top, int right, int bottom);
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
bool InvertRect(HDC hdc, const RECT* rect);
// Fills the device context with the desktop's background, tiled from its
// top-left corner: under X11 the root window's wallpaper pixmap or its
// background colour (what xsetroot set); elsewhere the desktop colour.
bool PaintDesktop(HDC hdc);

// ---- Fonts and text --------------------------------------------------------

HFONT CreateFontIndirectA(const LOGFONT* font);
HFONT CreateFontIndirect(const LOGFONT* font);
// Narrow text is Windows-1252. count -1 means zero-terminated.
int DrawTextA(HDC hdc, const char* text, int count, RECT* rect, uint32_t format);
bool TextOutA(HDC hdc, int x, int y, const char* text, int count);
bool GetTextMetricsA(HDC hdc, TEXTMETRIC* metrics);
bool GetTextExtentPoint32A(HDC hdc, const char* text, int count, SIZE* size);

// ---- System colours --------------------------------------------------------

// Our table of the classic default scheme; 0 for an index outside it.
COLORREF GetSysColor(int index);

} // namespace quendrel::gdi
