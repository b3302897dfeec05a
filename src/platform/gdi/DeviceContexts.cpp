// Device contexts: memory DCs, the screen, window surfaces, and what a window
// needs to show one.

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstring>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/HandleTable.h"
#include "platform/gdi/QtBridge.h"

namespace quendrel::gdi {

namespace {

// GetDesktopWindow hands this out and GetDC compares against it; it is never looked up in the
// handle table.
constexpr HWND kDesktopWindow = 0x00010010;
constexpr int kLogicalPixelsPerInch = 96;

// Registers a context and selects one object of each kind into it, so that it starts complete.
// Answers 0 when the table gives no handle; the bitmap is then left untouched and remains the
// caller's to remove.
HDC MakeDc(DcKind kind, HBITMAP bitmap)
{
    HandleTable& table = Handles();
    const HDC handle = table.add(std::make_unique<DeviceContext>(kind));
    if (handle == 0)
        return 0;
    DeviceContext& dc = *table.dc(handle);
    table.select(dc, ObjectKind::Bitmap, bitmap);
    table.select(dc, ObjectKind::Pen, table.stock(BLACK_PEN));
    table.select(dc, ObjectKind::Brush, table.stock(WHITE_BRUSH));
    table.select(dc, ObjectKind::Font, table.stock(SYSTEM_FONT));
    table.select(dc, ObjectKind::Palette, table.stock(DEFAULT_PALETTE));
    return handle;
}

const Surface& Screen()
{
    return *Handles().dc(Handles().screenDc())->surface();
}

} // namespace

HDC CreateCompatibleDC(HDC hdc)
{
    // hdc is only checked, with 0 standing for the screen. Its format is not carried over: the new
    // context starts with the table's default bitmap whatever hdc holds.
    if (hdc != 0 && !Handles().dc(hdc))
        return 0;
    return MakeDc(DcKind::Memory, Handles().defaultBitmap());
}

bool DeleteDC(HDC hdc)
{
    HandleTable& table = Handles();
    DeviceContext* dc = table.dc(hdc);
    // The screen context is shared by everyone who calls GetDC, so it cannot be deleted.
    if (!dc || dc->dcKind == DcKind::Screen)
        return false;
    // Only a window context owns its bitmap, made in CreateWindowSurfaceDC; a memory context's
    // bitmap belongs to whoever selected it. The handle has to be read before the loop below
    // deselects it.
    const HBITMAP ownBitmap = dc->dcKind == DcKind::Window ? dc->bitmapHandle : 0;
    for (ObjectKind kind : {ObjectKind::Bitmap, ObjectKind::Pen, ObjectKind::Brush, ObjectKind::Font,
                            ObjectKind::Palette})
        table.select(*dc, kind, 0);
    table.remove(hdc);
    // The bitmap goes last, when no context refers to it any longer.
    if (ownBitmap != 0)
        table.remove(ownBitmap);
    return true;
}

HWND GetDesktopWindow()
{
    return kDesktopWindow;
}

HDC GetDC(HWND hwnd)
{
    return hwnd == 0 || hwnd == kDesktopWindow ? Handles().screenDc() : 0;
}

HDC GetWindowDC(HWND hwnd)
{
    return GetDC(hwnd);
}

int ReleaseDC(HWND, HDC hdc)
{
    DeviceContext* dc = Handles().dc(hdc);
    // Memory and window contexts answer 0 here; they end with DeleteDC.
    if (!dc || dc->dcKind != DcKind::Screen)
        return 0;
    // The screen DC is shared: whoever gets it next finds the default state.
    HandleTable& table = Handles();
    // The bitmap is left out of this reset because it is the screen image itself.
    table.select(*dc, ObjectKind::Pen, table.stock(BLACK_PEN));
    table.select(*dc, ObjectKind::Brush, table.stock(WHITE_BRUSH));
    table.select(*dc, ObjectKind::Font, table.stock(SYSTEM_FONT));
    table.select(*dc, ObjectKind::Palette, table.stock(DEFAULT_PALETTE));
    dc->resetState();
    return 1;
}

bool ShowsRealScreen()
{
    // qGuiApp comes first, so Qt is not asked about platform or screen before an application
    // exists.
    return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb") && QGuiApplication::primaryScreen();
}

void RefreshScreenFromDisplay()
{
    if (!ShowsRealScreen())
        return;
    // Format_RGB32 has the same 32-bit words as a colour surface, which lets the rows below be
    // copied as bytes.
    const QImage shown
        = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    if (shown.isNull())
        return;
    HandleTable& table = Handles();
    const Surface* current = table.dc(table.screenDc())->surface();
    // Resizing clears the image, so it happens only when the size differs.
    if (current->width() != shown.width() || current->height() != shown.height())
        table.resizeScreen(shown.width(), shown.height());
    // Looked up again instead of reusing current, because the resize may have changed the surface.
    Surface& screen = *table.dc(table.screenDc())->surface();
    for (int y = 0; y < shown.height(); ++y)
        std::memcpy(screen.row(y), shown.constScanLine(y), static_cast<size_t>(shown.width()) * 4);
}

bool SystemParametersInfoA(uint32_t action, uint32_t, void* data, uint32_t)
{
    if (action != SPI_GETWORKAREA || !data)
        return false;
    RECT area{0, 0, Screen().width(), Screen().height()};
    if (ShowsRealScreen()) {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // QRect's right() and bottom() name the last pixel inside, while RECT ends one past it:
        // for a width of 1920 from 0, right() is 1919 and the RECT gets 1920.
        area = RECT{available.left(), available.top(), available.right() + 1, available.bottom() + 1};
    }
    std::memcpy(data, &area, sizeof area);
    return true;
}

void SetScreenSize(int width, int height)
{
    if (width > 0 && height > 0)
        Handles().resizeScreen(width, height);
}

HDC CreateWindowSurfaceDC(int width, int height)
{
    // Widening to 64 bits before multiplying keeps large sizes from overflowing the check. 16384 x
    // 16384 is exactly 1 << 28 and still passes.
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > (1 << 28))
        return 0;
    HandleTable& table = Handles();
    auto bitmap = std::make_unique<BitmapObject>(width, height, PixelFormat::Colour32);
    const HBITMAP bitmapHandle = table.add(std::move(bitmap));
    const HDC dc = MakeDc(DcKind::Window, bitmapHandle);
    // Without a context nothing would own the bitmap, so it is taken out of the table again.
    if (dc == 0)
        table.remove(bitmapHandle);
    return dc;
}

