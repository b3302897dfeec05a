#pragma once

// Compaction of a style sheet's cell-style formats (cellStyleXfs). After the
// custom styles are pruned, the formats they used stay behind with nothing
// pointing at them; compaction removes every such format, renumbers the
// references (the xfId of every cell format and every named style) and sets
// the list's count. Cell formats keep their positions, so no sheet changes,
// and every reference resolves to the same formatting as before.

#include <cstddef>
#include <string>
#include <string_view>

#include "formats/CellFormatPinning.h"

namespace quendrel::formats {

// Why a style part was left as it was.
enum class CompactionRefusal {
    None,              // compacted, or nothing to remove
    DanglingReference, // a reference names a format that does not exist
    Malformed,         // the part does not have the structure compaction relies on
};

// A large part that keeps its formats is not copied: `bytes` is then empty
// and the input stands as it is.
struct CellStyleFormatCompaction {
    std::string bytes;        // the part compacted; empty when nothing changed
    std::size_t size;         // the part's size after compaction (the input's when nothing changed)
    std::size_t removedCount; // formats removed
    CompactionRefusal refusal;
    std::string reason;              // for a refusal: what was found, and where
    std::size_t reparentedCount = 0; // cell formats that took Normal as their parent
    CellFormatPinning pinning;       // cell formats of nameless style formats pinned before reparenting

    [[nodiscard]] bool Changed() const { return removedCount > 0 || reparentedCount > 0 || pinning.Pinned(); }
};

// The pure core over styles.xml text. The first cellStyleXfs, cellXfs and
// cellStyles lists of the root element (any namespace prefix) are read; a
// format is kept when a cell format or a named style refers to it, and the
// first one always (applications fall back to it). Removed entries go whole,
// children included, with the whitespace before them; every other byte, the
// order and quoting of attributes and the layout stay as they were.
[[nodiscard]] CellStyleFormatCompaction CompactCellStyleFormatsText(std::string_view styleSheet);


} // namespace quendrel::formats
