// Making, selecting, describing and deleting drawing objects.

#include <QFile>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/gdi/BitmapFiles.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/HandleTable.h"
#include "platform/gdi/QtBridge.h"

namespace quendrel::gdi {

namespace {

// Also the memory bound: at four bytes a pixel, 2^28 pixels come to 1 GiB. A 16384 by 16384 bitmap
// is exactly at the limit and still allowed, because the checks use "greater than".
constexpr int64_t kMaxPixels = int64_t{1} << 28;

// Covers just the kinds that a device context holds as its current object. Any other type gives
// nullopt, which GetCurrentObject turns into 0.
std::optional<ObjectKind> KindOfType(uint32_t objectType)
{
    switch (objectType) {
    case OBJ_BITMAP: return ObjectKind::Bitmap;
    case OBJ_PEN: return ObjectKind::Pen;
    case OBJ_BRUSH: return ObjectKind::Brush;
    case OBJ_FONT: return ObjectKind::Font;
    case OBJ_PAL: return ObjectKind::Palette;
    default: return std::nullopt;
    }
}

// Shared size protocol of GetObjectA. A null buffer asks for the size needed, and a short buffer
// gets the leading bytes that fit. The result is the number of bytes copied, so a caller can
// detect a cut-off record by comparing it with the full size.
template <typename Record>
int CopyRecord(const Record& record, int bufferSize, void* buffer)
{
    if (!buffer)
        return static_cast<int>(sizeof(Record));
    // Must come before the cast to size_t: a negative size would turn into a huge one and let the
    // whole record be copied.
    if (bufferSize <= 0)
        return 0;
    const size_t size = std::min(sizeof(Record), static_cast<size_t>(bufferSize));
    std::memcpy(buffer, &record, size);
    return static_cast<int>(size);
}

// Describes the packed layout that CreateBitmap reads, not the way a Surface stores pixels, which
// is one 32-bit word each even in monochrome. Monochrome rows are padded to 16 bits: a width of 17
// gives (17 + 15) / 16 * 2 = 4 bytes, while the same width in colour gives 68.
BITMAP BitmapRecord(const Surface& surface)
{
    BITMAP record;
    record.bmWidth = surface.width();
    record.bmHeight = surface.height();
    record.bmPlanes = 1;
    record.bmBitsPixel = surface.monochrome() ? 1 : 32;
    record.bmWidthBytes = surface.monochrome() ? (surface.width() + 15) / 16 * 2 : surface.width() * 4;
    return record;
}

// The one place here that puts bitmaps in the table, so the size rules hold for each creation
// path. Returns 0 for a refused size.
HBITMAP AddBitmap(int width, int height, PixelFormat format)
{
    // The product is taken in 64 bits, since 65536 by 65536 would overflow an int before it could
    // be compared.
    if (width < 0 || height < 0 || static_cast<int64_t>(width) * height > kMaxPixels)
        return 0;
    // An empty size still yields a real bitmap, one monochrome pixel whatever format was asked
    // for. Callers that copy pixels by the requested size must therefore test for zero themselves,
    // as CreateBitmap does.
    if (width == 0 || height == 0)
        return Handles().add(std::make_unique<BitmapObject>(1, 1, PixelFormat::Monochrome));
    return Handles().add(std::make_unique<BitmapObject>(width, height, format));
}

// Splits decoded pixels into the mask and picture pair that DrawIcon combines. A transparent pixel
// gets a white mask, which keeps the destination, and an opaque one a black mask, which clears it
// first. Icons get their centre as hotspot; cursors keep the one from the file.
HICON AddIcon(const DecodedPixels& pixels, bool isIcon)
{
    auto icon = std::make_unique<IconObject>(pixels.width, pixels.height, isIcon);
    icon->hotspotX = isIcon ? pixels.width / 2 : pixels.hotspotX;
    icon->hotspotY = isIcon ? pixels.height / 2 : pixels.hotspotY;
    for (int y = 0; y < pixels.height; ++y) {
        const size_t first = static_cast<size_t>(y) * static_cast<size_t>(pixels.width);
        std::memcpy(icon->colour.row(y), pixels.words.data() + first, static_cast<size_t>(pixels.width) * 4);
        uint32_t* mask = icon->mask.row(y);
        for (int x = 0; x < pixels.width; ++x)
            mask[x] = pixels.transparent[first + static_cast<size_t>(x)] ? Pixel::kWhite : Pixel::kBlack;
    }
    return Handles().add(std::move(icon));
}

// A whole file read in one piece.
struct FileBytes {
    std::unique_ptr<uint8_t[]> data; // not initialised before the read
    size_t size = 0;
    // A view into data, valid only while this FileBytes lives. LoadImageA keeps the owner in a
    // local for as long as it decodes.
    std::span<const uint8_t> span() const { return {data.get(), size}; }
};

// The whole file, or nothing when it cannot be read or is larger than any
// picture the layer keeps.
std::optional<FileBytes> ReadImageFileBytes(const char* name)
{
    const QByteArray path = QFile::encodeName(FromAnsi(name, -1));
    std::FILE* file = std::fopen(path.constData(), "rb");
    if (!file)
        return std::nullopt;
    // Room for the largest picture at four bytes a pixel plus 1 MiB for headers: 1,073,741,824 +
    // 1,048,576 = 1,074,790,400. That still fits a 32-bit long, and the int that QImage::fromData
    // is given.
    constexpr long kMostBytes = static_cast<long>(kMaxPixels) * 4 + (1L << 20);
    FileBytes bytes;
    // Stays -1 when the first seek fails, so the test for a whole read below fails too.
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0 && (size = std::ftell(file)) >= 0 && size <= kMostBytes
        && std::fseek(file, 0, SEEK_SET) == 0) {
        // The extra byte detects a file that grew after it was measured: the read then returns
        // size + 1 bytes and no longer matches. Plain new[] leaves the buffer unset, which saves
        // clearing up to 1 GiB that is overwritten anyway.
        bytes.data.reset(new uint8_t[static_cast<size_t>(size) + 1]);
        bytes.size = std::fread(bytes.data.get(), 1, static_cast<size_t>(size) + 1, file);
    }
    // Evaluated before fclose, because ferror needs an open stream. An empty file passes and comes
    // back as an empty span.
    const bool whole = size >= 0 && size <= kMostBytes && bytes.size == static_cast<size_t>(size) && !std::ferror(file);
    std::fclose(file);
    if (!whole)
        return std::nullopt; // unreadable, too large, or changed while read
    return bytes;
}

// Takes the hatch at pointer width so that the range is checked before CreateBrushIndirect narrows
// it to int; a large value can't wrap round into a valid hatch.
bool ValidHatch(intptr_t hatch)
{
    return hatch >= HS_HORIZONTAL && hatch <= HS_DIAGCROSS;
}

} // namespace

