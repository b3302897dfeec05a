#pragma once

// Cell-style pruning for the binary workbook format (.xlsb), the file side:
// the extracted xl/styles.bin is read, pruned by the formats library's core
// and written back, and the count told.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/PruneCellStyles.h"
#include "formats/PruneCellStylesBin.h"

namespace quendrel {

// The only file name PruneCellStylesBin accepts (compared exactly).
inline constexpr std::string_view kStylePartFileName = "styles.bin";

using formats::BinaryStylePruning;
using formats::NoBuiltInStyleError;
using formats::PruneCellStylesBinBytes;
using formats::StylePartFormatError;

// Same contract as PruneCellStyles, for a part extracted as "styles.bin":
// true when entries were removed, the file rewritten and the count shown;
// false (nothing written, no message) when no file is at the path, its name is
// not exactly "styles.bin", or nothing is to be removed. The two errors above
// are thrown with the path in their text, the file left as it was; so are
// StyleSheetTooLargeError for a file beyond kMaxStyleSheetBytes (not read) and
// the file-system object's errors.
bool PruneCellStylesBin(const std::string& stylesPath);
// The same through the run's file-system object.
bool PruneCellStylesBin(scripting::FileSystemObject& fileSystem, const std::string& stylesPath,
                        const MessageSink& show = {});

} // namespace quendrel
