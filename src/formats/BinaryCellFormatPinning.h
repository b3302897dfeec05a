#pragma once

// Pinning of one cell format (a BrtXF record of the cell-format list) of
// styles.bin onto its own values, shared by the pruner and the compaction.
// The record's used-attribute word holds one bit per property group: in a
// cell format a set bit says the format states the group itself, a clear one
// that it takes it from its parent; in a style format a set bit says the
// style leaves the group out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quendrel::formats {

// The body of a BrtXF: parent 2, number format 2, font 2, fill 2, border 2,
// rotation 1, indent 1, alignment and protection bits 2, used attributes 2.
inline constexpr std::size_t kXfBodySize = 16;
inline constexpr std::size_t kXfUsedAttributesOffset = 14;

struct CellFormatPin {
    std::uint16_t usedAttributes = 0; // the cell format's word after pinning
    bool pinned = false;              // a group's bit was set
    bool differing = false;           // a group the style includes holds another value in the cell format
};

// The cell format `cell` stated against its style format `style` (both whole
// record bodies); nullopt when either is too short to hold the groups.
[[nodiscard]] std::optional<CellFormatPin> PinCellFormat(std::string_view cell, std::string_view style);

} // namespace quendrel::formats
