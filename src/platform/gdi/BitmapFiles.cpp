#include "platform/gdi/BitmapFiles.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace quendrel::gdi {

namespace {

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_ALPHABITFIELDS = 6;
constexpr size_t kFileHeaderSize = 14;

// Little-endian reads that refuse to leave the bytes.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool has(size_t offset, size_t count) const { return offset <= bytes_.size() && count <= bytes_.size() - offset; }
    uint32_t u8(size_t offset) const { return bytes_[offset]; }
    uint32_t u16(size_t offset) const { return bytes_[offset] | bytes_[offset + 1] << 8; }
    uint32_t u32(size_t offset) const { return u16(offset) | u16(offset + 2) << 16; }
    int32_t s32(size_t offset) const { return static_cast<int32_t>(u32(offset)); }
    const uint8_t* at(size_t offset) const { return bytes_.data() + offset; }
    size_t size() const { return bytes_.size(); }
    std::span<const uint8_t> from(size_t offset) const { return bytes_.subspan(offset); }

private:
    std::span<const uint8_t> bytes_;
};

// One channel of a BI_BITFIELDS mask, scaled to eight bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int width = 0; // bits from the lowest set bit to the highest
    static Channel Of(uint32_t mask)
    {
        Channel c;
        c.mask = mask;
        if (mask != 0) {
            c.shift = std::countr_zero(mask);
            c.width = std::bit_width(mask >> c.shift);
        }
        return c;
    }
    uint32_t value(uint32_t pixel) const
    {
        if (width == 0)
            return 0;
        const uint32_t v = (pixel & mask) >> shift;
        if (width >= 8)
            return (v >> (width - 8)) & 0xFF;
        const uint32_t most = (1u << width) - 1;
        return (v * 255 + most / 2) / most;
    }
};

// The DIB that follows a file header, or sits in an icon directory entry
// (where its height counts the mask rows too).
struct DibLayout {
    int width = 0, height = 0;
    bool topDown = false;
    uint32_t bitsPerPixel = 0, compression = BI_RGB;
    size_t headerSize = 0, paletteOffset = 0, paletteEntries = 0, paletteEntrySize = 4;
    std::array<uint32_t, 4> masks{}; // red, green, blue, alpha
    bool hasMasks = false;
};

bool ReadDibHeader(const Reader& r, size_t at, bool inIcon, DibLayout& d)
{
    if (!r.has(at, 4))
        return false;
    d.headerSize = r.u32(at);
    int64_t width = 0, height = 0;
    uint32_t planes = 0, clrUsed = 0;
    if (d.headerSize == 12) {
        if (!r.has(at, 12))
            return false;
        width = static_cast<int16_t>(r.u16(at + 4));
        height = static_cast<int16_t>(r.u16(at + 6));
        planes = r.u16(at + 8);
        d.bitsPerPixel = r.u16(at + 10);
        d.paletteEntrySize = 3;
    } else if (d.headerSize >= 40 && d.headerSize <= 124) {
        if (!r.has(at, d.headerSize))
            return false;
        width = r.s32(at + 4);
        height = r.s32(at + 8);
        planes = r.u16(at + 12);
        d.bitsPerPixel = r.u16(at + 14);
        d.compression = r.u32(at + 16);
        clrUsed = r.u32(at + 32);
        if (d.headerSize >= 52) {
            for (int i = 0; i < (d.headerSize >= 56 ? 4 : 3); ++i)
                d.masks[static_cast<size_t>(i)] = r.u32(at + 40 + 4 * static_cast<size_t>(i));
            d.hasMasks = true;
        }
    } else {
        return false;
    }
    if (planes != 1 || width <= 0 || height == 0 || height == INT32_MIN)
        return false;
    if (inIcon) {
        if (height < 0)
            return false;
        height /= 2; // the colour rows, then as many mask rows
    }
    d.topDown = height < 0;
    height = height < 0 ? -height : height;
    if (height == 0 || width * height > kMaxFilePixels)
        return false;
    d.width = static_cast<int>(width);
    d.height = static_cast<int>(height);

    switch (d.bitsPerPixel) {
    case 1:
    case 4:
    case 8:
        if (d.compression != BI_RGB && !(d.compression == BI_RLE8 && d.bitsPerPixel == 8)
            && !(d.compression == BI_RLE4 && d.bitsPerPixel == 4))
            return false;
        if (d.compression != BI_RGB && (d.topDown || inIcon))
            return false; // run-length rows go bottom-up only
        d.paletteEntries = clrUsed != 0 ? clrUsed : size_t{1} << d.bitsPerPixel;
        if (d.paletteEntries > (size_t{1} << d.bitsPerPixel))
            return false;
        break;
    case 16:
    case 32:
        if (d.compression == BI_BITFIELDS || d.compression == BI_ALPHABITFIELDS) {
            const size_t count = d.compression == BI_BITFIELDS ? 3 : 4;
            if (d.headerSize == 40) { // the masks follow the header
                if (!r.has(at + 40, count * 4))
                    return false;
                for (size_t i = 0; i < count; ++i)
                    d.masks[i] = r.u32(at + 40 + 4 * i);
                d.headerSize += count * 4;
            } else if (d.headerSize < 52) {
                return false;
            }
            d.hasMasks = true;
        } else if (d.compression == BI_RGB) {
            d.hasMasks = false;
        } else {
            return false;
        }
        break;
    case 24:
        if (d.compression != BI_RGB)
            return false;
        break;
    default: return false;
    }
    if (!d.hasMasks || d.compression == BI_RGB) {
        d.hasMasks = false;
        if (d.bitsPerPixel == 16)
            d.masks = {0x7C00, 0x03E0, 0x001F, 0};
        else if (d.bitsPerPixel == 32)
            d.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    }
    d.paletteOffset = at + d.headerSize;
    if (!r.has(d.paletteOffset, d.paletteEntries * d.paletteEntrySize))
        return false;
    return true;
}

