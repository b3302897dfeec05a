#pragma once

// The compaction of a binary style part lives in the formats library.
#include "cleaning/CompactCellStyleFormats.h"
#include "formats/CompactCellStyleFormatsBin.h"

namespace quendrel {

using formats::CompactCellStyleFormatsBinBytes;

} // namespace quendrel
