#pragma once

// The compound file is read and edited by the formats library; the names the
// workbook handling has always used for it.
#include "formats/CompoundFile.h"

namespace quendrel::ole {

using formats::CompoundFile;
using formats::CompoundFileEntry;
using formats::CompoundFileFormatError;
using formats::EntryType;
using formats::HasCompoundFileSignature;
using formats::kCompoundFileSignature;
using formats::kMiniStreamCutoff;

} // namespace quendrel::ole