size_t RowBytes(int width, uint32_t bitsPerPixel)
{
    return (static_cast<size_t>(width) * bitsPerPixel + 31) / 32 * 4;
}

bool RunLengthCoded(const DibLayout& d)
{
    return d.compression == BI_RLE8 || d.compression == BI_RLE4;
}

// BI_RLE8 and BI_RLE4: runs of one index (two alternating ones in RLE4),
// literal runs, ends of line, moves. Pixels no run reaches stay black;
// indices past the right edge are dropped, and coding past the last row or
// the end of the bytes ends the picture.
void DecodeRunLengths(const Reader& r, const DibLayout& d, size_t at, const std::array<uint32_t, 256>& palette,
                      uint32_t* words, size_t stride)
{
    const auto w = static_cast<int64_t>(d.width);
    for (int y = 0; y < d.height; ++y)
        std::fill_n(words + static_cast<size_t>(y) * stride, d.width, 0xFF000000u);
    const bool four = d.compression == BI_RLE4;
    int64_t x = 0, row = 0; // row counts from the bottom
    const auto put = [&](uint32_t index) {
        if (x < w && row < d.height)
            words[static_cast<size_t>(d.height - 1 - row) * stride + static_cast<size_t>(x)]
                = index < d.paletteEntries ? palette[index] : 0xFF000000u;
        ++x;
    };
    while (row < d.height && r.has(at, 2)) {
        const uint32_t count = r.u8(at), value = r.u8(at + 1);
        at += 2;
        if (count > 0) {
            for (uint32_t i = 0; i < count; ++i)
                put(four ? (i % 2 == 0 ? value >> 4 : value & 0xF) : value);
        } else if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            if (!r.has(at, 2))
                return;
            x += r.u8(at);
            row += r.u8(at + 1);
            at += 2;
        } else {
            const size_t bytes = four ? (value + 1) / 2 : value;
            if (!r.has(at, bytes))
                return;
            for (uint32_t i = 0; i < value; ++i)
                put(four ? (i % 2 == 0 ? r.u8(at + i / 2) >> 4 : r.u8(at + i / 2) & 0xF) : r.u8(at + i));
            at += (bytes + 1) / 2 * 2; // literal runs end on a 16-bit boundary
        }
    }
}

