#pragma once

// Pinning: before a named style goes, the cell formats that take a property
// from it (number format, font, fill, border, alignment, protection) state
// that property themselves, so that no reader, whether it inherits from the
// parent by the format's apply flags or by value, shows a cell differently
// once the style's name is gone. What Excel writes already holds the style's
// values in the cell format; only the flag changes then. Where the cell
// format's own value differs from its style's, readers disagree already; the
// cell format keeps its own value (what Excel shows) and is counted.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quendrel::formats {

struct CellFormatPinning {
    // Cell formats that now state a property they took from a removed style.
    std::size_t pinnedFormats = 0;
    // Their positions, ascending (as differingFormats), so that what the
    // pruning and then the compaction pinned is counted once.
    std::vector<std::uint32_t> pinnedPositions;
    // The positions (in the cell-format list; for .xls the XF index the cell
    // records use) of the cell formats of removed styles that hold an own
    // value differing from their style's in a group the style includes,
    // pinned now or applied already (readers that merge the parent's value,
    // as Gnumeric does, showed the style's there), in ascending order.
    std::vector<std::uint32_t> differingFormats;

    [[nodiscard]] bool Pinned() const { return pinnedFormats > 0; }
};

} // namespace quendrel::formats
