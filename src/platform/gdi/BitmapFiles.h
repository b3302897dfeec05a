#pragma once

// The platform's bitmap file format (BMP and DIB), and icon and cursor files,
// read from bytes and written to bytes. The readers judge the bytes alone,
// never a file name, and refuse anything they cannot read whole: a size that
// is zero, negative or larger than the bytes hold, a depth or compression
// that does not exist, a colour table or pixel rows past the end. They
// allocate no more than the pixels the bytes really describe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quendrel::gdi {

// Pixels as the layer keeps them: words 0xFFRRGGBB, rows top-down, packed.
struct DecodedPixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> words;
    // Icons and cursors: true where the picture is transparent; hotspot of a cursor.
    std::vector<bool> transparent;
    int hotspotX = 0;
    int hotspotY = 0;
};

enum class ImageFileKind { None, Bitmap, Icon, Cursor };

// What the bytes are, from their first bytes.
ImageFileKind ImageFileKindOf(std::span<const uint8_t> bytes);

// A bitmap file: 1, 4, 8, 16, 24 or 32 bits per pixel, bottom-up or top-down,
// with or without a colour table, BI_RGB, BI_BITFIELDS or run-length coded
// (BI_RLE8, BI_RLE4), every header size from the 12-byte core header to the
// 124-byte fifth version.
std::optional<DecodedPixels> ReadBitmapFile(std::span<const uint8_t> bytes);
// The same in two steps, for a caller that keeps the pixels elsewhere: the
// size (when the file can be read whole), then the rows top-down into words.
struct BitmapFileSize {
    int width = 0;
    int height = 0;
};
std::optional<BitmapFileSize> BitmapFileSizeOf(std::span<const uint8_t> bytes);
bool DecodeBitmapFile(std::span<const uint8_t> bytes, uint32_t* words, size_t stride);
// An icon or cursor file: its largest image, a bitmap with its AND mask or a
// PNG (32-bit images take their transparency from alpha).
std::optional<DecodedPixels> ReadIconFile(std::span<const uint8_t> bytes);

// A 24-bit bottom-up bitmap file of the words (0xFFRRGGBB, top-down rows).
std::vector<uint8_t> WriteBitmapFile(const uint32_t* words, int width, int height, size_t stride);

// Pixels beyond which a file is refused (as bitmaps of the layer).
inline constexpr int64_t kMaxFilePixels = int64_t{1} << 28;

} // namespace quendrel::gdi
