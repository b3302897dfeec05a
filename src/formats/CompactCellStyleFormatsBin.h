#pragma once

// Compaction of the cell-style formats of a binary workbook's style part
// (xl/styles.bin). Its records allow the same as the XML form: the style
// formats are the XF records between the cell-style-XF list's opening and
// closing records, the cell XF records name theirs by a 2-byte parent index,
// and the style records by a 4-byte XF index. Records that go are removed
// whole; references are patched in place, so every other byte stays.

#include <string_view>

#include "formats/CompactCellStyleFormats.h"

namespace quendrel::formats {

// The pure core: the same contract as CompactCellStyleFormatsText. A cell
// format whose parent no style record names first states the property groups
// it takes from that parent (its used-attribute bits, in place), then takes
// the style format of Normal (the built-in style of index 0) as its parent;
// without Normal it keeps its parent. A cell format whose parent index is
// 0xFFFF has no style format and is left alone.
// A part whose records do not frame, or whose lists are repeated or not
// closed, is refused as malformed.
[[nodiscard]] CellStyleFormatCompaction CompactCellStyleFormatsBinBytes(std::string_view part);

} // namespace quendrel::formats
