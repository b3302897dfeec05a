#include "platform/gdi/Surface.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quendrel::gdi {

namespace {

// Pixel memory of freed bitmaps, kept for the next bitmap of the same size. A
// drawing that makes and drops a few scratch bitmaps per frame then reuses
// memory that is mapped and still in cache; otherwise the allocator may hand
// the pages back to the system and each new bitmap faults in fresh ones, a
// fault per 4 KiB. Small buffers are left to the allocator, which keeps them.
class RecycledWords {
public:
    // Never destroyed: bitmaps held by other static objects may be freed
    // after it would have been.
    static RecycledWords& Instance()
    {
        static RecycledWords& store = *new RecycledWords;
        return store;
    }

    uint32_t* take(size_t count)
    {
        if (count >= kSmallest) {
            const std::lock_guard lock(mutex_);
            // The most recently freed first: it is the likeliest still in cache.
            for (auto kept = buffers_.rbegin(); kept != buffers_.rend(); ++kept) {
                if (kept->count == count) {
                    uint32_t* words = kept->words;
                    bytesKept_ -= count * 4;
                    buffers_.erase(std::next(kept).base());
                    return words;
                }
            }
        }
        return new uint32_t[count]; // not initialised: the surface's pending fill stands for the words
    }

    void give(uint32_t* words, size_t count)
    {
        if (count >= kSmallest) {
            const std::lock_guard lock(mutex_);
            if (bytesKept_ + count * 4 <= kMostBytesKept) {
                buffers_.push_back(Buffer{words, count});
                bytesKept_ += count * 4;
                return;
            }
        }
        delete[] words;
    }

private:
    static constexpr size_t kSmallest = 16 * 1024;          // words (64 KiB)
    static constexpr size_t kMostBytesKept = size_t{16} << 20; // two screen-sized bitmaps
    struct Buffer {
        uint32_t* words;
        size_t count;
    };
    std::mutex mutex_;
    std::vector<Buffer> buffers_;
    size_t bytesKept_ = 0;
};

} // namespace

void RecycleWords::operator()(uint32_t* words) const
{
    RecycledWords::Instance().give(words, count);
}

Surface::Surface(int width, int height, PixelFormat format)
    : width_(width), height_(height), format_(format),
      words_(RecycledWords::Instance().take(static_cast<size_t>(width) * static_cast<size_t>(height)),
             RecycleWords{static_cast<size_t>(width) * static_cast<size_t>(height)}),
      pendingFill_(Pixel::kBlack) // a new bitmap is black
{
}

void Surface::writeOutPendingFill() const
{
    const uint32_t word = *pendingFill_;
    pendingFill_.reset();
    std::fill_n(words_.get(), static_cast<size_t>(width_) * static_cast<size_t>(height_), word);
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
