#pragma once

// Cell-style pruning for the binary workbook format (.xlsb), the pure core. Its named cell
// styles live in the binary part xl/styles.bin, a sequence of records, so the
// part is cleaned in place: the custom style records of the style list go,
// every other byte stays.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "formats/CellFormatPinning.h"
#include "formats/FormatError.h"

namespace quendrel::formats {

// The style part does not have the record layout the pruning relies on; the
// part is left unchanged.
QUENDREL_FORMAT_ERROR(StylePartFormatError, Damaged);

// Every entry of the style list is custom. Removing them all would leave the
// workbook without its Normal style, so the part is left unchanged. An error,
// not a message and false: false would make the caller tell the user that no
// custom style was found, while the package handling restores the workbook on
// an error and shows this reason.
QUENDREL_FORMAT_ERROR(NoBuiltInStyleError, NoBuiltInStyle);

struct BinaryStylePruning {
    std::string bytes;        // the part with the custom entries taken out
    std::size_t removedCount; // 0: nothing to remove, `bytes` equals the input
    std::vector<std::string> removedNames; // in list order, UTF-8
    CellFormatPinning pinning;             // the cell formats of the removed styles
};

// The pure core: keeps every style entry marked built-in, drops the others and
// sets the list's count to the number kept. Throws StylePartFormatError for a
// part that does not parse and NoBuiltInStyleError for a list that would keep
// no entry.
[[nodiscard]] BinaryStylePruning PruneCellStylesBinBytes(std::string_view part);

} // namespace quendrel::formats
