#pragma once

// The record editor of every .xls version lives in the formats library; the
// workbook handling names it as before.
#include "formats/PruneStyleRecords.h"

namespace quendrel {

using formats::BiffVersion;
using formats::BiffVersionName;
using formats::BiffVersionOf;
using formats::EncryptedWorkbookError;
using formats::PruneStyleRecords;
using formats::StyleRecordPruning;
using formats::WorkbookStreamFormatError;

} // namespace quendrel
