// Device contexts and objects: what a fresh DC holds, what SelectObject
// answers, what DeleteObject refuses, formats of compatible bitmaps, and
// calls on invalid handles.

#include <gtest/gtest.h>

#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "TestSurface.h"
#include "platform/gdi/QtBridge.h"

namespace quendrel::gdi {
namespace {

using testing::TestSurface;

BITMAP BitmapOf(HGDIOBJ bitmap)
{
    BITMAP record;
    EXPECT_EQ(GetObjectA(bitmap, sizeof record, &record), static_cast<int>(sizeof record));
    return record;
}

TEST(DeviceContexts, AFreshMemoryDcHoldsTheDefaults)
{
    const HDC dc = CreateCompatibleDC(0);
    ASSERT_NE(dc, 0);
    const BITMAP bitmap = BitmapOf(GetCurrentObject(dc, OBJ_BITMAP));
    EXPECT_EQ(bitmap.bmWidth, 1);
    EXPECT_EQ(bitmap.bmHeight, 1);
    EXPECT_EQ(bitmap.bmBitsPixel, 1);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), GetStockObject(SYSTEM_FONT));
    EXPECT_EQ(GetBkMode(dc), OPAQUE);
    EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
    EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);
    EXPECT_EQ(GetPolyFillMode(dc), ALTERNATE);
    EXPECT_EQ(GetObjectType(dc), OBJ_MEMDC);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(DeleteDC(dc));
}

TEST(DeviceContexts, SelectObjectAnswersWhatItReplaced)
{
    const HDC dc = CreateCompatibleDC(0);
    const HGDIOBJ defaultBitmap = GetCurrentObject(dc, OBJ_BITMAP);
    const HBITMAP first = CreateCompatibleBitmap(0, 4, 3);
    const HBITMAP second = CreateCompatibleBitmap(0, 2, 2);
    const HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    const HBRUSH brush = CreateSolidBrush(RGB(4, 5, 6));

    EXPECT_EQ(SelectObject(dc, first), defaultBitmap);
    EXPECT_EQ(SelectObject(dc, second), first);
    EXPECT_EQ(SelectObject(dc, pen), GetStockObject(BLACK_PEN));
    EXPECT_EQ(SelectObject(dc, brush), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), second);

    // Selected objects stay; once selected out they go.
    EXPECT_FALSE(DeleteObject(second));
    EXPECT_FALSE(DeleteObject(pen));
    EXPECT_FALSE(DeleteObject(brush));
    EXPECT_TRUE(DeleteObject(first));
    EXPECT_EQ(GetObjectType(first), 0u);

    EXPECT_EQ(SelectObject(dc, defaultBitmap), second);
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    EXPECT_TRUE(DeleteObject(second));
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_TRUE(DeleteDC(dc));
}

TEST(DeviceContexts, ABitmapLivesInOneMemoryDcAtATime)
{
    TestSurface holder(3, 3);
    const HDC other = CreateCompatibleDC(0);
    EXPECT_EQ(SelectObject(other, holder.bitmap()), 0);
    EXPECT_EQ(SelectObject(GetDC(0), holder.bitmap()), 0); // not into the screen either
    EXPECT_TRUE(DeleteDC(other));
}

TEST(DeviceContexts, DeletingADcReleasesWhatItHeld)
{
    const HDC dc = CreateCompatibleDC(0);
    const HBITMAP bitmap = CreateCompatibleBitmap(0, 2, 2);
    SelectObject(dc, bitmap);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(bitmap));
}

TEST(DeviceContexts, CompatibleBitmapsTakeTheDcsFormat)
{
    TestSurface colour(2, 2);
    TestSurface mono(2, 2, true);
    const HDC fresh = CreateCompatibleDC(0);
    struct Case {
        const char* name;
        HDC dc;
        int width, height;
        int expectWidth, expectBits;
    };
    const Case cases[] = {
        {"screen", GetDC(0), 5, 4, 5, 32},     {"none", 0, 5, 4, 5, 32},
        {"colour memory DC", colour.dc(), 5, 4, 5, 32}, {"mono memory DC", mono.dc(), 5, 4, 5, 1},
        {"fresh memory DC", fresh, 5, 4, 5, 1}, {"zero width", 0, 0, 4, 1, 1},
        {"zero height", colour.dc(), 5, 0, 1, 1},
    };
    for (const Case& c : cases) {
        const HBITMAP bitmap = CreateCompatibleBitmap(c.dc, c.width, c.height);
        ASSERT_NE(bitmap, 0) << c.name;
        const BITMAP record = BitmapOf(bitmap);
        EXPECT_EQ(record.bmWidth, c.expectWidth) << c.name;
        EXPECT_EQ(record.bmBitsPixel, c.expectBits) << c.name;
        DeleteObject(bitmap);
    }
    DeleteDC(fresh);
}

