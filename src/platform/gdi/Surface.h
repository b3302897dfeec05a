#pragma once

// The pixels of one bitmap: width x height words, rows packed (stride =
// width). Monochrome surfaces hold the same words, each black or white, so
// that every block operation runs over one format.
//
// A surface that is one colour throughout (a new bitmap is black, a fill
// paints one colour) keeps that colour instead of writing every word: the
// words are written when something first reads or changes part of them, and
// not at all when a transfer overwrites the whole surface. New bitmaps are
// nearly always filled or copied over straight away, so this saves a pass
// over their memory.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/gdi/Color.h"

namespace quendrel::gdi {

enum class PixelFormat { Monochrome, Colour32 };

// Returns a surface's words to the store of recycled pixel memory.
struct RecycleWords {
    size_t count = 0;
    void operator()(uint32_t* words) const;
};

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

    uint32_t* row(int y)
    {
        writePendingFill();
        return words_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_);
    }
    const uint32_t* row(int y) const
    {
        writePendingFill();
        return words_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_);
    }
    Pixel at(int x, int y) const { return Pixel::FromWord(row(y)[x]); }
    void set(int x, int y, Pixel pixel) { row(y)[x] = pixel.word(); }
    // The pixel this surface would hold for a colour (nearest black or white
    // on a monochrome surface).
    Pixel representable(Pixel pixel) const { return monochrome() ? ToMonochrome(pixel) : pixel; }
    void fill(Pixel pixel) { fillWithWord(representable(pixel).word()); }

    // Every word becomes this one (taken as it is), without touching memory.
    void fillWithWord(uint32_t word) { pendingFill_ = word; }
    // The colour of every pixel while the words are not written yet.
    std::optional<uint32_t> pendingFill() const { return pendingFill_; }
    // For a caller about to write every word: the pending colour is dropped
    // unwritten.
    void discardPendingFill() { pendingFill_.reset(); }

    // After QPainter drew on a monochrome surface: back to pure black/white.
    void normaliseMonochrome();

private:
    void writePendingFill() const
    {
        if (pendingFill_) [[unlikely]]
            writeOutPendingFill();
    }
    void writeOutPendingFill() const;

    int width_;
    int height_;
    PixelFormat format_;
    // Not initialised: pendingFill_ stands for the words until they are written.
    std::unique_ptr<uint32_t[], RecycleWords> words_;
    // Written out lazily, also from the const accessors: the pixels it stands
    // for do not change, only where they are kept.
    mutable std::optional<uint32_t> pendingFill_;
};

} // namespace quendrel::gdi
