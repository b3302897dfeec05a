#pragma once

// The workbook formats the service takes, decided by the extension of the
// name the client gives and checked against the first bytes of the upload.

#include <optional>
#include <string>
#include <string_view>

namespace quendrel::serve {

enum class WorkbookFormat { Xlsx, Xlsm, Xlam, Xlsb, Xls };

// The format of a client's file name by its extension (any case), or nothing.
std::optional<WorkbookFormat> FormatOfName(std::string_view clientName);

// "xlsx", "xlsm", ...: the name in results and the extension the service's
// own copy of an upload is given.
std::string_view FormatName(WorkbookFormat format);

std::string_view ContentTypeOf(WorkbookFormat format);

// What the first bytes of an upload say about it.
enum class Signature {
    Matches,   // a zip package for the zip formats; a compound file (or what the engine converts) for .xls
    Encrypted, // a compound file under a zip format's name: Office's encrypted package
    Foreign,   // neither: not a workbook
};
Signature CheckSignature(WorkbookFormat format, std::string_view firstBytes);

// How many first bytes CheckSignature looks at.
inline constexpr std::size_t kSignatureBytes = 8;

} // namespace quendrel::serve