// The colour rows of a DIB at pixelsAt, top-down into words; false if they
// run past the end (and nothing is written).
bool DecodeDibPixels(const Reader& r, const DibLayout& d, size_t pixelsAt, uint32_t* words, size_t stride,
                     bool& hasAlpha)
{
    const size_t rowBytes = RowBytes(d.width, d.bitsPerPixel);
    if (!RunLengthCoded(d) && !r.has(pixelsAt, rowBytes * static_cast<size_t>(d.height)))
        return false;
    std::array<uint32_t, 256> palette{};
    for (size_t i = 0; i < d.paletteEntries; ++i) {
        const size_t e = d.paletteOffset + i * d.paletteEntrySize;
        palette[i] = 0xFF000000u | r.u8(e + 2) << 16 | r.u8(e + 1) << 8 | r.u8(e);
    }
    if (RunLengthCoded(d)) {
        hasAlpha = false;
        DecodeRunLengths(r, d, pixelsAt, palette, words, stride);
        return true;
    }
    const Channel red = Channel::Of(d.masks[0]), green = Channel::Of(d.masks[1]), blue = Channel::Of(d.masks[2]);
    const Channel alpha = Channel::Of(d.masks[3]);
    hasAlpha = false;
    const auto w = static_cast<size_t>(d.width);
    for (int y = 0; y < d.height; ++y) {
        const int fileRow = d.topDown ? y : d.height - 1 - y;
        const uint8_t* in = r.at(pixelsAt + static_cast<size_t>(fileRow) * rowBytes);
        uint32_t* o = words + static_cast<size_t>(y) * stride;
        switch (d.bitsPerPixel) {
        case 1:
        case 4:
        case 8: {
            const uint32_t bits = d.bitsPerPixel, perByte = 8 / bits, mask = (1u << bits) - 1;
            for (size_t x = 0; x < w; ++x) {
                const uint32_t index = (in[x / perByte] >> (8 - bits * (x % perByte + 1))) & mask;
                o[x] = index < d.paletteEntries ? palette[index] : 0xFF000000u;
            }
            break;
        }
        case 24:
            for (size_t x = 0; x < w; ++x)
                o[x] = 0xFF000000u | uint32_t{in[3 * x + 2]} << 16 | uint32_t{in[3 * x + 1]} << 8 | in[3 * x];
            break;
        case 32:
            if (!d.hasMasks) {
                for (size_t x = 0; x < w; ++x) {
                    uint32_t v;
                    std::memcpy(&v, in + 4 * x, 4);
                    hasAlpha = hasAlpha || (v >> 24) != 0;
                    o[x] = v | 0xFF000000u;
                }
                break;
            }
            [[fallthrough]];
        case 16:
            for (size_t x = 0; x < w; ++x) {
                const uint32_t v = d.bitsPerPixel == 16 ? uint32_t{in[2 * x]} | uint32_t{in[2 * x + 1]} << 8
                                                        : uint32_t{in[4 * x]} | uint32_t{in[4 * x + 1]} << 8
                                                              | uint32_t{in[4 * x + 2]} << 16
                                                              | uint32_t{in[4 * x + 3]} << 24;
                o[x] = 0xFF000000u | red.value(v) << 16 | green.value(v) << 8 | blue.value(v);
                hasAlpha = hasAlpha || alpha.value(v) != 0;
            }
            break;
        }
    }
    return true;
}

bool ReadDibPixels(const Reader& r, const DibLayout& d, size_t pixelsAt, DecodedPixels& out, bool& hasAlpha)
{
    if (!r.has(pixelsAt, RowBytes(d.width, d.bitsPerPixel) * static_cast<size_t>(d.height)))
        return false;
    out.width = d.width;
    out.height = d.height;
    out.words.resize(static_cast<size_t>(d.width) * static_cast<size_t>(d.height));
    return DecodeDibPixels(r, d, pixelsAt, out.words.data(), static_cast<size_t>(d.width), hasAlpha);
}