// Returns the handle that was selected before, so the caller can put it back later, or 0 when
// nothing was changed. Palettes are refused here and go through SelectPalette.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ handle)
{
    HandleTable& table = Handles();
    DeviceContext* dc = table.dc(hdc);
    GdiObject* object = table.find(handle);
    if (!dc || !object)
        return 0;
    switch (object->kind) {
    case ObjectKind::Bitmap:
        // The screen's bitmap is replaced only by HandleTable::resizeScreen, which calls select
        // directly and so bypasses this test.
        if (dc->dcKind != DcKind::Memory)
            return 0;
        // Has to precede the selection count test: a bitmap already in this DC has a count of 1
        // and would otherwise be refused.
        if (dc->bitmapHandle == handle)
            return handle;
        // Stock bitmaps are exempt, so any number of memory DCs can hold the same one.
        if (!object->stock && object->selections > 0)
            return 0; // a bitmap lives in one memory DC at a time
        break;
    case ObjectKind::Pen:
    case ObjectKind::Brush:
    case ObjectKind::Font: break;
    case ObjectKind::Palette:
    case ObjectKind::DeviceContext:
    case ObjectKind::Icon: return 0;
    }
    // Read before select, which overwrites the field it comes from.
    const HGDIOBJ previous = SelectedHandle(*dc, object->kind);
    table.select(*dc, object->kind, handle);
    return previous;
}

