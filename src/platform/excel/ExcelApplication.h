#pragma once

// The spreadsheet application ("Excel.Application"): the file-open dialog,
// the flags the cleaning run sets, and the pause (WAIT). Workbooks are edited
// where they are, so the real object converts none: it starts no program.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/ole/AutomationObject.h"

namespace quendrel::excel {

inline constexpr const char* kExcelApplicationProgId = "Excel.Application";

// File formats of SaveAs.
inline constexpr int32_t xlOpenXMLWorkbookMacroEnabled = 52; // .xlsm
inline constexpr int32_t xlExcel12 = 50;                     // .xlsb

// Locale of the calls that take one (English, United States).
inline constexpr int32_t kLocaleEnglishUnitedStates = 1033;

// What GetOpenFilename answers: the chosen full path, or false when the user
// cancelled.
using OpenFilenameAnswer = std::variant<bool, std::string>;

// The answer as the platform turns it into text: the path, or "False".
std::string AnswerText(const OpenFilenameAnswer& answer);

// The file-open dialog, given a name filter such as
// "Excel Files (*.xls *.xlsx)"; answers the chosen path, or nothing when
// cancelled. The window layer puts a real dialog in place; this library links
// no widgets.
using OpenFilenameDialog = std::function<std::optional<std::string>(const std::string& nameFilter)>;
void SetOpenFilenameDialog(OpenFilenameDialog dialog);

// What GetOpenFilename answers with MultiSelect:=True: the chosen full paths
// (one or more, always a list), or false when the user cancelled.
using OpenFilenamesAnswer = std::variant<bool, std::vector<std::string>>;

// The file-open dialog that takes several files; answers them, or nothing
// when cancelled.
using OpenFilenamesDialog = std::function<std::optional<std::vector<std::string>>(const std::string& nameFilter)>;
void SetOpenFilenamesDialog(OpenFilenamesDialog dialog);

// Turns the platform's filter text, pairs of description and patterns
// separated by commas ("Excel Files, *.xls; *.xlsx;*.xlsm"), into dialog name
// filters ("Excel Files (*.xls *.xlsx *.xlsm)"), one pair per entry, joined
// by ";;" as Qt's dialogs take them.
std::string NameFilterFromFilterText(const std::string& filterText);

// Sleeps until the local date and time `untilAutomationDate` (days since
// 1899-12-30, as kernel::Now() gives it); returns at once when it has passed.
// Always true.
bool WaitUntil(double untilAutomationDate);

class Workbook {
public:
    virtual ~Workbook() = default;

    // Writes the workbook at `fileName` in `fileFormat`. An existing file of
    // that name is replaced. Afterwards the workbook is the file at
    // `fileName`.
    virtual void SaveAs(const std::string& fileName, int32_t fileFormat) = 0;

    // Closes the workbook and releases its file.
    virtual void Close(bool saveChanges) = 0;
};

class Workbooks {
public:
    virtual ~Workbooks() = default;

    // Opens the workbook at `fileName`. Throws PlatformError when it cannot
    // (the real application never can: it converts nothing).
    virtual std::unique_ptr<Workbook> Open(const std::string& fileName) = 0;
};

class Application : public ole::AutomationObject {
public:
    // The instance's application object (the dialog and the flags are
    // reached through it).
    virtual Application& GetApplication() { return *this; }

    // Shows the file-open dialog with `fileFilter` (the platform's filter
    // text); single selection.
    virtual OpenFilenameAnswer GetOpenFilename(const std::string& fileFilter) = 0;

    // GetOpenFilename with MultiSelect:=True: the same dialog taking several
    // files.
    virtual OpenFilenamesAnswer GetOpenFilenameMultiSelect(const std::string& fileFilter);

    virtual void SetScreenUpdating(bool value) = 0;
    virtual bool ScreenUpdating() const = 0;
    virtual void SetDisplayAlerts(bool value) = 0;
    virtual bool DisplayAlerts() const = 0;
    virtual void SetAskToUpdateLinks(bool value) = 0;
    virtual bool AskToUpdateLinks() const = 0;

    virtual Workbooks& GetWorkbooks() = 0;

    // Whether SaveAs can write `fileFormat` (the real application: never).
    virtual bool CanSaveFormat(int32_t fileFormat) const = 0;

    // Pauses until `untilAutomationDate`; true.
    virtual bool WAIT(double untilAutomationDate) { return WaitUntil(untilAutomationDate); }
};

// The real application: the dialog the window layer sets, the flags, WAIT.
std::unique_ptr<Application> CreateExcelApplication();

// Registers the real application under "Excel.Application".
void RegisterExcelApplication();

} // namespace quendrel::excel