// A bitmap file's layout and where its rows start, when it can be read whole.
bool ParseBitmapFile(const Reader& r, DibLayout& d, size_t& pixelsAt)
{
    if (!r.has(0, kFileHeaderSize) || r.u8(0) != 'B' || r.u8(1) != 'M' || !ReadDibHeader(r, kFileHeaderSize, false, d))
        return false;
    // The pixel offset of the header; where it is 0 the rows follow the colour table.
    pixelsAt = r.u32(10);
    if (pixelsAt == 0)
        pixelsAt = d.paletteOffset + d.paletteEntries * d.paletteEntrySize;
    if (pixelsAt < kFileHeaderSize + 12 || !r.has(pixelsAt, 0))
        return false;
    if (RunLengthCoded(d)) {
        // The bytes do not bound the picture here: a run of two bytes covers
        // up to 255 pixels, a move more. Refuse what no real coding reaches.
        const uint64_t most = std::max<uint64_t>(uint64_t{1} << 16, uint64_t{r.size() - pixelsAt} * 256);
        return static_cast<uint64_t>(d.width) * static_cast<uint64_t>(d.height) <= most;
    }
    return r.has(pixelsAt, RowBytes(d.width, d.bitsPerPixel) * static_cast<size_t>(d.height));
}

} // namespace

std::optional<BitmapFileSize> BitmapFileSizeOf(std::span<const uint8_t> bytes)
{
    DibLayout d;
    size_t pixelsAt = 0;
    if (!ParseBitmapFile(Reader(bytes), d, pixelsAt))
        return std::nullopt;
    return BitmapFileSize{d.width, d.height};
}

bool DecodeBitmapFile(std::span<const uint8_t> bytes, uint32_t* words, size_t stride)
{
    const Reader r(bytes);
    DibLayout d;
    size_t pixelsAt = 0;
    bool hasAlpha = false;
    return ParseBitmapFile(r, d, pixelsAt) && DecodeDibPixels(r, d, pixelsAt, words, stride, hasAlpha);
}

ImageFileKind ImageFileKindOf(std::span<const uint8_t> bytes)
{
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
        return ImageFileKind::Bitmap;
    if (bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2) && bytes[3] == 0
        && (bytes[4] | bytes[5]) != 0)
        return bytes[2] == 1 ? ImageFileKind::Icon : ImageFileKind::Cursor;
    return ImageFileKind::None;
}

std::optional<DecodedPixels> ReadBitmapFile(std::span<const uint8_t> bytes)
{
    const std::optional<BitmapFileSize> size = BitmapFileSizeOf(bytes);
    if (!size)
        return std::nullopt;
    DecodedPixels out;
    out.width = size->width;
    out.height = size->height;
    out.words.resize(static_cast<size_t>(size->width) * static_cast<size_t>(size->height));
    if (!DecodeBitmapFile(bytes, out.words.data(), static_cast<size_t>(size->width)))
        return std::nullopt;
    return out;
}

