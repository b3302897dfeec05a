#pragma once

// What a cleaning run would remove, found without changing anything: the
// style part is read from the package, or the record stream from the .xls,
// and given to the same pruners the run uses.

#include <cstddef>
#include <string>

#include "cleaning/CleaningReport.h"

namespace quendrel {

// Whether `path` names a workbook by its extension (.xls, .xlsx, .xlsm,
// .xlsb, .xlam in any case).
bool IsWorkbookName(const std::string& path);

// The number of custom cell styles a run on the workbook at `path` (a full
// path) would remove. Throws Error as the run would, for a package without a
// style sheet, a damaged one, or one the pruner refuses.
std::size_t CountCustomStyles(const std::string& path);

// The same with the names, the format and the style part's size before and
// after: the run's report, nothing changed.
CleaningReport SurveyCustomStyles(const std::string& path);

} // namespace quendrel
