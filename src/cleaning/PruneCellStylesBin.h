#pragma once

// Cell-style pruning for the binary workbook format (.xlsb). Its named cell
// styles live in the binary part xl/styles.bin, a sequence of records, so the
// part is cleaned in place: the custom style records of the style list go,
// every other byte stays.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/PruneCellStyles.h"
#include "platform/kernel/Errors.h"

namespace quendrel {

// The only file name PruneCellStylesBin accepts (compared exactly).
inline constexpr std::string_view kStylePartFileName = "styles.bin";

// The style part does not have the record layout the pruning relies on; the
// part is left unchanged.
class StylePartFormatError : public Error {
public:
    using Error::Error;
};

// Every entry of the style list is custom. Removing them all would leave the
// workbook without its Normal style, so the part is left unchanged. An error,
// not a message and false: false would make the caller tell the user that no
// custom style was found, while the package handling restores the workbook on
// an error and shows this reason.
class NoBuiltInStyleError : public Error {
public:
    using Error::Error;
};

struct BinaryStylePruning {
    std::string bytes;        // the part with the custom entries taken out
    std::size_t removedCount; // 0: nothing to remove, `bytes` equals the input
    std::vector<std::string> removedNames; // in list order, UTF-8
};

// The pure core: keeps every style entry marked built-in, drops the others and
// sets the list's count to the number kept. Throws StylePartFormatError for a
// part that does not parse and NoBuiltInStyleError for a list that would keep
// no entry.
BinaryStylePruning PruneCellStylesBinBytes(std::string_view part);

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
