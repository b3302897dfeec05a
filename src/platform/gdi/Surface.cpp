#include "platform/gdi/Surface.h"

#include <algorithm>

namespace quendrel::gdi {

Surface::Surface(int width, int height, PixelFormat format)
    : width_(width), height_(height), format_(format),
      words_(std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(width) * static_cast<size_t>(height))),
      pendingFill_(Pixel::kBlack) // a new bitmap is black
{
}

void Surface::writeOutPendingFill() const
{
    const uint32_t word = *pendingFill_;
    pendingFill_.reset();
    std::fill_n(words_.get(), static_cast<size_t>(width_) * static_cast<size_t>(height_), word);
}

QImage Surface::image()
{
    writePendingFill();
    return QImage(reinterpret_cast<uchar*>(words_.get()), width_, height_, width_ * 4, QImage::Format_RGB32);
}

void Surface::normaliseMonochrome()
{
    if (!monochrome())
        return;
    if (pendingFill_) {
        pendingFill_ = ToMonochrome(Pixel::FromWord(*pendingFill_)).word();
        return;
    }
    uint32_t* words = words_.get();
    for (size_t i = 0, n = static_cast<size_t>(width_) * static_cast<size_t>(height_); i < n; ++i)
        words[i] = ToMonochrome(Pixel::FromWord(words[i])).word();
}

} // namespace quendrel::gdi
