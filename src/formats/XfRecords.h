#pragma once

// The cell formats of an .xls record stream (XF records, Excel 3 to Excel
// 97-2003): cell XFs and style XFs in one list, a cell XF naming its parent
// style XF by its position in that list. Each XF holds six used-attribute
// bits, one a property group (number format, font, alignment, border, fill,
// protection): in a cell XF a set bit states the group itself, a cleared one
// takes it from the parent; in a style XF a cleared bit includes the group
// in the style. Where the fields lie differs from version to version.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/CellFormatPinning.h"
#include "formats/PruneStyleRecords.h"

namespace quendrel::formats {

// An XF record's body in the stream.
struct XfRecordSpan {
    std::size_t body;
    std::size_t size;
};

// The record type of an XF in `version`; nothing for Excel 2, whose cell
// formats have no parent.
[[nodiscard]] std::optional<std::uint16_t> XfRecordType(BiffVersion version);

struct XfPinning {
    CellFormatPinning pinning;
    std::size_t reparentedCount = 0;
};

// Every cell XF whose parent is a style XF marked in `orphanedStyles` (by XF
// index; marks on cell XFs count for nothing) states, in place, each group
// it takes from that style; with `rebaseOnto`, a style XF, it also names that
// one as its parent. Records keep their size. A cell XF is counted as
// differing where its own value differs from its style's in a group the
// style includes. Throws WorkbookStreamFormatError for an XF record too
// short for its version's fields.
[[nodiscard]] XfPinning PinCellFormats(std::string& stream, BiffVersion version,
                                       const std::vector<XfRecordSpan>& xfs,
                                       const std::vector<bool>& orphanedStyles,
                                       std::optional<std::size_t> rebaseOnto);

} // namespace quendrel::formats
