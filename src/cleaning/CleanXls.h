#pragma once

// The .xls workbook cleaned where it is, without the spreadsheet engine: its
// Workbook stream loses the custom style records and is shortened inside the
// compound file, whose every other byte stays; the file is then replaced
// through the safe write path. Only older or unusual .xls files still go
// through the engine.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/kernel/Errors.h"

namespace quendrel {

// Larger .xls files are refused before they are read.
inline constexpr std::uint64_t kMaxXlsBytes = std::uint64_t{1} << 30;

// The workbook cannot be cleaned (encrypted, damaged, no workbook inside, or
// an old one whose conversion would lose its macros); it was not changed.
class XlsRefusedError : public Error {
public:
    using Error::Error;
};

struct NativeXlsCleaning {
    std::size_t removedCount = 0; // 0: nothing to remove, nothing to write
    std::string newBytes;         // the whole new file
};

// Reads and checks the whole .xls at `path` and makes its cleaned bytes.
// Answers nothing, having changed nothing, for a workbook the engine has to
// convert: an Excel 5.0/95 workbook without macros or embedded objects, or a
// file that is no compound file at all (a web page or text saved as .xls, or
// a workbook older than Excel 5.0). Throws XlsRefusedError, naming the file,
// and PlatformError when it cannot be read.
std::optional<NativeXlsCleaning> PrepareNativeXlsCleaning(const std::string& path);

// Writes a prepared cleaning (nothing when nothing goes) and tells the user:
// the count message, or "Không Có styles Rác Nào"; then "Đã Thực Hiện Xong".
void FinishNativeXlsCleaning(const std::string& path, const NativeXlsCleaning& cleaning);

} // namespace quendrel
