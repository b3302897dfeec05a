#pragma once

// Choosing a workbook and dispatching on its format: zip-based workbooks and
// Excel 97-2003 .xls workbooks are cleaned in place; older .xls workbooks and
// .xlsb are converted to an intermediate .xlsm beside the chosen file,
// cleaned, and converted back.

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
// An .xlsb that the engine cannot write back is cleaned in place, through its
// binary style part; an Excel 97-2003 .xls through its Workbook stream (an
// encrypted or damaged one is refused with XlsRefusedError, untouched). The
// engine's ScreenUpdating and DisplayAlerts are set back even when the run
// fails. Throws Error, before anything is changed, when the
// intermediate name is taken; a failure after the first conversion removes
// the intermediate and leaves the chosen file as it was.
void CleanWorkbook(scripting::FileSystemObject& fileSystem, const std::string& workbookPath,
                   const CleaningOptions& options = {});

// The intermediate .xlsm a conversion run writes beside the chosen file
// (`Book.xls` -> `Book.xlsm`, `Book.xlsb` -> `Book.xlsm`, `BOOK.XLS` ->
// `BOOK.XLSm`), for an upper-cased extension "XLS" or "XLSB".
std::string IntermediateWorkbookPath(const std::string& workbookPath, const std::string& upperExtension);

} // namespace quendrel