TEST(DeviceContexts, ObjectsDescribeThemselves)
{
    const LOGPEN penRecord{PS_GEOMETRIC | PS_SOLID, POINT{3, 0}, RGB(9, 8, 7)};
    const HPEN pen = CreatePenIndirect(&penRecord);
    LOGPEN pen2;
    ASSERT_EQ(GetObjectA(pen, sizeof pen2, &pen2), static_cast<int>(sizeof pen2));
    EXPECT_EQ(pen2.lopnStyle, PS_GEOMETRIC);
    EXPECT_EQ(pen2.lopnWidth.x, 3);
    EXPECT_EQ(pen2.lopnColor, RGB(9, 8, 7));

    const HBRUSH brush = CreateHatchBrush(HS_CROSS, RGB(1, 1, 1));
    LOGBRUSH brush2;
    ASSERT_GT(GetObject(brush, sizeof brush2, &brush2), 0);
    EXPECT_EQ(brush2.lbStyle, BS_HATCHED);
    EXPECT_EQ(brush2.lbHatch, HS_CROSS);

    LOGFONT fontRecord;
    fontRecord.lfHeight = -16;
    std::strcpy(fontRecord.lfFaceName, "Arial");
    const HFONT font = CreateFontIndirectA(&fontRecord);
    LOGFONT font2;
    ASSERT_EQ(GetObjectA(font, sizeof font2, &font2), static_cast<int>(sizeof font2));
    EXPECT_STREQ(font2.lfFaceName, "Arial");
    EXPECT_EQ(font2.lfHeight, -16);

    // A smaller buffer takes what fits, as the 24-byte BITMAP of 32-bit callers.
    const HBITMAP bitmap = CreateCompatibleBitmap(0, 7, 5);
    BITMAP partial;
    EXPECT_EQ(GetObjectA(bitmap, 24, &partial), 24);
    EXPECT_EQ(partial.bmWidth, 7);
    EXPECT_EQ(partial.bmWidthBytes, 28);
    EXPECT_EQ(GetObjectA(bitmap, 0, nullptr), static_cast<int>(sizeof(BITMAP)));
    for (HGDIOBJ object : {HGDIOBJ{pen}, HGDIOBJ{brush}, HGDIOBJ{font}, HGDIOBJ{bitmap}})
        EXPECT_TRUE(DeleteObject(object));
}

TEST(DeviceContexts, InvalidHandlesFailWithoutEffect)
{
    const HDC dead = CreateCompatibleDC(0);
    DeleteDC(dead);
    for (HDC dc : {HDC{0}, HDC{-5}, HDC{12345}, dead}) {
        EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_PEN)), 0);
        EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
        EXPECT_EQ(SetPixel(dc, 0, 0, 0), CLR_INVALID);
        EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, dc, 0, 0, SRCCOPY));
        EXPECT_FALSE(PatBlt(dc, 0, 0, 1, 1, PATCOPY));
        EXPECT_EQ(SetBkMode(dc, TRANSPARENT), 0);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 0);
        EXPECT_EQ(DrawTextA(dc, "x", -1, nullptr, 0), 0);
        EXPECT_FALSE(DeleteObject(dc));
    }
    TestSurface surface(2, 2);
    EXPECT_FALSE(BitBlt(surface.dc(), 0, 0, 1, 1, dead, 0, 0, SRCCOPY));
    EXPECT_TRUE(BitBlt(surface.dc(), 0, 0, 1, 1, dead, 0, 0, BLACKNESS)); // no source needed
    EXPECT_FALSE(DeleteObject(0));
    EXPECT_EQ(CreateBrushIndirect(nullptr), 0);
    const LOGBRUSH badHatch{BS_HATCHED, 0, 8};
    EXPECT_EQ(CreateBrushIndirect(&badHatch), 0);
}

