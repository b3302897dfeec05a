#pragma once

// The pixels of one bitmap: width x height words, rows packed (stride =
// width). Monochrome surfaces hold the same words, each black or white, so
// that every block operation runs over one format.

#include <QImage>

#include <cstdint>
#include <vector>

#include "platform/gdi/Color.h"

namespace quendrel::gdi {

enum class PixelFormat { Monochrome, Colour32 };

class Surface {
public:
    Surface(int width, int height, PixelFormat format);

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return width_; }
    PixelFormat format() const { return format_; }
    bool monochrome() const { return format_ == PixelFormat::Monochrome; }
    bool contains(int x, int y) const
    {
        return static_cast<unsigned>(x) < static_cast<unsigned>(width_)
            && static_cast<unsigned>(y) < static_cast<unsigned>(height_);
    }

    uint32_t* row(int y) { return words_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_); }
    const uint32_t* row(int y) const { return words_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_); }
    Pixel at(int x, int y) const { return Pixel::FromWord(row(y)[x]); }
    void set(int x, int y, Pixel pixel) { row(y)[x] = pixel.word(); }
    // The pixel this surface would hold for a colour (nearest black or white
    // on a monochrome surface).
    Pixel representable(Pixel pixel) const { return monochrome() ? ToMonochrome(pixel) : pixel; }
    void fill(Pixel pixel);

    // A view over the words (no copy), for QPainter and for showing.
    QImage image();
    // After QPainter drew on a monochrome surface: back to pure black/white.
    void normaliseMonochrome();

private:
    int width_;
    int height_;
    PixelFormat format_;
    std::vector<uint32_t> words_;
};

} // namespace quendrel::gdi
