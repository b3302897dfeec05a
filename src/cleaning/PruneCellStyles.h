#pragma once

// Removes the custom named cell styles from an extracted style sheet
// (styles.xml), the file side: the formats library's core edits the bytes,
// this reads and writes the file and tells the count.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/PruneCellStyles.h"

namespace quendrel::scripting {
class FileSystemObject;
}

namespace quendrel {

using formats::CellStylePruning;
using formats::kMaxStyleSheetBytes;
using formats::PruneCellStylesText;
using formats::StyleSheetTooLargeError;

// The only file name PruneCellStyles accepts (compared exactly).
inline constexpr std::string_view kStyleSheetFileName = "styles.xml";

// "Đã Xóa Xong:  <count> styles Rác".
[[nodiscard]] std::u16string RemovedStylesMessage(std::size_t removedCount);

// What a pruner makes of a style part: its new bytes and how many entries went.
struct StyleFilePruning {
    std::string bytes;
    std::size_t removedCount = 0;
    std::vector<std::string> removedNames;
    formats::CellFormatPinning pinning;
};

// Where a pruner's count message goes: shown at once when empty; a caller
// that writes the result later holds it back until the write has succeeded.
using MessageSink = std::function<void(const std::u16string&)>;

// The file side every style pruner shares, through the run's file-system
// object: no file at `stylesPath` or a name other than `fileName` (exactly)
// is false; a file beyond kMaxStyleSheetBytes is refused unread; the file is
// rewritten and the count message given to `show` only when `prune` removed
// entries. The thread's CleaningReport, if any, gets the count, the names,
// the pinning and the part's size before and after.
bool PruneStyleFile(scripting::FileSystemObject& fileSystem, const std::string& stylesPath,
                    std::string_view fileName, const std::function<StyleFilePruning(std::string_view)>& prune,
                    const MessageSink& show = {});

// Prunes the style sheet at `stylesPath` through its own file-system object.
// Returns true when entries were removed: the file was rewritten and the
// count message shown. Returns false, writing nothing and showing nothing,
// when no file is at the path, its name is not exactly "styles.xml", or
// nothing is to be removed. Throws StyleSheetTooLargeError for a file beyond
// kMaxStyleSheetBytes (not read) and the file-system object's errors.
bool PruneCellStyles(const std::string& stylesPath);
// The same through the run's file-system object.
bool PruneCellStyles(scripting::FileSystemObject& fileSystem, const std::string& stylesPath,
                     const MessageSink& show = {});

} // namespace quendrel
