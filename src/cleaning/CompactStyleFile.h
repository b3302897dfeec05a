#pragma once

// The file side of compaction: the extracted style part is read through its
// own file-system object, compacted, written back when formats were removed,
// and the outcome told.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cleaning/CompactCellStyleFormats.h"

namespace quendrel {

using StylePartCompactor = std::function<CellStyleFormatCompaction(std::string_view)>;

// Compacts the file at `stylesPath`. True when formats were removed: the file
// was rewritten and the count with the part's size, from `sizeBefore` (the
// size as taken out of the workbook) to now, shown. A part that is refused,
// or has nothing to remove, is left as it was and the message says which;
// both answer false, as does a missing file (no message). The file-system
// object's errors pass through.
bool CompactStyleFile(const std::string& stylesPath, std::uint64_t sizeBefore, const StylePartCompactor& compact);

} // namespace quendrel