HGDIOBJ GetCurrentObject(HDC hdc, uint32_t objectType)
{
    DeviceContext* dc = Handles().dc(hdc);
    const std::optional<ObjectKind> kind = KindOfType(objectType);
    return dc && kind ? SelectedHandle(*dc, *kind) : 0;
}

// Reverse of KindOfType, with device contexts added: a memory DC reports OBJ_MEMDC and any other
// DC kind OBJ_DC. An unknown handle gives 0, as does an icon.
uint32_t GetObjectType(HGDIOBJ handle)
{
    GdiObject* object = Handles().find(handle);
    if (!object)
        return 0;
    switch (object->kind) {
    case ObjectKind::Bitmap: return OBJ_BITMAP;
    case ObjectKind::Pen: return OBJ_PEN;
    case ObjectKind::Brush: return OBJ_BRUSH;
    case ObjectKind::Font: return OBJ_FONT;
    case ObjectKind::Palette: return OBJ_PAL;
    case ObjectKind::DeviceContext:
        return static_cast<DeviceContext*>(object)->dcKind == DcKind::Memory ? OBJ_MEMDC : OBJ_DC;
    case ObjectKind::Icon: return 0; // not a drawing object
    }
    return 0;
}

// Builds the public record for the object's kind and leaves the size rules to CopyRecord. Pens
// report their width in the x of a POINT, with y at 0.
int GetObjectA(HGDIOBJ handle, int bufferSize, void* buffer)
{
    GdiObject* object = Handles().find(handle);
    if (!object)
        return 0;
    switch (object->kind) {
    case ObjectKind::Bitmap:
        return CopyRecord(BitmapRecord(static_cast<BitmapObject*>(object)->surface), bufferSize, buffer);
    case ObjectKind::Pen: {
        const auto& pen = *static_cast<PenObject*>(object);
        return CopyRecord(LOGPEN{pen.style, POINT{pen.width, 0}, pen.colour.value()}, bufferSize, buffer);
    }
    case ObjectKind::Brush: {
        const auto& brush = *static_cast<BrushObject*>(object);
        return CopyRecord(LOGBRUSH{brush.style, brush.colour.value(), brush.hatch}, bufferSize, buffer);
    }
    case ObjectKind::Font: return CopyRecord(static_cast<FontObject*>(object)->logFont, bufferSize, buffer);
    case ObjectKind::Palette: {
        // A palette reports only its entry count, as a 16-bit value. For the default palette the
        // buffer receives 20 and the function returns 2, the bytes copied.
        const auto count = static_cast<uint16_t>(static_cast<PaletteObject*>(object)->entries.size());
        return CopyRecord(count, bufferSize, buffer);
    }
    case ObjectKind::DeviceContext:
    case ObjectKind::Icon: return 0;
    }
    return 0;
}

int GetObject(HGDIOBJ handle, int bufferSize, void* buffer)
{
    return GetObjectA(handle, bufferSize, buffer);
}

// Removes an object only when no device context has it selected, since contexts refer to it by
// handle and, for bitmaps, by pointer as well. Icons are refused here and go through DestroyIcon.
bool DeleteObject(HGDIOBJ handle)
{
    HandleTable& table = Handles();
    GdiObject* object = table.find(handle);
    if (!object || object->kind == ObjectKind::DeviceContext || object->kind == ObjectKind::Icon)
        return false;
    // Reports success but keeps the object. Tested before the selection count, so deleting the
    // stock black pen returns true even while the screen DC uses it.
    if (object->stock)
        return true;
    if (object->selections > 0)
        return false;
    table.remove(handle);
    return true;
}

HGDIOBJ GetStockObject(int index)
{
    return Handles().stock(index);
}

// Only a memory DC passes on its format: if it holds a monochrome bitmap, the new one is
// monochrome too. A zero handle or the screen gives 32-bit colour, and an invalid nonzero handle
// gives 0.
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height)
{
    PixelFormat format = PixelFormat::Colour32;
    if (hdc != 0) {
        DeviceContext* dc = Handles().dc(hdc);
        if (!dc)
            return 0;
        if (dc->dcKind == DcKind::Memory && dc->surface())
            format = dc->surface()->format();
    }
    return AddBitmap(width, height, format);
}

