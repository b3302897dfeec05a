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

// What a run may do besides removing the custom styles.
struct StyleRecordOptions {
    // Every cell XF whose parent style XF no kept style names (whether its
    // style goes now or went before) is pinned and then names Normal's
    // style XF as its parent, so that every cell has a named style.
    bool rebaseOntoNormal = false;
};

struct StyleRecordPruning {
    std::string bytes;            // the stream with the custom styles taken out
    std::size_t removedCount = 0; // 0 (and nothing pinned or re-based): `bytes` equals the input
    BiffVersion version = BiffVersion::Biff8;
    std::vector<std::string> removedNames; // in stream order, UTF-8
    CellFormatPinning pinning;             // the cell XFs of the removed (or nameless) styles
    std::size_t reparentedCount = 0;       // cell XFs that now name Normal's style XF

    // Whether `bytes` differ from the input.
    [[nodiscard]] bool Changed() const { return removedCount > 0 || pinning.Pinned() || reparentedCount > 0; }
};

// The pure core. A STYLE record without its built-in bit goes with its
// CONTINUE records and, in BIFF8, the STYLEEXT (and CONTINUEFRT records) that
// follows it, unless that STYLEEXT marks the style built-in (Excel writes its
// newer built-in styles, such as Accent1, that way). The sheet positions of
// BOUNDSHEET, the string positions of EXTSST and the row block positions of
// INDEX follow the removal. Before a style goes, each cell XF of its style XF
// (when no kept style names that XF too) sets the used-attribute bit of every
// group it took from the style, in place: readers that fall back to their
// default style once the name is gone show the cell as before. A BIFF2
// stream has no named styles: nothing goes.
// Throws WorkbookStreamFormatError for a stream that does not walk (or an
// Excel 4.0 workbook of several sheets, whose layout is not edited),
// EncryptedWorkbookError, and NoBuiltInStyleError when no style would be left.
[[nodiscard]] StyleRecordPruning PruneStyleRecords(std::string_view workbookStream,
                                                   const StyleRecordOptions& options = {});

} // namespace quendrel::formats