std::optional<DecodedPixels> ReadIconFile(std::span<const uint8_t> bytes)
{
    const Reader r(bytes);
    const ImageFileKind kind = ImageFileKindOf(bytes);
    if (kind != ImageFileKind::Icon && kind != ImageFileKind::Cursor)
        return std::nullopt;
    const size_t count = r.u16(4);
    if (!r.has(6, count * 16))
        return std::nullopt;
    // The largest image, the deepest of equals.
    size_t best = count;
    uint64_t bestScore = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t e = 6 + 16 * i;
        const uint64_t side = (r.u8(e) == 0 ? 256 : r.u8(e)) * uint64_t{r.u8(e + 1) == 0 ? 256u : r.u8(e + 1)};
        const uint64_t score = side * 64 + (kind == ImageFileKind::Icon ? r.u16(e + 6) : 0) + 1;
        if (score > bestScore) {
            bestScore = score;
            best = i;
        }
    }
    if (best == count)
        return std::nullopt;
    const size_t entry = 6 + 16 * best;
    const size_t size = r.u32(entry + 8), offset = r.u32(entry + 12);
    if (!r.has(offset, size) || size < 8)
        return std::nullopt;
    const Reader image(bytes.subspan(offset, size));
    DecodedPixels out;
    if (kind == ImageFileKind::Cursor) {
        out.hotspotX = static_cast<int>(r.u16(entry + 4));
        out.hotspotY = static_cast<int>(r.u16(entry + 6));
    }
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (std::memcmp(image.at(0), kPng, 8) == 0) {
        // PNG's own header states the size: refuse one too large before decoding.
        if (!image.has(16, 8))
            return std::nullopt;
        const uint64_t w = uint64_t{image.u8(16)} << 24 | image.u8(17) << 16 | image.u8(18) << 8 | image.u8(19);
        const uint64_t h = uint64_t{image.u8(20)} << 24 | image.u8(21) << 16 | image.u8(22) << 8 | image.u8(23);
        if (w == 0 || h == 0 || w * h > 4096 * 4096)
            return std::nullopt;
        const QImage png = QImage::fromData(image.at(0), static_cast<int>(size), "PNG")
                               .convertToFormat(QImage::Format_ARGB32);
        if (png.isNull())
            return std::nullopt;
        out.width = png.width();
        out.height = png.height();
        out.words.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
        out.transparent.resize(out.words.size());
        for (int y = 0; y < out.height; ++y) {
            const auto* line = reinterpret_cast<const uint32_t*>(png.constScanLine(y));
            for (int x = 0; x < out.width; ++x) {
                const size_t i = static_cast<size_t>(y) * static_cast<size_t>(out.width) + static_cast<size_t>(x);
                out.transparent[i] = (line[x] >> 24) < 128;
                out.words[i] = out.transparent[i] ? 0xFF000000u : line[x] | 0xFF000000u;
            }
        }
        return out;
    }
    DibLayout d;
    if (!ReadDibHeader(image, 0, true, d))
        return std::nullopt;
    const size_t pixelsAt = d.paletteOffset + d.paletteEntries * d.paletteEntrySize;
    bool hasAlpha = false;
    if (!ReadDibPixels(image, d, pixelsAt, out, hasAlpha))
        return std::nullopt;
    out.transparent.assign(out.words.size(), false);
    const size_t maskAt = pixelsAt + RowBytes(d.width, d.bitsPerPixel) * static_cast<size_t>(d.height);
    const size_t maskRow = RowBytes(d.width, 1);
    const bool hasMask = image.has(maskAt, maskRow * static_cast<size_t>(d.height));
    for (int y = 0; y < d.height; ++y) {
        for (int x = 0; x < d.width; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(d.width) + static_cast<size_t>(x);
            bool clear = false;
            if (d.bitsPerPixel == 32 && hasAlpha) {
                const size_t fileRow = static_cast<size_t>(d.height - 1 - y);
                clear = image.u8(pixelsAt + fileRow * RowBytes(d.width, 32) + 4 * static_cast<size_t>(x) + 3) < 128;
            } else if (hasMask) {
                const size_t fileRow = static_cast<size_t>(d.height - 1 - y);
                clear = (image.u8(maskAt + fileRow * maskRow + static_cast<size_t>(x) / 8) >> (7 - x % 8)) & 1;
            }
            out.transparent[i] = clear;
            if (clear)
                out.words[i] = 0xFF000000u;
        }
    }
    if (!hasMask && !(d.bitsPerPixel == 32 && hasAlpha))
        return std::nullopt; // an icon without its mask is cut short
    return out;
}

std::vector<uint8_t> WriteBitmapFile(const uint32_t* words, int width, int height, size_t stride)
{
    const size_t rowBytes = RowBytes(width, 24);
    const size_t pixelBytes = rowBytes * static_cast<size_t>(height);
    const size_t total = kFileHeaderSize + 40 + pixelBytes;
    std::vector<uint8_t> file(total, 0);
    const auto put16 = [&](size_t at, uint32_t v) {
        file[at] = static_cast<uint8_t>(v);
        file[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    const auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(total));
    put32(10, kFileHeaderSize + 40);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    put16(26, 1);
    put16(28, 24);
    put32(34, static_cast<uint32_t>(pixelBytes));
    put32(38, 3780); // 96 dots per inch, in pixels per metre
    put32(42, 3780);
    uint8_t* pixels = file.data() + kFileHeaderSize + 40;
    for (int y = 0; y < height; ++y) {
        const uint32_t* in = words + static_cast<size_t>(height - 1 - y) * stride;
        uint8_t* out = pixels + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < width; ++x) {
            const uint32_t v = in[x];
            out[3 * x] = static_cast<uint8_t>(v);
            out[3 * x + 1] = static_cast<uint8_t>(v >> 8);
            out[3 * x + 2] = static_cast<uint8_t>(v >> 16);
        }
    }
    return file;
}

} // namespace quendrel::gdi
