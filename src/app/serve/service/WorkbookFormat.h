#pragma once

// The workbook formats the service takes, decided by the extension of the
// name the client gives and checked against the first bytes of the upload.

#include <optional>
#include <string>
#include <string_view>

#include "cleaning/WorkbookJob.h"

namespace quendrel::serve {

// The format of a client's file name by its extension (any case), and its
// name in results and as the extension of the service's own copy of an
// upload: the cleaning's, decided the one way.
using quendrel::FormatName;
using quendrel::FormatOfName;
using quendrel::WorkbookFormat;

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
