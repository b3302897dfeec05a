#pragma once

// What a cleaning run does beyond removing the custom styles.

#include <optional>
#include <string>

namespace quendrel {

struct CleaningOptions {
    // After pruning, also remove the cell-style formats nothing refers to
    // (CompactCellStyleFormats.h). Off for the button and a plain clean.
    bool compact = false;
    // After that, merge the cell formats that are identical and drop those
    // nothing uses, renumbering every sheet (.xlsx, .xlsm, .xlam).
    bool mergeFormats = false;
    // Clean a workbook that another program has open, or that is read-only,
    // all the same (quendrel-clean --force; the window asks first).
    bool force = false;
    // Keep the original beside the cleaned workbook as NAME<suffix> (or the
    // next NAME.~N~ when that is taken); only when something was removed.
    std::optional<std::string> backupSuffix = std::nullopt;
    // The cleaned workbook keeps the original's modification time.
    bool preserveTimestamps = false;
    // Find what would go, and change nothing: the same run without its
    // commit, no message shown, no compaction, nothing refused for being
    // open elsewhere.
    bool dryRun = false;
    // Name the styles removed in the report (-v, --json, the service's JSON);
    // a batch that prints no name skips building them.
    bool wantNames = true;
};

} // namespace quendrel