TEST(DeviceContexts, StateSettersAnswerThePreviousValue)
{
    TestSurface surface(1, 1);
    const HDC dc = surface.dc();
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    EXPECT_EQ(SetBkMode(dc, 7), 0);
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    EXPECT_EQ(SetBkColor(dc, RGB(1, 2, 3)), RGB(255, 255, 255));
    EXPECT_EQ(SetTextColor(dc, RGB(4, 5, 6)), 0);
    EXPECT_EQ(GetTextColor(dc), RGB(4, 5, 6));
    EXPECT_EQ(SetStretchBltMode(dc, HALFTONE), BLACKONWHITE);
    EXPECT_EQ(GetStretchBltMode(dc), HALFTONE);
    POINT previous{-1, -1};
    EXPECT_TRUE(SetBrushOrgEx(dc, 3, 4, &previous));
    EXPECT_EQ(previous.x, 0);
    POINT origin;
    EXPECT_TRUE(GetBrushOrgEx(dc, &origin));
    EXPECT_EQ(origin.x, 3);
    EXPECT_EQ(origin.y, 4);
    EXPECT_TRUE(MoveToEx(dc, 5, 6, &previous));
    EXPECT_EQ(previous.y, 0);
    COLORADJUSTMENT adjustment;
    adjustment.caIlluminantIndex = ILLUMINANT_D65;
    adjustment.caContrast = 20;
    EXPECT_TRUE(SetColorAdjustment(dc, &adjustment));
    COLORADJUSTMENT read;
    EXPECT_TRUE(GetColorAdjustment(dc, &read));
    EXPECT_EQ(read.caContrast, 20);
    adjustment.caRedGamma = 100; // below the platform's 2500
    EXPECT_FALSE(SetColorAdjustment(dc, &adjustment));
}

TEST(DeviceContexts, PixelsOutsideTheBitmapAreInvalid)
{
    TestSurface surface(10, 10);
    struct Case {
        int x, y;
        bool inside;
    };
    const Case cases[] = {{0, 0, true}, {9, 9, true}, {10, 0, false}, {0, 10, false}, {-1, 5, false}, {5, -1, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(SetPixel(surface.dc(), c.x, c.y, RGB(10, 20, 30)), c.inside ? RGB(10, 20, 30) : CLR_INVALID);
        EXPECT_EQ(GetPixel(surface.dc(), c.x, c.y), c.inside ? RGB(10, 20, 30) : CLR_INVALID);
    }
    TestSurface mono(2, 2, true);
    EXPECT_EQ(SetPixel(mono.dc(), 0, 0, RGB(200, 200, 200)), RGB(255, 255, 255)); // the nearest it holds
    EXPECT_EQ(SetPixel(mono.dc(), 1, 0, RGB(20, 90, 20)), RGB(0, 0, 0));
}

TEST(DeviceContexts, TheScreenIsAColourImageOfItsSize)
{
    const HDC screen = GetDC(0);
    EXPECT_EQ(GetDC(GetDesktopWindow()), screen);
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 1920);
    EXPECT_EQ(GetDeviceCaps(screen, VERTRES), 1080);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(screen, PLANES), 1);
    EXPECT_EQ(SetPixel(screen, 1919, 1079, RGB(1, 2, 3)), RGB(1, 2, 3));
    SetBkMode(screen, TRANSPARENT);
    EXPECT_EQ(ReleaseDC(0, screen), 1);
    EXPECT_EQ(GetBkMode(GetDC(0)), OPAQUE); // released state does not leak to the next user
    EXPECT_FALSE(DeleteDC(screen));

    SetScreenSize(40, 30);
    EXPECT_EQ(GetDeviceCaps(GetDC(0), HORZRES), 40);
    EXPECT_EQ(SurfaceImage(GetDC(0)).size(), QSize(40, 30));
    SetScreenSize(1920, 1080);
}

