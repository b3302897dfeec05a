#pragma once

// Cell-style pruning for the Excel 97-2003 format (.xls, BIFF8). The named
// cell styles are STYLE records of the Workbook stream's global part, so the
// stream is edited as records: the custom styles go, with their continuation
// and extension records, and the stream positions that other records hold are
// moved by what went. Every other byte stays.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/kernel/Errors.h"

namespace quendrel {

// The stream is not a BIFF8 workbook stream whose records can be walked; the
// message says where and why.
class WorkbookStreamFormatError : public Error {
public:
    using Error::Error;
};

// The workbook is encrypted with a password (a FILEPASS record): its records
// cannot be read, let alone edited.
class EncryptedWorkbookError : public Error {
public:
    using Error::Error;
};

struct StyleRecordPruning {
    std::string bytes;        // the stream with the custom styles taken out
    std::size_t removedCount; // 0: nothing to remove, `bytes` equals the input
};

// The pure core. A STYLE record without its built-in bit goes with its
// CONTINUE records and the STYLEEXT (and CONTINUEFRT records) that follows it,
// unless that STYLEEXT marks the style built-in (Excel writes its newer
// built-in styles, such as Accent1, that way). The sheet positions of
// BOUNDSHEET, the string positions of EXTSST and the row block positions of
// INDEX follow the removal. Throws WorkbookStreamFormatError for a stream that
// does not walk, EncryptedWorkbookError, and NoBuiltInStyleError when no style
// would be left.
StyleRecordPruning PruneStyleRecords(std::string_view workbookStream);

} // namespace quendrel
