#pragma once

// The pattern of a raster operation: the brush selected into the destination,
// in the destination's pixel format, aligned to the brush origin. Hatched
// brushes draw their lines in the brush colour over the background colour, or
// over nothing (the destination stays) in TRANSPARENT mode.

#include <array>
#include <cstdint>

#include "platform/gdi/Objects.h"

namespace quendrel::gdi {

// Row bits of the six hatches, most significant bit = leftmost pixel.
std::array<uint8_t, 8> HatchRows(int hatch);

class Pattern {
public:
    // No pattern: the DC has no usable brush, or a hollow one.
    static Pattern From(const DeviceContext& dc, const Surface& target);

    bool present() const { return present_; }
    // A hatch in TRANSPARENT mode leaves its gaps alone.
    bool hasGaps() const { return transparentGaps_; }
    bool solid() const { return solid_; }
    uint32_t solidWord() const { return words_[0][0]; }
    // Pattern words and the gap mask (0 = keep destination) for n pixels from
    // device point (x, y).
    void fillRow(int x, int y, int n, uint32_t* words, uint8_t* writeMask) const;

private:
    bool present_ = false;
    bool solid_ = true;
    bool transparentGaps_ = false;
    POINT origin_;
    std::array<std::array<uint32_t, 8>, 8> words_{};
    std::array<uint8_t, 8> lineBits_{};
};

} // namespace quendrel::gdi
