#pragma once

// What a cleaning run does beyond removing the custom styles.

namespace quendrel {

struct CleaningOptions {
    // After pruning, also remove the cell-style formats nothing refers to
    // (CompactCellStyleFormats.h). Off for the button and a plain clean.
    bool compact = false;
};

} // namespace quendrel
