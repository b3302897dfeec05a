#pragma once

// Cleans the style part of a zip-based workbook (.xlsx, .xlsm, .xlam, .xlsb)
// and tells the user the outcome: the part is read from the package once,
// pruned as a file of the run's view of the disk through the run's
// file-system object, and, when something went, the package is written anew
// with that entry replaced: the workbook's own name holds the original until
// the cleaned package replaces it in one atomic step at the end.

#include <functional>
#include <string>

#include "cleaning/CleaningOptions.h"
#include "cleaning/PruneCellStyles.h"
#include "platform/shell/PackageParts.h"

namespace quendrel::scripting {
class FileSystemObject;
}

namespace quendrel {

// The part of a package that holds the named cell styles, and how it is
// pruned once taken out. The XML form is "xl/styles.xml"; a binary workbook's
// is "xl/styles.bin" with its own pruner.
struct StylePart {
    // Full entry name inside the package, with "/" separators; the one taken
    // when the package's relationships and content types name none.
    std::string entryName;
    // Name of the file the entry becomes when taken out (its last component).
    std::string extractedName;
    // Prunes the extracted file in place through the run's file-system
    // object; true when it removed entries and rewrote the file (its count
    // message then has gone to `show`). Empty: `pruneInMemory` prunes.
    std::function<bool(scripting::FileSystemObject& fileSystem, const std::string& extractedPath,
                       const MessageSink& show)>
        prune;
    // How the package's content types name the part.
    std::string contentType;
    // Prune in memory only: nothing is written and nothing shown.
    bool dryRun = false;
    // Then merge the package's cell formats (the XML form only).
    bool mergeFormats = false;
    // Prunes the extracted file within its own buffer, `part`, which the
    // run's view holds as that file's bytes (read through the run's object
    // all the same; no second copy). Used when `prune` is empty.
    struct InMemoryPruning {
        bool removed = false;           // entries removed (the count message then has gone to `show`)
        std::size_t unchangedBytes = 0; // the part's first bytes left exactly as they were taken out
    };
    std::function<InMemoryPruning(scripting::FileSystemObject& fileSystem, const std::string& extractedPath,
                                  std::string& part, const MessageSink& show)>
        pruneInMemory = nullptr;
};

// "Không Có styles Rác Nào": a run that found nothing to remove.
std::u16string NothingRemovedMessage();

// The package holds no style part: nothing to remove.
using shell::NoStylePartError;

// "Đã Thực Hiện Xong": the end of every run that got through.
std::u16string FinishedMessage();

// "xl/styles.xml", "styles.xml", PruneCellStyles; with `options.compact`,
// the formats left unused are compacted after it.
StylePart XmlStylePart(const CleaningOptions& options = {});

// The binary style part of an .xlsb package: xl/styles.bin, pruned by its records.
StylePart BinaryStylePart(const CleaningOptions& options = {});

// Cleans the XML style sheet of the workbook at `packagePath` (a full path).
// No file there: nothing happens and nothing is shown. A package without a
// style part has nothing to remove. Any failure or stop leaves the workbook
// and its folder as they were and throws (PlatformError naming the workbook
// and the reason, a FormatError keeping its kind, fs::WorkbookChangedError
// or fs::InterruptedError); the count message is shown only once the cleaned
// workbook is on disk. (What a stopped run left beside it is tidied by
// CleanWorkbook, for every format.)
void CleanPackage(scripting::FileSystemObject& fileSystem, const std::string& packagePath,
                  const CleaningOptions& options = {});

// The same run for any style part.
void CleanPackageStylePart(scripting::FileSystemObject& fileSystem, const std::string& packagePath,
                           const StylePart& part);

} // namespace quendrel