TEST(DeviceContexts, AWindowSurfaceIsShownThroughItsImage)
{
    const HDC window = CreateWindowSurfaceDC(6, 4);
    ASSERT_NE(window, 0);
    TestSurface frame(6, 4);
    frame.fill(RGB(255, 0, 0));
    ASSERT_TRUE(BitBlt(window, 0, 0, 6, 4, frame.dc(), 0, 0, SRCCOPY));
    const QImage image = SurfaceImage(window);
    ASSERT_EQ(image.size(), QSize(6, 4));
    EXPECT_EQ(image.pixel(5, 3), qRgb(255, 0, 0));
    const HBITMAP other = CreateCompatibleBitmap(0, 1, 1);
    EXPECT_EQ(SelectObject(window, other), 0); // its bitmap is its own
    DeleteObject(other);
    EXPECT_TRUE(DeleteDC(window));
    EXPECT_TRUE(SurfaceImage(window).isNull());
}

TEST(DeviceContexts, BitmapsFromBitsImagesAndFiles)
{
    // Monochrome rows are padded to 16 bits; 1 is white.
    const uint8_t monoBits[] = {0b10100000, 0b01000000, //
                                0b00000000, 0b11000000};
    const HBITMAP mono = CreateBitmap(10, 2, 1, 1, monoBits);
    const HDC dc = CreateCompatibleDC(0);
    const HGDIOBJ previous = SelectObject(dc, mono);
    std::string rows;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x)
            rows += GetPixel(dc, x, y) == RGB(255, 255, 255) ? '1' : '0';
    EXPECT_EQ(rows, "1010000001" "0000000011");
    SelectObject(dc, previous);
    DeleteObject(mono);

    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(qRgb(1, 2, 3));
    image.setPixel(2, 1, qRgb(200, 100, 50));
    const QString path = QDir::temp().filePath(QStringLiteral("quendrel-gdi-%1.bmp").arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(image.save(path));
    const QByteArray narrowPath = path.toLatin1();
    const HBITMAP loaded = LoadImageA(0, narrowPath.constData(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
    QFile::remove(path);
    ASSERT_NE(loaded, 0);
    EXPECT_EQ(BitmapImage(loaded).size(), QSize(3, 2));
    SelectObject(dc, loaded);
    EXPECT_EQ(GetPixel(dc, 2, 1), RGB(200, 100, 50));
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(1, 2, 3));
    SelectObject(dc, previous);
    DeleteObject(loaded);
    EXPECT_EQ(LoadImageA(0, "/nonexistent/file.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), 0);
    DeleteDC(dc);
}

TEST(DeviceContexts, PalettesAreKeptButTheScreenHasNone)
{
    LOGPALETTE record;
    record.palNumEntries = 1;
    record.palPalEntry[0] = PALETTEENTRY{10, 20, 30, 0};
    const HPALETTE palette = CreatePalette(&record);
    ASSERT_NE(palette, 0);
    TestSurface surface(1, 1);
    const HPALETTE previous = SelectPalette(surface.dc(), palette, false);
    EXPECT_EQ(previous, GetStockObject(DEFAULT_PALETTE));
    EXPECT_EQ(RealizePalette(surface.dc()), 1u);
    EXPECT_EQ(SelectObject(surface.dc(), palette), 0); // palettes go through SelectPalette
    EXPECT_EQ(GetDeviceCaps(surface.dc(), RASTERCAPS) & RC_PALETTE, 0);
    PALETTEENTRY entries[4];
    EXPECT_EQ(GetSystemPaletteEntries(surface.dc(), 0, 4, entries), 0u);
    EXPECT_FALSE(DeleteObject(palette));
    SelectPalette(surface.dc(), previous, false);
    EXPECT_TRUE(DeleteObject(palette));
}

TEST(DeviceContexts, SystemColoursComeFromOurTable)
{
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(192, 192, 192));
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), RGB(0, 0, 128));
    EXPECT_EQ(GetSysColor(COLOR_MENUBAR), RGB(192, 192, 192));
    EXPECT_EQ(GetSysColor(31), 0);
    const HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    EXPECT_EQ(GetSysColorBrush(COLOR_BTNFACE), face);
    EXPECT_TRUE(DeleteObject(face));
    LOGBRUSH record;
    ASSERT_GT(GetObjectA(face, sizeof record, &record), 0); // still there
    EXPECT_EQ(record.lbColor, RGB(192, 192, 192));
}

} // namespace
} // namespace quendrel::gdi
