#pragma once

// Removes the custom named cell styles from an extracted style sheet
// (styles.xml). The file is edited as bytes: the entries of the cellStyles
// list that carry no "builtinId" go, the list's count follows, and every other
// byte stays as it was.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/Errors.h"

namespace quendrel::scripting {
class FileSystemObject;
}

namespace quendrel {

// Larger style sheets are refused before they are read (the package handling
// refuses to inflate one beyond it as well).
inline constexpr std::uint64_t kMaxStyleSheetBytes = std::uint64_t{256} << 20;

// The only file name PruneCellStyles accepts (compared exactly).
inline constexpr std::string_view kStyleSheetFileName = "styles.xml";

// The style sheet is larger than kMaxStyleSheetBytes; it was left unchanged.
class StyleSheetTooLargeError : public Error {
public:
    using Error::Error;
};

struct CellStylePruning {
    std::string text;         // the style sheet with the custom entries taken out
    std::size_t removedCount; // entries removed; 0: `text` equals the input
    std::vector<std::string> removedNames; // their names, entities decoded, in list order
};

// The pure core, one pass over the bytes. Entries of the first cellStyles
// list (any namespace prefix) from its first entry with a `name` attribute
// (wherever it stands among the attributes) on are
// kept when they contain "builtinId" (case-sensitive, anywhere in the entry),
// else dropped with the whitespace before them. The list's count attribute
// becomes the number of entries kept; a list left with none is removed whole.
// No list, or one not closed: nothing removed.
CellStylePruning PruneCellStylesText(std::string_view styleSheet);

// "Đã Xóa Xong:  <count> styles Rác".
std::u16string RemovedStylesMessage(std::size_t removedCount);

// What a pruner makes of a style part: its new bytes and how many entries went.
struct StyleFilePruning {
    std::string bytes;
    std::size_t removedCount = 0;
    std::vector<std::string> removedNames;
};

// Where a pruner's count message goes: shown at once when empty; a caller
// that writes the result later holds it back until the write has succeeded.
using MessageSink = std::function<void(const std::u16string&)>;

// The file side every style pruner shares, through the run's file-system
// object: no file at `stylesPath` or a name other than `fileName` (exactly)
// is false; a file beyond kMaxStyleSheetBytes is refused unread; the file is
// rewritten and the count message given to `show` only when `prune` removed
// entries. The thread's CleaningReport, if any, gets the count, the names and
// the part's size before and after.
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