// Creates the bitmap first, then unpacks the caller's bits into one word per pixel. The caller
// must supply height rows in the layout BitmapRecord describes, since no length is passed that
// could be checked.
HBITMAP CreateBitmap(int width, int height, uint32_t planes, uint32_t bitsPerPixel, const void* bits)
{
    if (planes != 1 && planes != 0)
        return 0;
    const bool monochrome = bitsPerPixel == 1;
    // The depth matters only when there is data to read. A 24-bit request without bits gets a
    // 32-bit bitmap, but the same request with bits is refused.
    if (bits && !monochrome && bitsPerPixel != 32)
        return 0;
    const HBITMAP handle = AddBitmap(width, height, monochrome ? PixelFormat::Monochrome : PixelFormat::Colour32);
    BitmapObject* bitmap = Handles().bitmap(handle);
    // A failed creation leaves handle at 0, so returning it reports the failure. With a zero width
    // or height the bitmap is the single pixel made by AddBitmap, and the bits are ignored.
    if (!bitmap || !bits || width == 0 || height == 0)
        return handle;
    Surface& surface = bitmap->surface;
    const auto* bytes = static_cast<const uint8_t*>(bits);
    // Rows start on 16-bit boundaries: a width of 10 takes (10 + 15) / 16 * 2 = 2 bytes.
    const size_t monoRowBytes = static_cast<size_t>((width + 15) / 16 * 2);
    for (int y = 0; y < height; ++y) {
        uint32_t* row = surface.row(y);
        for (int x = 0; x < width; ++x) {
            if (monochrome) {
                const uint8_t byte = bytes[static_cast<size_t>(y) * monoRowBytes + static_cast<size_t>(x / 8)];
                // The leftmost pixel is the highest bit. For x = 10 the byte is number 1 of the
                // row and the shift is 7 - 2 = 5. A set bit becomes white.
                row[x] = (byte >> (7 - x % 8)) & 1 ? Pixel::kWhite : Pixel::kBlack;
            } else {
                uint32_t word;
                // memcpy because the caller's buffer need not be aligned for 32-bit reads.
                std::memcpy(&word, bytes + (static_cast<size_t>(y) * width + x) * 4, 4);
                row[x] = Pixel::FromWord(word).word();
            }
        }
    }
    return handle;
}

// Converts to 32-bit RGB first, so each pixel is one word as in a Surface. Copying row by row
// keeps the two strides independent of each other.
HBITMAP CreateBitmapFromImage(const QImage& image)
{
    if (image.isNull())
        return 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const HBITMAP handle = AddBitmap(rgb.width(), rgb.height(), PixelFormat::Colour32);
    BitmapObject* bitmap = Handles().bitmap(handle);
    if (!bitmap)
        return 0;
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(bitmap->surface.row(y), rgb.constScanLine(y), static_cast<size_t>(rgb.width()) * 4);
    return handle;
}

