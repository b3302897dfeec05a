// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// --merge-formats over a whole package: every part that may name cell
// formats is judged, the sheets are read for the positions they use, the
// style part's identical cell formats are merged and the unused ones
// dropped, and each sheet whose positions change is renumbered. Nothing is
// written here: the caller puts the new entries into the one rewrite of the
// package.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "formats/ZipPackage.h"

namespace quendrel {

struct PackageFormatMerge {
    // The style part merged, by its stored entry name; empty when nothing
    // changed or the merge was refused.
    std::map<std::string, std::shared_ptr<const std::string>> replaced;
    // The renumbering of each sheet whose positions change, by stored entry
    // name: applied as the package is written, the sheet streaming through.
    std::map<std::string, formats::EntryRewriterFactory> rewritten;
    std::size_t cellFormatsBefore = 0, cellFormatsAfter = 0;
    std::size_t sheetsRenumbered = 0;
    // Why the merge was refused for this workbook (a part it does not
    // understand, a sheet that does not fit the style part), in English;
    // empty when it was not.
    std::string refusal;
};

// `fd` holds the package read through `directory`; `styleSheet` is the style
// part as the run has made it so far, stored as `styleEntry`. Sheets stream
// through a chunk at a time, so what is reserved from the memory budget
// (once, first) depends on the style part alone. Throws what reading the
// package throws, and BeyondMemoryBudgetError when the job with the merge
// needs more than the whole budget.
[[nodiscard]] PackageFormatMerge MergePackageFormats(int fd, const formats::ZipDirectory& directory,
                                                     const std::string& packagePath, const std::string& styleSheet,
                                                     const std::string& styleEntry);

} // namespace quendrel
