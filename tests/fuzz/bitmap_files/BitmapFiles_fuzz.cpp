// The bitmap and icon readers on any bytes: no crash, pixels no more than the
// bytes can describe, and a bitmap that reads writes back to the same pixels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/gdi/BitmapFiles.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Run-length coding is the densest layout the readers take: they refuse more
// than 256 pixels a byte (beyond a small picture).
void CheckShape(const quendrel::gdi::DecodedPixels& pixels, std::size_t size)
{
    Check(pixels.width > 0 && pixels.height > 0);
    Check(pixels.words.size() == static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height));
    Check(pixels.words.size() <= std::max<std::size_t>(size * 256, std::size_t{1} << 16));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quendrel::gdi;
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto bitmap = ReadBitmapFile(bytes)) {
        CheckShape(*bitmap, size);
        const auto file = WriteBitmapFile(bitmap->words.data(), bitmap->width, bitmap->height,
                                          static_cast<std::size_t>(bitmap->width));
        const auto back = ReadBitmapFile(file);
        Check(back && back->words == bitmap->words);
    }
    if (const auto icon = ReadIconFile(bytes)) {
        Check(icon->width > 0 && icon->height > 0);
        Check(icon->transparent.size() == icon->words.size());
    }
    return 0;
}