// Loads from files only; without LR_LOADFROMFILE the result is 0. The file's content, not its
// name, selects the decoder. A width or height of 0 keeps the picture's own size, and for icons
// and cursors both are ignored.
HANDLE LoadImageA(HINSTANCE, const char* name, uint32_t type, int width, int height, uint32_t flags)
{
    if (!(flags & LR_LOADFROMFILE) || !name || width < 0 || height < 0)
        return 0;
    const std::optional<FileBytes> file = ReadImageFileBytes(name);
    if (!file)
        return 0;
    const std::span<const uint8_t> bytes = file->span();
    const ImageFileKind kind = ImageFileKindOf(bytes);
    if (type == IMAGE_ICON || type == IMAGE_CURSOR) {
        // Either file kind serves either request. The requested type decides how the result
        // behaves: a cursor file loaded as IMAGE_ICON gets the centre as its hotspot.
        if (kind != ImageFileKind::Icon && kind != ImageFileKind::Cursor)
            return 0;
        const std::optional<DecodedPixels> pixels = ReadIconFile(bytes);
        return pixels ? AddIcon(*pixels, type == IMAGE_ICON) : 0;
    }
    if (type != IMAGE_BITMAP)
        return 0;
    if (kind == ImageFileKind::Bitmap) {
        const std::optional<BitmapFileSize> size = BitmapFileSizeOf(bytes);
        if (!size)
            return 0;
        // Scaling needs a decoded copy to read from, so this path goes through a temporary
        // picture, while the unscaled path below decodes in place.
        if (width != 0 || height != 0) {
            const std::optional<DecodedPixels> pixels = ReadBitmapFile(bytes);
            if (!pixels)
                return 0;
            // Wraps the decoded words without copying them, so pixels must outlive the image and
            // anything sharing its data. CreateBitmapFromImage makes its own copy before this
            // scope ends.
            const QImage image(reinterpret_cast<const uchar*>(pixels->words.data()), pixels->width, pixels->height,
                               pixels->width * 4, QImage::Format_RGB32);
            // Each side is chosen on its own and the aspect ratio is not kept: a 200 by 100
            // picture loaded with width 50 and height 0 becomes 50 by 100.
            return CreateBitmapFromImage(
                image.scaled(width > 0 ? width : image.width(), height > 0 ? height : image.height()));
        }
        // Straight into the bitmap's own words.
        const HBITMAP handle = AddBitmap(size->width, size->height, PixelFormat::Colour32);
        BitmapObject* bitmap = Handles().bitmap(handle);
        if (!bitmap)
            return 0;
        bitmap->surface.discardPendingFill();
        DecodeBitmapFile(bytes, bitmap->surface.row(0), static_cast<size_t>(bitmap->surface.stride()));
        return handle;
    }
    // Bitmap files have returned by now, so this refuses an icon or cursor file requested as
    // IMAGE_BITMAP rather than letting Qt try it.
    if (kind != ImageFileKind::None)
        return 0;
    // Other picture formats the system reads (PNG, JPEG, ...).
    QImage image = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
    if (image.isNull() || static_cast<int64_t>(image.width()) * image.height() > kMaxPixels)
        return 0;
    if (width > 0 || height > 0)
        image = image.scaled(width > 0 ? width : image.width(), height > 0 ? height : image.height());
    return CreateBitmapFromImage(image);
}

// Copies the pixels out of both bitmaps, so the caller still owns them and may delete them
// afterwards.
HICON CreateIconIndirect(const ICONINFO* info)
{
    if (!info)
        return 0;
    HandleTable& table = Handles();
    const BitmapObject* mask = table.bitmap(info->hbmMask);
    const BitmapObject* colour = table.bitmap(info->hbmColor);
    if (!mask)
        return 0;
    // Without a colour bitmap the mask holds both halves, one above the other.
    const int width = mask->surface.width();
    // With a 32 by 64 mask and no colour bitmap, rows 0 to 31 are the mask and rows 32 to 63 the
    // picture of a 32 by 32 icon. An odd last row is ignored, and a mask one row high gives 0 and
    // is refused below.
    const int height = colour ? mask->surface.height() : mask->surface.height() / 2;
    // The copy loop uses one width and height for both bitmaps, so a mismatch would read past the
    // smaller one.
    if (height <= 0 || (colour && (colour->surface.width() != width || colour->surface.height() != height)))
        return 0;
    auto icon = std::make_unique<IconObject>(width, height, info->fIcon);
    icon->hotspotX = info->fIcon ? width / 2 : static_cast<int>(info->xHotspot);
    icon->hotspotY = info->fIcon ? height / 2 : static_cast<int>(info->yHotspot);
    for (int y = 0; y < height; ++y) {
        // Four bytes a pixel holds for the mask too, because monochrome surfaces also store whole
        // words.
        std::memcpy(icon->mask.row(y), mask->surface.row(y), static_cast<size_t>(width) * 4);
        const uint32_t* source = colour ? colour->surface.row(y) : mask->surface.row(y + height);
        std::memcpy(icon->colour.row(y), source, static_cast<size_t>(width) * 4);
    }
    return table.add(std::move(icon));
}

