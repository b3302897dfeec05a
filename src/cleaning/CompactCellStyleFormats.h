#pragma once

// The compaction of a style sheet's cell-style formats lives in the formats
// library; the workbook handling names it as before.
#include "formats/CompactCellStyleFormats.h"

namespace quendrel {

using formats::CellStyleFormatCompaction;
using formats::CompactCellStyleFormatsText;
using formats::CompactionRefusal;

} // namespace quendrel