// Wraps the surface's memory without copying it. The image shows later drawing and is valid only
// while the surface lives, so a caller that keeps it past DeleteDC needs a copy.
QImage ImageOf(Surface& surface)
{
    return QImage(reinterpret_cast<uchar*>(surface.row(0)), surface.width(), surface.height(), surface.width() * 4,
                  QImage::Format_RGB32);
}

QImage SurfaceImage(HDC hdc)
{
    DeviceContext* dc = Handles().dc(hdc);
    return dc && dc->surface() ? ImageOf(*dc->surface()) : QImage();
}

QImage BitmapImage(HBITMAP bitmap)
{
    BitmapObject* object = Handles().bitmap(bitmap);
    return object ? ImageOf(object->surface) : QImage();
}

int GetDeviceCaps(HDC hdc, int index)
{
    if (!Handles().dc(hdc))
        return 0;
    // Any valid context gets the screen's figures, even a memory context holding a monochrome
    // bitmap.
    const Surface& screen = Screen();
    switch (index) {
    case DRIVERVERSION: return 0x4000;
    case TECHNOLOGY: return DT_RASDISPLAY;
    // Millimetres at 25.4 to the inch, in whole numbers: 1920 * 254 / 960 gives 508, and a height
    // of 1080 gives 285, rounded down.
    case HORZSIZE: return screen.width() * 254 / (kLogicalPixelsPerInch * 10);
    case VERTSIZE: return screen.height() * 254 / (kLogicalPixelsPerInch * 10);
    case HORZRES:
    case DESKTOPHORZRES: return screen.width();
    case VERTRES:
    case DESKTOPVERTRES: return screen.height();
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMBRUSHES:
    case NUMPENS:
    // -1 is the platform's answer for a device with no fixed, small number of these.
    case NUMCOLORS: return -1;
    case NUMFONTS: return 0;
    case RASTERCAPS: return RC_BITBLT | RC_STRETCHBLT;
    case LOGPIXELSX:
    case LOGPIXELSY: return kLogicalPixelsPerInch;
    case SIZEPALETTE:
    case NUMRESERVED: return 0;
    case COLORRES: return 24;
    default: return 0;
    }
}

} // namespace quendrel::gdi