// Hands out two new bitmaps with copies of the icon's pixels. They belong to the caller, who has
// to release both with DeleteObject; the icon itself is unchanged.
bool GetIconInfo(HICON handle, ICONINFO* info)
{
    const IconObject* icon = Handles().icon(handle);
    if (!icon || !info)
        return false;
    const int width = icon->colour.width(), height = icon->colour.height();
    info->fIcon = icon->isIcon;
    info->xHotspot = static_cast<uint32_t>(icon->hotspotX);
    info->yHotspot = static_cast<uint32_t>(icon->hotspotY);
    // The icon pointer stays valid across these additions: the table may move its slots as it
    // grows, but each object sits in its own allocation.
    info->hbmMask = AddBitmap(width, height, PixelFormat::Monochrome);
    info->hbmColor = AddBitmap(width, height, PixelFormat::Colour32);
    BitmapObject* mask = Handles().bitmap(info->hbmMask);
    BitmapObject* colour = Handles().bitmap(info->hbmColor);
    if (!mask || !colour)
        return false;
    for (int y = 0; y < height; ++y) {
        std::memcpy(mask->surface.row(y), icon->mask.row(y), static_cast<size_t>(width) * 4);
        std::memcpy(colour->surface.row(y), icon->colour.row(y), static_cast<size_t>(width) * 4);
    }
    return true;
}

// The lookup by kind keeps this from removing pens, bitmaps or contexts. No selection count is
// checked, since SelectObject never accepts an icon.
bool DestroyIcon(HICON handle)
{
    if (!Handles().icon(handle))
        return false;
    Handles().remove(handle);
    return true;
}

// Icons and cursors are the same object type, told apart only by isIcon, so one removal path
// serves both.
bool DestroyCursor(HCURSOR handle)
{
    return DestroyIcon(handle);
}

// Draws at original size with the top left corner at x, y; the hotspot plays no part.
bool DrawIcon(HDC hdc, int x, int y, HICON handle)
{
    DeviceContext* dc = Handles().dc(hdc);
    Surface* dest = dc ? dc->surface() : nullptr;
    const IconObject* icon = Handles().icon(handle);
    if (!dest || !icon)
        return false;
    // The mask ANDs, the picture XORs: where the mask is black the picture shows.
    for (int row = 0; row < icon->colour.height(); ++row) {
        const int dy = y + row;
        for (int column = 0; column < icon->colour.width(); ++column) {
            const int dx = x + column;
            // Clips pixel by pixel, so an icon may lie partly or wholly outside the surface, even
            // at negative coordinates, and the call still returns true.
            if (!dest->contains(dx, dy))
                continue;
            const uint32_t m = icon->mask.row(row)[column] & Pixel::kChannels;
            const uint32_t c = icon->colour.row(row)[column] & Pixel::kChannels;
            const uint32_t d = dest->row(dy)[dx];
            // Take a destination of 0x336699. A black mask with picture 0xFF0000 gives 0xFF0000; a
            // white mask with a black picture leaves 0x336699; a white mask with a white picture
            // inverts it to 0xCC9966.
            dest->set(dx, dy, dest->representable(Pixel::FromWord(((d & m) ^ c))));
        }
    }
    return true;
}

HPEN CreatePen(int style, int width, COLORREF colour)
{
    // As an unsigned value a negative style becomes very large, so the single upper bound rejects
    // it too.
    const auto lineStyle = static_cast<uint32_t>(style);
    if (lineStyle > PS_INSIDEFRAME)
        return 0;
    auto pen = std::make_unique<PenObject>();
    // Set before the style, whose test reads the adjusted width. PS_DASH with width 3 turns into
    // PS_SOLID; with width 0 it stays dashed, one pixel wide.
    pen->width = std::max(width, 1);
    // Dashed and dotted lines exist only one pixel wide.
    pen->style = pen->width > 1 && lineStyle >= PS_DASH && lineStyle <= PS_DASHDOTDOT ? PS_SOLID : lineStyle;
    pen->colour = ColorRef::FromBgr(colour);
    return Handles().add(std::move(pen));
}

// Only the bits under PS_STYLE_MASK are checked, and the style is stored whole, so the extra bits
// from ExtCreatePen survive. Unlike CreatePen, it keeps a wide dashed pen dashed.
HPEN CreatePenIndirect(const LOGPEN* record)
{
    if (!record || (record->lopnStyle & PS_STYLE_MASK) > PS_INSIDEFRAME)
        return 0;
    auto pen = std::make_unique<PenObject>();
    pen->style = record->lopnStyle;
    pen->width = std::max(record->lopnWidth.x, 1);
    pen->colour = ColorRef::FromBgr(record->lopnColor);
    return Handles().add(std::move(pen));
}

