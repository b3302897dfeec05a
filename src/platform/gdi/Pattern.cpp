/*
 * Turns the brush selected into a device context into an 8 by 8 tile of destination pixel words,
 * then hands that tile out row by row. Pattern::From resolves the colours once against the target
 * surface, using HatchRows for the line bits. fillRow afterwards only indexes the tile, so it
 * never looks up a handle and does not see later changes to the DC.
 */
#include "platform/gdi/Pattern.h"

#include <algorithm>

#include "platform/gdi/HandleTable.h"

namespace quendrel::gdi {

std::array<uint8_t, 8> HatchRows(int hatch)
{
    std::array<uint8_t, 8> rows{};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool forward = x == y;         // "\" from top left
            const bool backward = x + y == 7;    // "/" from bottom left
            bool set = false;
            switch (hatch) {
            case HS_HORIZONTAL: set = y == 7; break;
            case HS_VERTICAL: set = x == 7; break;
            case HS_FDIAGONAL: set = forward; break;
            case HS_BDIAGONAL: set = backward; break;
            case HS_CROSS: set = x == 7 || y == 7; break;
            case HS_DIAGCROSS: set = forward || backward; break;
            // An unknown hatch sets no bits, so the whole tile becomes gap.
            default: break;
            }
            if (set)
                rows[static_cast<size_t>(y)] |= static_cast<uint8_t>(0x80 >> x);
        }
    }
    return rows;
}

Pattern Pattern::From(const DeviceContext& dc, const Surface& target)
{
    Pattern pattern;
    const BrushObject* brush = Handles().brush(dc.brush);
    if (!brush || !brush->fills())
        return pattern;
    pattern.present_ = true;
    pattern.origin_ = dc.brushOrigin;
    // Passed through representable, so the word is one the target's pixel format can hold.
    const uint32_t line = target.representable(ToPixel(brush->colour)).word();
    if (brush->style == BS_SOLID) {
        for (auto& row : pattern.words_)
            row.fill(line);
        return pattern;
    }
    pattern.solid_ = false;
    pattern.transparentGaps_ = dc.bkMode == TRANSPARENT;
    pattern.lineBits_ = HatchRows(brush->hatch);
    const uint32_t gap = target.representable(ToPixel(dc.bkColour)).word();
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 8; ++x)
            pattern.words_[y][x] = (pattern.lineBits_[y] >> (7 - x)) & 1 ? line : gap;
    return pattern;
}

void Pattern::fillRow(int x, int y, int n, uint32_t* words, uint8_t* writeMask) const
{
    // C++ remainders keep the sign, hence the second step: an offset of -3 gives -3, then 5, so
    // the tile also repeats left of and above the origin.
    const auto py = static_cast<size_t>(((y - origin_.y) % 8 + 8) % 8);
    const int px = ((x - origin_.x) % 8 + 8) % 8;
    const auto& row = words_[py];
    for (int i = 0; i < n; ++i)
        words[i] = row[static_cast<size_t>((px + i) & 7)];
    if (!writeMask)
        return;
    // Without transparent gaps each pixel is written, so solid brushes get a mask of ones.
    for (int i = 0; i < n; ++i)
        writeMask[i] = transparentGaps_ ? (lineBits_[py] >> (7 - ((px + i) & 7))) & 1 : 1;
}

} // namespace quendrel::gdi
