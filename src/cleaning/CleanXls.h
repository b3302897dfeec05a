#pragma once

// The .xls workbook of every version cleaned where it is: its record stream
// loses the custom style records. From Excel 5.0 on the stream (`Workbook`
// or `Book`) is shortened inside the compound file, whose every other byte
// stays; an Excel 2, 3 or 4 file is the record stream itself. The file is
// then replaced through the safe write path, and only when a style went.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cleaning/CleaningOptions.h"
#include "formats/CellFormatPinning.h"
#include "errors/Errors.h"

#include "formats/FormatError.h"

namespace quendrel {

// Larger .xls files are refused before they are read.
inline constexpr std::uint64_t kMaxXlsBytes = std::uint64_t{1} << 30;

// The workbook cannot be cleaned (encrypted, damaged, no workbook inside, or
// no .xls at all); it was not changed. Its kind says which, as for every
// format.
class XlsRefusedError : public formats::FormatError {
public:
    using FormatError::FormatError;
};

struct NativeXlsCleaning {
    std::size_t removedCount = 0; // 0: nothing to remove
    bool changed = false;         // false: nothing to write
    std::string newBytes;         // the whole new file
    std::vector<std::string> removedNames;
    std::string version;          // "Excel 5.0/95", ...
    std::size_t streamBytesBefore = 0, streamBytesAfter = 0; // the record stream's
    formats::CellFormatPinning pinning; // the cell XFs of removed (or, compacting, nameless) styles
    std::size_t reparentedCount = 0;    // compacting: cell XFs now based on Normal
    bool compact = false;               // asked to base the cell XFs of nameless styles on Normal
};

// Reads and checks the whole .xls at `path` and makes its cleaned bytes,
// having changed nothing. With `options.compact`, every cell XF whose style
// has no name is based on Normal as well (its XFs cannot go: the cells number
// them). Throws XlsRefusedError, naming the file and the reason (a web page
// or text saved as .xls among them), and PlatformError when it cannot be read.
NativeXlsCleaning PrepareNativeXlsCleaning(const std::string& path, const CleaningOptions& options = {});

// Gives the thread's CleaningReport, if any, what the cleaning found.
void ReportNativeXlsCleaning(const NativeXlsCleaning& cleaning);

// Writes a prepared cleaning (nothing when nothing changes) and tells the
// user: the count message, or "Không Có styles Rác Nào"; when compacting,
// what was based on Normal; then "Đã Thực Hiện Xong".
void FinishNativeXlsCleaning(const std::string& path, const NativeXlsCleaning& cleaning);

} // namespace quendrel