// Reduces the request to a LOGPEN for CreatePenIndirect. Only solid brushes are accepted, and the
// last two arguments have no effect.
HPEN ExtCreatePen(uint32_t style, uint32_t width, const LOGBRUSH* brush, uint32_t, const uint32_t*)
{
    if (!brush || brush->lbStyle != BS_SOLID)
        return 0;
    // Limited before the cast to a signed value: a width of 0x80000000 would turn negative and end
    // up as 1 instead of 32767.
    LOGPEN record{style, POINT{static_cast<int32_t>(std::min<uint32_t>(width, 0x7FFF)), 0}, brush->lbColor};
    if ((style & PS_TYPE_MASK) == PS_COSMETIC)
        record.lopnWidth.x = 1;
    return CreatePenIndirect(&record);
}

// Common path for each brush created through this API, so the style and hatch checks are made only
// here. Solid, null and hatched are accepted; other styles return 0.
HBRUSH CreateBrushIndirect(const LOGBRUSH* record)
{
    if (!record)
        return 0;
    if (record->lbStyle != BS_SOLID && record->lbStyle != BS_NULL && record->lbStyle != BS_HATCHED)
        return 0;
    if (record->lbStyle == BS_HATCHED && !ValidHatch(record->lbHatch))
        return 0;
    auto brush = std::make_unique<BrushObject>();
    brush->style = record->lbStyle;
    brush->colour = ColorRef::FromBgr(record->lbColor);
    // Cleared for the other styles, so GetObjectA doesn't report a leftover value from the
    // caller's record.
    brush->hatch = record->lbStyle == BS_HATCHED ? static_cast<int>(record->lbHatch) : 0;
    return Handles().add(std::move(brush));
}

HBRUSH CreateSolidBrush(COLORREF colour)
{
    const LOGBRUSH record{BS_SOLID, colour, 0};
    return CreateBrushIndirect(&record);
}

HBRUSH CreateHatchBrush(int hatch, COLORREF colour)
{
    const LOGBRUSH record{BS_HATCHED, colour, hatch};
    return CreateBrushIndirect(&record);
}

// Copies the entries, so the record can be freed afterwards. The caller must provide palNumEntries
// of them following the header; an empty palette is refused.
HPALETTE CreatePalette(const LOGPALETTE* record)
{
    if (!record || record->palNumEntries == 0)
        return 0;
    auto palette = std::make_unique<PaletteObject>();
    palette->entries.assign(record->palPalEntry, record->palPalEntry + record->palNumEntries);
    return Handles().add(std::move(palette));
}

// Works on any kind of device context, and the bool has no effect. Going through select keeps the
// count right, so DeleteObject refuses this palette until another one replaces it.
HPALETTE SelectPalette(HDC hdc, HPALETTE palette, bool)
{
    HandleTable& table = Handles();
    DeviceContext* dc = table.dc(hdc);
    if (!dc || !table.palette(palette))
        return 0;
    const HPALETTE previous = dc->palette;
    table.select(*dc, ObjectKind::Palette, palette);
    return previous;
}

// Maps nothing and only reports the size of the selected palette, which is 20 for the default one.
// An invalid context gives 0xFFFFFFFF, so that it differs from a count of 0.
uint32_t RealizePalette(HDC hdc)
{
    DeviceContext* dc = Handles().dc(hdc);
    if (!dc)
        return 0xFFFFFFFFu;
    const PaletteObject* palette = Handles().palette(dc->palette);
    return palette ? static_cast<uint32_t>(palette->entries.size()) : 0;
}

// There is no realized state to reset; the result only tells whether the handle names a brush or a
// palette.
bool UnrealizeObject(HGDIOBJ handle)
{
    return Handles().brush(handle) || Handles().palette(handle);
}

// Reports that there are no system palette entries and leaves the caller's buffer untouched.
uint32_t GetSystemPaletteEntries(HDC, uint32_t, uint32_t, PALETTEENTRY*)
{
    return 0;
}

} // namespace quendrel::gdi
