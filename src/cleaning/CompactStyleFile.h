#pragma once

// The file side of compaction: the extracted style part is read through the
// given file-system object, compacted, written back when formats were
// removed, and the outcome told.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "formats/CompactCellStyleFormats.h"

namespace quendrel {

namespace scripting {
class FileSystemObject;
}

using StylePartCompactor = std::function<formats::CellStyleFormatCompaction(std::string_view)>;

// Compacts the file at `stylesPath`. True when formats were removed or cell
// formats reparented: the file was rewritten and the count with the part's size, from `sizeBefore` (the
// size as taken out of the workbook) to now, shown. A part that is refused,
// or has nothing to remove, is left as it was and the message says which;
// both answer false, as does a missing file (no message). The file-system
// object's errors pass through. The message goes to `show`, or is shown at
// once when that is empty.
bool CompactStyleFile(scripting::FileSystemObject& fileSystem, const std::string& stylesPath,
                      std::uint64_t sizeBefore, const StylePartCompactor& compact,
                      const std::function<void(const std::u16string&)>& show = {});

} // namespace quendrel
