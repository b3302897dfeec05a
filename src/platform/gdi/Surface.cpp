#include "platform/gdi/Surface.h"

#include <algorithm>

namespace quendrel::gdi {

Surface::Surface(int width, int height, PixelFormat format)
    : width_(width), height_(height), format_(format),
      words_(static_cast<size_t>(width) * static_cast<size_t>(height), Pixel::kBlack)
{
}

void Surface::fill(Pixel pixel)
{
    std::fill(words_.begin(), words_.end(), representable(pixel).word());
}

QImage Surface::image()
{
    return QImage(reinterpret_cast<uchar*>(words_.data()), width_, height_, width_ * 4, QImage::Format_RGB32);
}

void Surface::normaliseMonochrome()
{
    if (!monochrome())
        return;
    for (uint32_t& word : words_)
        word = ToMonochrome(Pixel::FromWord(word)).word();
}

} // namespace quendrel::gdi
