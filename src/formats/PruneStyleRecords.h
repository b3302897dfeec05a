#pragma once

// Cell-style pruning for every .xls version, Excel 2 to Excel 97-2003 (BIFF2
// to BIFF8). The named cell styles are STYLE records of the record stream's
// first part (the workbook globals, or the one worksheet of an Excel 3 or 4
// file), so the stream is edited as records: the custom styles go, with their
// continuation and extension records, and the stream positions that other
// records hold are moved by what went. Every other byte stays.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "formats/CellFormatPinning.h"
#include "formats/FormatError.h"

namespace quendrel::formats {

// The stream is not a record stream whose records can be walked; the message
// says where and why.
QUENDREL_FORMAT_ERROR(WorkbookStreamFormatError, Damaged);

// The workbook is encrypted with a password (a FILEPASS record): its records
// cannot be read, let alone edited.
QUENDREL_FORMAT_ERROR(EncryptedWorkbookError, Encrypted);

// The record layouts the editor knows. Excel 5.0 and Excel 95 (BIFF5, BIFF7)
// share one.
enum class BiffVersion { Biff2, Biff3, Biff4, Biff5, Biff8 };

// "Excel 2.1", "Excel 5.0/95", ...: how the user knows the version.
[[nodiscard]] const char* BiffVersionName(BiffVersion version);

// The version the stream's first record, a BOF, gives; nothing when it does
// not begin with a BOF record of a known version.
[[nodiscard]] std::optional<BiffVersion> BiffVersionOf(std::string_view stream);

struct StyleRecordPruning {
    std::string bytes;        // the stream with the custom styles taken out
    std::size_t removedCount; // 0: nothing to remove, `bytes` equals the input
    BiffVersion version;
    std::vector<std::string> removedNames; // in stream order, UTF-8
    CellFormatPinning pinning;             // the cell XFs of the removed styles
};

// The pure core. A STYLE record without its built-in bit goes with its
// CONTINUE records and, in BIFF8, the STYLEEXT (and CONTINUEFRT records) that
// follows it, unless that STYLEEXT marks the style built-in (Excel writes its
// newer built-in styles, such as Accent1, that way). The sheet positions of
// BOUNDSHEET, the string positions of EXTSST and the row block positions of
// INDEX follow the removal. A BIFF2 stream has no named styles: nothing goes.
// Throws WorkbookStreamFormatError for a stream that does not walk (or an
// Excel 4.0 workbook of several sheets, whose layout is not edited),
// EncryptedWorkbookError, and NoBuiltInStyleError when no style would be left.
[[nodiscard]] StyleRecordPruning PruneStyleRecords(std::string_view workbookStream);

} // namespace quendrel::formats
