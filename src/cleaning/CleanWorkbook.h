#pragma once

// Choosing a workbook and dispatching on its format. Every workbook is
// cleaned where it is, never converted: a zip-based one inside its package
// (its binary style part for .xlsb), an .xls of any version inside its record
// stream.

#include <string>

#include "cleaning/CleaningOptions.h"

namespace quendrel {

namespace scripting {
class FileSystemObject;
}

// The worker behind the main window's Delete_styles button: asks for one
// workbook in the spreadsheet application's dialog and cleans it. A cancelled
// dialog does nothing.
void RunCleanupCommand();

// The filter text the dialog is shown with.
inline constexpr const char* kWorkbookFilterText = "Excel Files, *.xls; *.xlsx;*.xlsm;*.xlsb;*.xlam";

// Cleans the workbook at `workbookPath` (the dialog's answer as text). Any
// extension other than XLS, XLSX, XLSM, XLSB, XLAM (in any case) does nothing.
// An .xls that cannot be edited (encrypted, damaged, no workbook inside) is
// refused with XlsRefusedError before anything starts, untouched. The
// engine's ScreenUpdating is set back even when the run fails.
void CleanWorkbook(scripting::FileSystemObject& fileSystem, const std::string& workbookPath,
                   const CleaningOptions& options = {});

} // namespace quendrel
